// The page's entry as both windows load it, against the fake program.
import { act } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import { fakeProgram } from "./testing/fakeProgram";
import { PageErrorBoundary } from "./app/PageErrorBoundary";

// What each load of the entry installed on the window, taken off after
// each test as a reload would.
const installed: [string, EventListenerOrEventListenerObject][] = [];
// The roots the loads drew, unmounted after each test as closing the window
// would: a root left drawn keeps the page's clock ticking past the test.
const roots: { unmount(): void }[] = [];

async function loadEntry(search: string) {
  window.history.replaceState(null, "", `/${search}`);
  document.body.innerHTML = '<div id="root"></div>';
  vi.resetModules();
  const add = window.addEventListener.bind(window);
  const spy = vi.spyOn(window, "addEventListener").mockImplementation((type, listener, options) => {
    if (listener) installed.push([type, listener]);
    add(type, listener, options);
  });
  try {
    await act(async () => {
      const { pageRoot } = await import("./main");
      if (pageRoot) roots.push(pageRoot);
    });
  } finally {
    spy.mockRestore();
  }
  // Let the first answers come back.
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

function setUpWindow() {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  window.matchMedia = vi.fn(() => ({ matches: false, addEventListener() {}, removeEventListener() {} })) as never;
}

function closeWindow() {
  cleanup();
  act(() => {
    for (const root of roots.splice(0)) root.unmount();
  });
  for (const [type, listener] of installed.splice(0)) window.removeEventListener(type, listener);
  document.body.innerHTML = "";
}

// The first load transforms every module of the page, which on a busy
// machine takes far longer than running them: it is done once before the
// tests, so that each test's wait is for the page alone.
beforeAll(async () => {
  setUpWindow();
  fakeProgram();
  await loadEntry("");
  closeWindow();
}, 300_000);

beforeEach(setUpWindow);

afterEach(closeWindow);

// Each load runs every screen's module again, which takes seconds on a busy
// machine.
describe("page entry", { timeout: 30_000 }, () => {
  it("the main window asks for the status before it reports ready, and follows the status event", async () => {
    const program = fakeProgram();
    await loadEntry("");
    const commands = program.calls.map((c) => c.command);
    expect(commands).toContain("status");
    expect(commands).toContain("window_ready");
    expect(commands.indexOf("status")).toBeLessThan(commands.indexOf("window_ready"));
    expect(program.calls).toContainEqual({
      command: "shell:listen",
      args: { event: "status", target: "any", handler: expect.any(Number) },
    });
    expect(commands.filter((c) => c === "window_ready")).toHaveLength(1);
  });

  it("the quick-note window shows its own root and never starts the status feed", async () => {
    const program = fakeProgram();
    await loadEntry("?window=note");
    expect(document.body.textContent).toContain("Quick note");
    const commands = program.calls.map((c) => c.command);
    // Its editor asks for the status once; the main window's feed never starts.
    expect(commands).toContain("note_setup");
    expect(commands).not.toContain("window_ready");
  });
});

describe("PageErrorBoundary", () => {
  it("reports a drawing failure and shows the broken-window page", async () => {
    const program = fakeProgram();
    vi.spyOn(console, "error").mockImplementation(() => {});
    function Broken(): never {
      throw new RangeError("bad zone");
    }
    render(
      <PageErrorBoundary>
        <Broken />
      </PageErrorBoundary>,
    );
    expect(screen.getByRole("heading").textContent).toBe("Something went wrong");
    expect(screen.getByRole("button", { name: "Reload the window" })).toBeTruthy();
    await act(async () => {});
    const report = program.calls.find((c) => c.command === "report_window_error");
    expect(report?.args.message).toBe("RangeError: bad zone");
  });
});

// A failure outside drawing leaves a screen that may no longer follow the
// day: the window says so and the failure is reported, as for one in drawing.
describe("a failure outside drawing", { timeout: 30_000 }, () => {
  const fail = (event: Event) => act(async () => void window.dispatchEvent(event));
  it.each<[string, (program: ReturnType<typeof fakeProgram>) => Promise<void>, string | null]>([
    ["a status the page can't take", (program) => act(async () => program.emit("status", null)), "TypeError: "],
    [
      "an error thrown by an event handler",
      () => fail(new ErrorEvent("error", { error: new RangeError("no such day"), message: "no such day" })),
      "RangeError: no such day",
    ],
    [
      "a promise nobody waited on",
      () => fail(Object.assign(new Event("unhandledrejection"), { reason: new Error("lost") })),
      "Error: lost",
    ],
    [
      "the browser's notice of a late resize observer",
      () => fail(new ErrorEvent("error", { message: "ResizeObserver loop completed with undelivered notifications." })),
      null,
    ],
  ])("%s", async (_, happen, reported) => {
    const program = fakeProgram();
    await loadEntry("");
    expect(screen.queryByText("Something went wrong")).toBeNull();
    program.calls.length = 0;
    await happen(program);
    const reports = program.calls.filter((c) => c.command === "report_window_error").map((c) => String(c.args.message));
    if (reported === null) {
      expect(screen.queryByText("Something went wrong")).toBeNull();
    } else {
      expect(screen.getByRole("heading").textContent).toBe("Something went wrong");
      expect(screen.getByRole("button", { name: "Reload the window" })).toBeTruthy();
      expect(reports.filter((m) => m.startsWith(reported))).toHaveLength(1);
    }
  });
});
