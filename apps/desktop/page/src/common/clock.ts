// The application's clock: the wall clock moved by the offset the last
// status gave, and one second ticker that serves every ticking element, so
// all clocks on screen change together.
import { useSyncExternalStore } from "react";

/** Where the clock reads the time and arms its timer; tests pass their own. */
export interface TimeSource {
  now(): number;
  setTimer(callback: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  /** The page is not on screen: nothing ticks until it is shown again. */
  hidden?(): boolean;
}

export const wallTime: TimeSource = {
  now: () => Date.now(),
  setTimer: (callback, ms) => setTimeout(callback, ms),
  clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  hidden: () => typeof document !== "undefined" && document.visibilityState === "hidden",
};

/** A tick listener receives the new whole application second. */
export type TickListener = (second: number) => void;

// Fire this long after the whole second, so every tick lands past it.
export const TICK_LATE_MS = 2;
// A step back of up to this many seconds is taken as jitter and ignored.
const STEP_BACK_IGNORED_S = 5;
// A status is read a few ms after it was made, so each one seems to move
// the clock back by that delay. A move this small is taken as that delay
// and the ticks keep their place: the halo's steps are set against them.
const OFFSET_JITTER_MS = 50;

export interface AppClock {
  /** Application time in ms. */
  now(): number;
  /** The current whole application second. */
  second(): number;
  /** Takes the application's time from a status: application time minus the wall clock. */
  setNow(nowMs: number): void;
  /** Re-reads the time at once, as when the page becomes visible again. */
  check(): void;
  subscribe(listener: TickListener): () => void;
}

export function createAppClock(source: TimeSource = wallTime): AppClock {
  let offset = 0;
  let current: number | null = null;
  let timer: unknown = null;
  const listeners = new Set<TickListener>();

  const now = () => source.now() + offset;
  const wholeSecond = () => Math.floor(now() / 1000);

  function arm() {
    if (timer !== null) source.clearTimer(timer);
    timer = null;
    // A hidden page keeps no ticker: being shown again re-reads the time
    // (`check`), so every clock catches up at once.
    if (listeners.size === 0 || source.hidden?.()) return;
    const ms = now();
    timer = source.setTimer(fire, 1000 - (((ms % 1000) + 1000) % 1000) + TICK_LATE_MS);
  }

  function fire() {
    timer = null;
    check();
  }

  function check() {
    if (listeners.size === 0) return;
    const second = wholeSecond();
    if (current === null || second > current || second < current - STEP_BACK_IGNORED_S) {
      current = second;
      for (const listener of [...listeners]) listener(second);
    }
    arm();
  }

  return {
    now,
    second: () => current ?? wholeSecond(),
    setNow(nowMs) {
      const next = nowMs - source.now();
      if (Math.abs(next - offset) >= OFFSET_JITTER_MS) offset = next;
      check();
    },
    check,
    subscribe(listener) {
      if (listeners.size === 0) current = wholeSecond();
      listeners.add(listener);
      if (timer === null) arm();
      return () => {
        listeners.delete(listener);
        if (listeners.size === 0) arm();
      };
    },
  };
}

/** The page's one application clock. */
export const appClock: AppClock = createAppClock();

if (typeof document !== "undefined") {
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") appClock.check();
  });
}

/** Application time in ms at whole-second resolution, re-read every second. */
export function useNow(clock: AppClock = appClock): number {
  return useSyncExternalStore(clock.subscribe, () => clock.second() * 1000);
}

/** The whole ms from startMs to now, never negative; 0 for null. */
export function elapsedSince(startMs: number | null, nowMs: number): number {
  return startMs === null ? 0 : Math.max(0, nowMs - startMs);
}

/** `elapsedSince` against `useNow`, so it re-reads every second. */
export function useElapsedSince(startMs: number | null, clock: AppClock = appClock): number {
  return elapsedSince(startMs, useNow(clock));
}
