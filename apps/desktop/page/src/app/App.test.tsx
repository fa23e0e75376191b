// The app against the fake program, with plain stand-in screens so the
// rules tested here do not depend on how each screen is drawn.
import { act, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { Status } from "../bridge/records";
import { bridge } from "../bridge/bridge";
import { fakeProgram } from "../testing/fakeProgram";
import { calmStatus } from "../testing/status";
import type { ScreenName, ViewProps } from "../common/viewProps";

vi.mock("../views/registry", async () => {
  const { PAGE_NAMES } = await import("../common/viewProps");
  function stand(name: string) {
    return function Stand({ status, run, open, setTyping, error }: ViewProps) {
      const [text, setText] = useState("");
      const [busy, setBusy] = useState(false);
      return (
        <div>
          <h1>{name}</h1>
          {error && <p role="alert">{error}</p>}
          {/* A main control that can't act yet, before the one that can. */}
          {status.projectRequired && (
            <button type="button" data-autofocus="" disabled>
              Start Work
            </button>
          )}
          <input
            aria-label="Note"
            value={text}
            onChange={(e) => {
              setText(e.target.value);
              setTyping(e.target.value.trim() !== "");
            }}
          />
          <button type="button" data-autofocus="" onClick={run(() => bridge.endWork())}>
            End Work
          </button>
          <button type="button" onClick={() => open("today")}>
            Open today
          </button>
          {/* Disabled while it waits, and enabled again only a moment after the answer. */}
          <button
            type="button"
            disabled={busy}
            onClick={run(() => {
              setBusy(true);
              return bridge.signOut().finally(() => setTimeout(() => setBusy(false), 5));
            })}
          >
            Sign out
          </button>
        </div>
      );
    };
  }
  const names = ["sign-in", "consent", "close-hint", "updating", "question", "prompt", "answered", "seat"];
  const bases = ["not-started", "working", "on-break", "in-meeting", "auto-ended", "day-done"];
  const screens = Object.fromEntries([...names, ...bases, ...PAGE_NAMES].map((n) => [n, stand(n)]));
  return { screens: screens as Record<ScreenName, unknown>, NoteWindow: stand("note") };
});

const { App } = await import("./App");
const { askStatusEarly, earlyAnswer, firstStatus } = await import("./firstStatus");

let program: ReturnType<typeof fakeProgram>;
let post: (text: string) => Promise<string>;

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  window.matchMedia = vi.fn(() => ({ matches: false, addEventListener() {}, removeEventListener() {} })) as never;
  program = fakeProgram();
  post = program.post;
  program.answers.status = { ok: calmStatus() };
  program.answers.today = { ok: null };
});

afterEach(() => {
  cleanup();
  program.post = post;
  vi.useRealTimers();
});

const flush = () => act(async () => {});
const commands = () => program.calls.map((c) => c.command);
const shown = () => screen.getByRole("heading", { level: 1 }).textContent;
// Asks for the status made before the page listened for it; the one after
// catches up on what no listener heard.
const asksBeforeListening = () => {
  const listening = program.calls.findIndex((c) => c.command === "shell:listen" && c.args.event === "status");
  return commands()
    .slice(0, listening < 0 ? undefined : listening)
    .filter((c) => c === "status").length;
};

async function start(status: Status = calmStatus()) {
  program.answers.status = { ok: status };
  render(<App />);
  await flush();
  await flush();
}

async function send(status: Status) {
  await act(async () => program.emit("status", status));
}

async function openPage(page: string) {
  await act(async () => program.emit("open-page", page));
}

const question = (fromMs: number) => ({ fromMs, toMs: fromMs + 600_000 });

