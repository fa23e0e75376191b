// A hand-driven clock for the app clock and the live counter: time moves
// only when a test says, timers fire in order as it passes (or not at all,
// as in a hidden window), and animation frames run one at a time.
import type { CounterHost } from "../common/counter";
import type { TimeSource } from "../common/clock";

export function manualTime(startMs: number) {
  let now = startMs;
  let nextId = 1;
  const timers = new Map<number, { at: number; callback: () => void }>();
  const frames = new Map<number, (ms: number) => void>();
  let hidden = false;

  const source: TimeSource = {
    now: () => now,
    setTimer(callback, ms) {
      const id = nextId++;
      timers.set(id, { at: now + ms, callback });
      return id;
    },
    clearTimer: (handle) => void timers.delete(handle as number),
    hidden: () => hidden,
  };

  const host: CounterHost = {
    reducedMotion: () => false,
    hidden: () => hidden,
    requestFrame(callback) {
      const id = nextId++;
      frames.set(id, callback);
      return id;
    },
    cancelFrame: (handle) => void frames.delete(handle as number),
    frameNow: () => now,
  };

  return {
    source,
    host,
    now: () => now,
    setHidden(flag: boolean) {
      hidden = flag;
    },
    /** Moves time on, firing the timers that fall due on the way unless `fireTimers` is false. */
    advance(ms: number, fireTimers = true) {
      const end = now + ms;
      for (;;) {
        const due = fireTimers ? [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0] : undefined;
        if (!due) break;
        timers.delete(due[0]);
        now = Math.max(now, due[1].at);
        due[1].callback();
      }
      now = end;
    },
    /** Runs the waiting animation frames, `stepMs` apart, until none is left. */
    runFrames(stepMs = 16) {
      for (let guard = 0; frames.size > 0 && guard < 1000; guard++) {
        now += stepMs;
        const batch = [...frames.entries()];
        frames.clear();
        for (const [, callback] of batch) callback(now);
      }
    },
    pendingFrames: () => frames.size,
    pendingTimers: () => timers.size,
  };
}
