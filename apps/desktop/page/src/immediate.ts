// React's scheduler runs its deferred work (the effects after a commit,
// renders that yield) as tasks it posts itself: with setImmediate when the
// page has one, else through a MessageChannel. WebKit carries every
// MessageChannel message through its network process and back, so each
// commit (one a second while the counter ticks) woke a third process with
// a few IPC round trips. A message the window posts to itself stays in the
// page's process and is a task just the same: it runs after the browser
// has had its turn, and after other tasks already queued.
//
// Imported before React, since the scheduler picks its way once, when it
// loads.

type Immediate = (callback: () => void) => void;

let made = 0;

/** A setImmediate that posts `target` a message for each callback, run in order. */
export function immediateThroughWindow(target: Window): Immediate {
  // Each its own token, so that one never takes another's messages.
  const token = `quorvane:immediate:${++made}`;
  const queue: Array<() => void> = [];
  target.addEventListener("message", (event) => {
    if (event.data !== token) return;
    event.stopImmediatePropagation();
    queue.shift()?.();
  });
  return (callback) => {
    queue.push(callback);
    target.postMessage(token, "*");
  };
}

const scope = globalThis as { setImmediate?: unknown };
if (typeof window !== "undefined" && typeof scope.setImmediate !== "function") {
  scope.setImmediate = immediateThroughWindow(window);
}