// Long only by the number of its cases, each of them short.
describe("App", () => {
  it("shows the first view, then reports ready once", async () => {
    await start();
    expect(shown()).toBe("working");
    await send(calmStatus({ phase: "on_break" }));
    expect(shown()).toBe("on-break");
    expect(commands().filter((c) => c === "window_ready")).toHaveLength(1);
  });

  it("takes the status asked for before the first render, once, and asks anew after", async () => {
    program.answers.status = { ok: calmStatus({ phase: "in_meeting" }) };
    askStatusEarly();
    askStatusEarly();
    expect(commands().filter((c) => c === "status")).toHaveLength(1);
    render(<App />);
    await flush();
    await flush();
    expect(shown()).toBe("in-meeting");
    expect(asksBeforeListening()).toBe(1);
    cleanup();
    program.calls.length = 0;
    await start();
    expect(shown()).toBe("working");
    expect(asksBeforeListening()).toBe(1);
  });

  it("catches up on a status published before it listened", async () => {
    // The early answer is in; the program then signs out at its first sync
    // while the first view is still being set up: that event reaches no
    // listener, and nothing else changes until the person acts.
    askStatusEarly();
    await flush();
    program.answers.status = { ok: calmStatus({ account: null }) };
    await send(calmStatus({ account: null }));
    render(<App />);
    await flush();
    await flush();
    expect(shown()).toBe("sign-in");
  });

  it("draws the first view with an early answer already in, and takes that answer once", async () => {
    program.answers.status = { ok: calmStatus({ phase: "in_meeting" }) };
    askStatusEarly();
    await flush();
    render(<App />);
    // In the first commit, with no loading view before it.
    expect(shown()).toBe("in-meeting");
    await flush();
    expect(asksBeforeListening()).toBe(1);
    expect(commands().filter((c) => c === "window_ready")).toHaveLength(1);
  });

  it("keeps no early answer that comes after the feed took its ask", async () => {
    askStatusEarly();
    const taken = firstStatus();
    await flush();
    expect(earlyAnswer()).toBeNull();
    expect((await taken).phase).toBe("working");
  });

  it("keeps a newer status event over a late status reply", async () => {
    let answer: (reply: unknown) => void = () => {};
    program.post = (text) => {
      const { command } = JSON.parse(text);
      if (command !== "status") return post(text);
      program.calls.push({ command, args: {} });
      return new Promise((resolve) => (answer = (reply) => resolve(JSON.stringify(reply))));
    };
    render(<App />);
    await flush();
    await send(calmStatus({ phase: "in_meeting" }));
    await act(async () => answer({ ok: calmStatus({ phase: "working" }) }));
    expect(shown()).toBe("in-meeting");
  });

  it("signed out, shows the updates page but forgets the today page", async () => {
    await start(calmStatus({ account: null }));
    await openPage("updates");
    expect(shown()).toBe("updates");
    await openPage("today");
    expect(shown()).toBe("sign-in");
    await send(calmStatus());
    expect(shown()).toBe("working");
  });

  it("Escape closes an open page, and with none hides the window", async () => {
    await start();
    await openPage("today");
    expect(shown()).toBe("today");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(shown()).toBe("working");
    expect(commands()).not.toContain("hide_window");
    await act(async () => void fireEvent.keyDown(window, { key: "Escape" }));
    expect(commands()).toContain("hide_window");
  });

  it("keeps a page while the user types in it, and gives way to the question once the text is gone", async () => {
    await start();
    await openPage("break");
    fireEvent.change(screen.getByLabelText("Note"), { target: { value: "bank visit" } });
    await send(calmStatus({ question: question(1) }));
    expect(shown()).toBe("break");
    fireEvent.change(screen.getByLabelText("Note"), { target: { value: "  " } });
    expect(shown()).toBe("question");
  });

  it("shows a page opened over an interrupt until a different interrupt comes", async () => {
    await start(calmStatus({ question: question(1) }));
    expect(shown()).toBe("question");
    await openPage("today");
    expect(shown()).toBe("today");
    await send(calmStatus({ question: question(2) }));
    expect(shown()).toBe("question");
    await send(calmStatus());
    expect(shown()).toBe("working");
  });

  it("lets a due prompt wait behind the working-on page but not behind another", async () => {
    await start();
    await openPage("working-on");
    await send(calmStatus({ prompt: "lunch" }));
    expect(shown()).toBe("working-on");
    await openPage("today");
    expect(shown()).toBe("today");
    await send(calmStatus({ prompt: "break_over" }));
    expect(shown()).toBe("prompt");
  });

  it("forgets the open page on a new automatic end of work, unless the user is typing", async () => {
    const ended = (endedMs: number) => calmStatus({ phase: "not_working", autoEnded: { endedMs, cause: "inactive", idleMinutes: 30 } });
    await start(ended(1));
    await openPage("today");
    await send(ended(2));
    expect(shown()).toBe("auto-ended");
    await openPage("today");
    fireEvent.change(screen.getByLabelText("Note"), { target: { value: "lunch" } });
    await send(ended(3));
    expect(shown()).toBe("today");
  });

  it("puts a failed action on the error line for 10 s", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    program.answers.end_work = { error: { message: "Work isn't open", code: null } };
    await start();
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "End Work" })));
    expect(screen.getByRole("alert").textContent).toBe("Work isn't open");
    await act(async () => void vi.advanceTimersByTime(9_999));
    expect(screen.queryByRole("alert")).not.toBeNull();
    await act(async () => void vi.advanceTimersByTime(1));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows the application's action errors and the page's own on the error line", async () => {
    await start();
    await act(async () => program.emit("action-error", "Couldn't start a break"));
    expect(screen.getByRole("alert").textContent).toBe("Couldn't start a break");
    await act(async () => void window.dispatchEvent(new CustomEvent("qv-window-error", { detail: "The menu is busy" })));
    expect(screen.getByRole("alert").textContent).toBe("The menu is busy");
  });

  it("asks for the day summary at once, every minute and when the phase or worked minutes change", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    await start(calmStatus({ workedSeconds: 600 }));
    const asked = () => commands().filter((c) => c === "today").length;
    expect(asked()).toBe(1);
    await send(calmStatus({ workedSeconds: 659 }));
    expect(asked()).toBe(1);
    await send(calmStatus({ workedSeconds: 660 }));
    expect(asked()).toBe(2);
    await send(calmStatus({ workedSeconds: 660, phase: "on_break" }));
    expect(asked()).toBe(3);
    await act(async () => void vi.advanceTimersByTime(60_000));
    expect(asked()).toBe(4);
  });

  it("skips the minutes' day summaries while hidden and asks once when shown again", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    await start(calmStatus({ workedSeconds: 600 }));
    const asked = () => commands().filter((c) => c === "today").length;
    const visibility = (state: DocumentVisibilityState) =>
      act(async () => {
        Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
        document.dispatchEvent(new Event("visibilitychange"));
      });
    try {
      await visibility("hidden");
      await act(async () => void vi.advanceTimersByTime(3 * 60_000));
      expect(asked()).toBe(1);
      await visibility("visible");
      expect(asked()).toBe(2);
      // Shown without a minute missed: nothing more to ask.
      await visibility("hidden");
      await visibility("visible");
      expect(asked()).toBe(2);
      await act(async () => void vi.advanceTimersByTime(60_000));
      expect(asked()).toBe(3);
    } finally {
      delete (document as { visibilityState?: unknown }).visibilityState;
    }
  });

  it("asks for no day summary while nobody is signed in or consent is missing", async () => {
    await start(calmStatus({ account: null }));
    await send(calmStatus({ account: { ...calmStatus().account!, needsConsent: true } }));
    expect(commands()).not.toContain("today");
  });

  it("focuses the screen's main control when the window gains focus with nothing focused", async () => {
    await start();
    (document.activeElement as HTMLElement | null)?.blur();
    fireEvent.focus(window);
    expect(document.activeElement?.textContent).toBe("End Work");
    screen.getByLabelText("Note").focus();
    fireEvent.focus(window);
    expect(document.activeElement).toBe(screen.getByLabelText("Note"));
  });

  it("moves a focus outside the view, or on nothing, to the main control when the window or a view comes back", async () => {
    const visibility = (state: DocumentVisibilityState) =>
      act(async () => {
        Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
        document.dispatchEvent(new Event("visibilitychange"));
      });
    const shownAgain = async () => {
      await visibility("hidden");
      await visibility("visible");
    };
    const nowhere = () => {
      (document.activeElement as HTMLElement | null)?.blur();
      return document.body;
    };
    const cases: { name: string; focus: () => HTMLElement; back: () => Promise<unknown>; focused: string; required?: boolean }[] = [
      // Close pressed with the pointer, the window opened again from the tray.
      { name: "shown again, Close focused", focus: () => screen.getByRole("button", { name: "Close" }), back: shownAgain, focused: "End Work" },
      { name: "shown again, nothing focused", focus: nowhere, back: shownAgain, focused: "End Work" },
      // The first marked control waits (Start Work for a project): the next one acts.
      { name: "shown again, the first main control disabled", focus: nowhere, back: shownAgain, focused: "End Work", required: true },
      // Half a password typed, the window minimised and restored: the rest
      // of the typing goes on where it was.
      { name: "shown again, a field of the view focused", focus: () => screen.getByLabelText("Note"), back: shownAgain, focused: "Note" },
      { name: "shown again, a button of the view focused", focus: () => screen.getByRole("button", { name: "Open today" }), back: shownAgain, focused: "Open today" },
      {
        name: "the window regains the focus, Minimise focused",
        focus: () => screen.getByRole("button", { name: "Minimise" }),
        back: () => act(async () => void fireEvent.focus(window)),
        focused: "End Work",
      },
      {
        // The first close ever keeps the window and shows the hint instead.
        name: "the close hint after a pointer Close",
        focus: () => screen.getByRole("button", { name: "Close" }),
        back: () => send(calmStatus({ phase: "not_working", workedSeconds: 0, closeHint: "note" })),
        focused: "End Work",
      },
    ];
    const name = (e: Element | null) => e?.getAttribute("aria-label") ?? e?.textContent;
    try {
      for (const c of cases) {
        await start(calmStatus({ phase: "not_working", workedSeconds: 0, projectRequired: c.required ?? false }));
        c.focus().focus();
        await c.back();
        expect(name(document.activeElement), c.name).toBe(c.focused);
        expect(document.activeElement?.closest("[data-view]"), c.name).not.toBeNull();
        cleanup();
      }
    } finally {
      delete (document as { visibilityState?: unknown }).visibilityState;
    }
  });

  it("leaves the focus on the control that was pressed after a refusal", async () => {
    program.answers.sign_out = { error: { message: "The service is slow; try again", code: null } };
    await start();
    const signOut = screen.getByRole("button", { name: "Sign out" });
    signOut.focus();
    await act(async () => {
      fireEvent.click(signOut);
      // A browser takes the focus from a control as it is disabled.
      signOut.blur();
    });
    expect(screen.getByRole("alert").textContent).toBe("The service is slow; try again");
    // Enabled again a moment after the answer came.
    await vi.waitFor(
      async () => {
        await flush();
        expect((signOut as HTMLButtonElement).disabled).toBe(false);
      },
      { timeout: 10_000 },
    );
    expect(document.activeElement).toBe(signOut);
  });

  it("focuses the new view's main control after an action took the old one away", async () => {
    await start();
    const endWork = screen.getByRole("button", { name: "End Work" });
    endWork.focus();
    fireEvent.click(endWork);
    await send(calmStatus({ phase: "not_working", workedSeconds: 0 }));
    expect(shown()).toBe("not-started");
    expect(document.activeElement?.textContent).toBe("End Work");
    expect(document.activeElement).not.toBe(endWork);
  });
});

