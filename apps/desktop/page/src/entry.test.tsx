// The page's entry as both windows load it, against the fake program.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import { fakeProgram } from "./testing/fakeProgram";
import { PageErrorBoundary } from "./app/PageErrorBoundary";

async function loadEntry(search: string) {
  window.history.replaceState(null, "", `/${search}`);
  document.body.innerHTML = '<div id="root"></div>';
  vi.resetModules();
  await act(async () => {
    await import("./main");
  });
  // Let the first answers come back.
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  window.matchMedia = vi.fn(() => ({ matches: false, addEventListener() {}, removeEventListener() {} })) as never;
});

afterEach(() => {
  cleanup();
  document.body.innerHTML = "";
});

// Loading the entry transforms every screen's module first, which takes
// seconds on a busy machine.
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
