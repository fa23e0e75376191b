import { describe, expect, it } from "vitest";
import { immediateThroughWindow } from "./immediate";

// The message events that carry the callbacks arrive as tasks.
const tasksDone = () => new Promise((resolve) => setTimeout(resolve, 20));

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
    await tasksDone();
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
    await tasksDone();
    immediate(() => ran.push("callback"));
    await tasksDone();
    window.removeEventListener("message", listener);
    expect(ran).toEqual(["callback"]);
    expect(seen).toEqual(["quorvane:other", { kind: "note" }]);
  });
});