describe("App's keys meant for the view before", () => {
  let clock = 0;
  beforeEach(() => {
    clock = 0;
    vi.spyOn(performance, "now").mockImplementation(() => clock);
  });
  afterEach(() => vi.restoreAllMocks());

  /** Whether a key event reached the page's own handlers and kept its default. */
  function taken(target: Element, type: "keyDown" | "keyUp", init: KeyboardEventInit) {
    let seen = false;
    const listener = () => (seen = true);
    window.addEventListener(type === "keyDown" ? "keydown" : "keyup", listener);
    const kept = fireEvent[type](target, init);
    window.removeEventListener(type === "keyDown" ? "keydown" : "keyup", listener);
    return kept && seen;
  }

  const enter = { key: "Enter", code: "Enter" };
  const space = { key: " ", code: "Space" };
  const endWork = () => screen.getByRole("button", { name: "End Work" });
  const ended = () => commands().filter((c) => c === "end_work").length;

  /** The not-started view, shown at 20 s; its End Work has the focus. */
  async function freshView() {
    clock = 10_000;
    await start();
    clock = 20_000;
    await send(calmStatus({ phase: "not_working", workedSeconds: 0 }));
    expect(shown()).toBe("not-started");
    endWork().focus();
  }

  // Each step: "down" or "up" of Enter at that many ms after the view
  // appeared, "repeat" a flagged repeat, "focus" moving the keyboard away.
  type Step = [at: number, what: "down" | "up" | "repeat" | "focus"];
  it.each<[string, number, Step[]]>([
    ["a press and release once the view has settled", 1, [[800, "down"], [900, "up"]]],
    ["a press 700 ms after the view appeared", 1, [[700, "down"], [760, "up"]]],
    ["a second press of a double press, 699 ms after", 0, [[699, "down"], [760, "up"]]],
    ["a press the view appeared under", 0, [[0, "down"], [60, "up"]]],
    ["a press whose release never came", 0, [[800, "down"]]],
    ["a held press with flagged repeats", 1, [[800, "down"], [1300, "repeat"], [1330, "repeat"], [1400, "up"]]],
    ["a held press whose repeats aren't flagged", 1, [[800, "down"], [1300, "down"], [1330, "down"], [1400, "up"]]],
    ["a press released after the keyboard moved on", 0, [[800, "down"], [850, "focus"], [900, "up"]]],
  ])("Enter on the main button: %s ends work %i time(s)", async (_, times, steps) => {
    await freshView();
    for (const [at, what] of steps) {
      clock = 20_000 + at;
      if (what === "focus") screen.getByLabelText("Note").focus();
      else await act(async () => void fireEvent[what === "up" ? "keyUp" : "keyDown"](endWork(), { ...enter, repeat: what === "repeat" }));
    }
    expect(ended()).toBe(times);
  });

  it("marks the view when its keys count, from when a press is taken", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await freshView();
    const ready = () => document.querySelector("[data-view]")?.hasAttribute("data-keys-ready");
    await act(async () => void vi.advanceTimersByTime(699));
    expect(ready()).toBe(false);
    await act(async () => void vi.advanceTimersByTime(1));
    expect(ready()).toBe(true);
    clock = 20_700;
    fireEvent.keyDown(endWork(), enter);
    await act(async () => void fireEvent.keyUp(endWork(), enter));
    expect(ended()).toBe(1);
    // A new view starts unmarked.
    await send(calmStatus({ phase: "working" }));
    expect(ready()).toBe(false);
  });

  it("takes no press that began on the view before, however long it is held", async () => {
    await start();
    clock = 5_000;
    endWork().focus();
    fireEvent.keyDown(endWork(), enter);
    await send(calmStatus({ phase: "not_working", workedSeconds: 0 }));
    clock = 9_000;
    endWork().focus();
    fireEvent.keyDown(endWork(), enter);
    await act(async () => void fireEvent.keyUp(endWork(), enter));
    expect(ended()).toBe(0);
    // Nor the release on a view that came while a press was down.
    clock = 10_000;
    fireEvent.keyDown(endWork(), enter);
    await send(calmStatus({ phase: "working" }));
    clock = 10_100;
    await act(async () => void fireEvent.keyUp(endWork(), enter));
    expect(ended()).toBe(0);
    clock = 11_000;
    fireEvent.keyDown(endWork(), enter);
    await act(async () => void fireEvent.keyUp(endWork(), enter));
    expect(ended()).toBe(1);
  });

  it.each<[string, boolean, KeyboardEventInit, "button" | "field", number]>([
    ["Space on the main button 150 ms later", false, space, "button", 150],
    ["Space on the main button 699 ms later", false, space, "button", 699],
    ["Space on the main button 700 ms later", true, space, "button", 700],
    ["Space typed in a field at once", true, space, "field", 0],
    ["Escape at once", true, { key: "Escape", code: "Escape" }, "button", 0],
  ])("%s is taken: %s", async (_, expected, key, where, after) => {
    await freshView();
    clock = 20_000 + after;
    const target = where === "button" ? endWork() : screen.getByLabelText("Note");
    expect(taken(target, "keyDown", key)).toBe(expected);
  });

  it("drops the repeats and the release of a Space held since the view before, not a new press", async () => {
    await start();
    clock = 5_000;
    const before = endWork();
    expect(taken(before, "keyDown", space)).toBe(true);
    await send(calmStatus({ phase: "not_working", workedSeconds: 0 }));
    clock = 9_000;
    const now = endWork();
    expect(taken(now, "keyDown", { ...space, repeat: true })).toBe(false);
    expect(taken(now, "keyUp", space)).toBe(false);
    expect(taken(now, "keyDown", space)).toBe(true);
    expect(taken(now, "keyDown", space)).toBe(false);
    expect(taken(now, "keyUp", space)).toBe(true);
  });

  it("forgets a key that went up outside the window", async () => {
    await freshView();
    clock = 21_000;
    fireEvent.keyDown(endWork(), enter);
    fireEvent.blur(window);
    clock = 22_000;
    fireEvent.keyDown(endWork(), enter);
    await act(async () => void fireEvent.keyUp(endWork(), enter));
    expect(ended()).toBe(1);
  });
});
