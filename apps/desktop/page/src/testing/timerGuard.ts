// Every test stops the timers the page's code armed for it. One left armed
// fires after the test, or after its file's page is gone, and fails the run
// there, far from its cause and only when the machine is slow enough; this
// fails the test that left it, and says where it was armed.
import { createHook } from "node:async_hooks";
import { dirname } from "node:path";
import { afterEach } from "vitest";

const pageSource = dirname(import.meta.dirname);
const thisFile = import.meta.filename;

// Frames between the arming call and the timer itself: Node's own, and the
// test page's window passing the call on to Node's.
const timerMachinery = (frame: string) => /\(node:|happy-dom[/\\]lib[/\\]window[/\\]/.test(frame);

/** Where page code armed the timer being made, or null when the caller isn't page code. */
function armedBy(): string | null {
  const limit = Error.stackTraceLimit;
  Error.stackTraceLimit = 20;
  const stack = new Error().stack ?? "";
  Error.stackTraceLimit = limit;
  const frames = stack.split("\n").slice(1);
  const caller = frames.findIndex((frame) => !frame.includes(thisFile) && !timerMachinery(frame));
  if (caller < 0 || !frames[caller].includes(pageSource)) return null;
  return frames.slice(caller, caller + 3).join("\n");
}

const armed = new Map<number, string>();
createHook({
  init(id, type) {
    if (type !== "Timeout") return;
    const where = armedBy();
    if (where) armed.set(id, where);
  },
  destroy(id) {
    armed.delete(id);
  },
}).enable();

afterEach(async () => {
  // A timer cleared or fired is let go on the next turn.
  await new Promise((resolve) => setImmediate(resolve));
  const left = [...armed.values()];
  armed.clear();
  if (left.length > 0) {
    throw new Error(`the test left ${left.length} timer(s) armed; stop what it starts when it ends:\n${left.join("\n--\n")}`);
  }
});
