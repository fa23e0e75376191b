import { describe, expect, it, vi } from "vitest";
import { immediateThroughWindow } from "./immediate";

// The message events that carry the callbacks arrive as tasks: waited for
// until what they do is seen (a busy machine runs them late), then a few
// more tasks' time for anything that should not come.
const tasksDone = async (seen: () => boolean) => {
  await vi.waitFor(() => expect(seen()).toBe(true), { timeout: 20_000, interval: 10 });
  await new Promise((resolve) => setTimeout(resolve, 20));
};

describe("setImmediate through the window's messages", () => {
  it("runs each callback later, once, in the order given", async () => {
    const immediate = immediateThroughWindow(window);
    const ran: string[] = [];
    immediate(() => ran.push("first"));
    immediate(() => {
      ran.push("second");
      immediate(() => ran.push("posted by the second"));
    });
    ran.push("caller");
    await tasksDone(() => ran.length >= 4);
    expect(ran).toEqual(["caller", "first", "second", "posted by the second"]);
  });

  it("leaves other messages to their listeners and runs nothing for them", async () => {
    const immediate = immediateThroughWindow(window);
    const seen: unknown[] = [];
    const listener = (event: MessageEvent) => seen.push(event.data);
    window.addEventListener("message", listener);
    const ran: string[] = [];
    window.postMessage("quorvane:other", "*");
    window.postMessage({ kind: "note" }, "*");
    await tasksDone(() => seen.length >= 2);
    immediate(() => ran.push("callback"));
    await tasksDone(() => ran.length >= 1);
    window.removeEventListener("message", listener);
    expect(ran).toEqual(["callback"]);
    expect(seen).toEqual(["quorvane:other", { kind: "note" }]);
  });
});
