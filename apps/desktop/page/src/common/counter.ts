// The live worked-today counter. Statuses arrive every few seconds; between
// them the counter walks up one second per tick, trailing the status a
// little so it never has to step back, jumps when it falls far behind, and
// dims ("waiting") once it has stood still for a while.
import { useSyncExternalStore } from "react";
import type { Status } from "../bridge/records";
import { localDate, minutesOf } from "../bridge/time";
import { appClock, type AppClock } from "./clock";

export interface CounterValue {
  seconds: number;
  /** The value has stood still long enough to dim. */
  waiting: boolean;
  /** A roll to a new value is under way. */
  rolling: boolean;
}

export type CounterInput = Pick<Status, "workedSeconds" | "pauseCountsFromMs" | "nowMs" | "timeZone" | "phase">;

/** What the counter needs of the page besides the clock; tests pass their own. */
export interface CounterHost {
  reducedMotion(): boolean;
  hidden(): boolean;
  /** Animation frames, given the frame time in ms. */
  requestFrame(callback: (ms: number) => void): unknown;
  cancelFrame(handle: unknown): void;
  frameNow(): number;
}

export const browserHost: CounterHost = {
  reducedMotion: () =>
    typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches,
  hidden: () => document.visibilityState === "hidden",
  requestFrame: (callback) => requestAnimationFrame(callback),
  cancelFrame: (handle) => cancelAnimationFrame(handle as number),
  frameNow: () => performance.now(),
};

// Seconds the counter trails the status while it catches up.
const CATCH_UP_LAG = 5;
// Seconds without growth after which even a small gap is walked.
const QUIET_LIMIT = 6;
// A gap this large is jumped rather than walked.
const JUMP_LAG = 120;
// Seconds without movement after which the value dims.
const STILL_LIMIT = 6;
// A pause counts for at most this many seconds.
const PAUSE_LIMIT = 30;

const ROLL_MS_PER_SECOND = 40;
const ROLL_MIN_MS = 300;
const ROLL_MAX_MS = 800;

interface State {
  day: string;
  shown: number;
  count: number;
  pauseFrom: number | null;
  running: boolean;
  still: number;
  quiet: number;
}

export interface LiveCounter {
  apply(status: CounterInput): void;
  value(): CounterValue;
  subscribe(listener: () => void): () => void;
  /**
   * The page that feeds the counter holds it while it is there: the value
   * moves with the clock only while held, so its tick ends with the page.
   * Returns the release.
   */
  hold(): () => void;
}

const target = (s: State, second: number) =>
  s.count + (s.pauseFrom === null ? 0 : Math.min(Math.max(0, second - s.pauseFrom), PAUSE_LIMIT));
const waiting = (s: State) => s.still >= STILL_LIMIT;

// The value `n` ticks on, at `second`: it walks toward the target, a second
// a tick, or jumps when far behind, or stands still.
function walk(s: State, second: number, n: number) {
  s.quiet += n;
  const gap = target(s, second) - s.shown;
  if (gap > JUMP_LAG) {
    s.shown += gap - CATCH_UP_LAG;
    s.running = true;
    s.still = 0;
  } else if (!(gap > 0 && (s.running || s.pauseFrom !== null || gap >= CATCH_UP_LAG || s.quiet >= QUIET_LIMIT))) {
    s.running = false;
    s.still += n;
  } else {
    const moved = Math.min(n, gap);
    s.shown += moved;
    s.running = moved === n;
    s.still = n - moved;
  }
}

export function createLiveCounter(clock: AppClock = appClock, host: CounterHost = browserHost): LiveCounter {
  let state: State | null = null;
  let lastSecond = 0;
  let stopTicking: (() => void) | null = null;
  let holds = 0;
  let published: CounterValue = { seconds: 0, waiting: false, rolling: false };
  let frame: unknown = null;
  const listeners = new Set<() => void>();

  function set(next: CounterValue) {
    if (next.seconds === published.seconds && next.waiting === published.waiting && next.rolling === published.rolling) return;
    published = next;
    for (const listener of [...listeners]) listener();
  }

  function stopRoll() {
    if (frame !== null) host.cancelFrame(frame);
    frame = null;
  }

  function publish(s: State, animated: boolean) {
    stopRoll();
    const from = published.seconds;
    const to = s.shown;
    const still = waiting(s);
    if (!animated || Math.abs(to - from) <= 1 || host.reducedMotion() || listeners.size === 0 || host.hidden()) {
      set({ seconds: to, waiting: still, rolling: false });
      return;
    }
    const duration = Math.min(ROLL_MAX_MS, Math.max(ROLL_MIN_MS, Math.abs(to - from) * ROLL_MS_PER_SECOND));
    const start = host.frameNow();
    const step = (ms: number) => {
      const p = Math.min(1, Math.max(0, (ms - start) / duration));
      if (p >= 1) {
        frame = null;
        set({ seconds: to, waiting: still, rolling: false });
        return;
      }
      const eased = 1 - (1 - p) ** 3;
      set({ seconds: Math.round(from + (to - from) * eased), waiting: published.waiting, rolling: true });
      frame = host.requestFrame(step);
    };
    set({ seconds: from, waiting: published.waiting, rolling: true });
    frame = host.requestFrame(step);
  }

  // Seconds missed while nobody held the counter are walked by the first
  // tick after, at once.
  function followClock() {
    if (!stopTicking && state && holds > 0) stopTicking = clock.subscribe(tick);
  }

  function tick(second: number) {
    // A hidden page is sent no status; its seconds wait for the one that
    // brings their figures (see `apply`). Walked with the figures it had,
    // the page would show again behind the day, dimmed as though no time
    // had counted.
    if (host.hidden()) return;
    const n = second - lastSecond;
    lastSecond = second;
    const s = state;
    if (!s || n <= 0) return;
    walk(s, second, n);
    publish(s, n === 1);
  }

  // The seconds the hidden page let pass, walked at once with the figures
  // of the status that came. Such a walk can end on the status's count,
  // where the value would stand until the next status: while time still
  // counts, it trails the count as it does between statuses, and walks on.
  function catchUp(s: State) {
    const second = clock.second();
    const n = second - lastSecond;
    lastSecond = second;
    if (n <= 0) return;
    const from = s.shown;
    walk(s, second, n);
    if (s.pauseFrom === null && !waiting(s) && s.shown === target(s, second) && s.shown - CATCH_UP_LAG > from) {
      s.shown -= CATCH_UP_LAG;
      s.running = true;
      s.still = 0;
    }
  }

  function start(day: string, count: number, pauseFrom: number | null) {
    const fresh: State = { day, shown: 0, count, pauseFrom, running: false, still: 0, quiet: 0 };
    fresh.shown = target(fresh, clock.second());
    state = fresh;
    // The seconds before are in the fresh value, walked or not.
    lastSecond = clock.second();
    followClock();
    publish(fresh, false);
  }

  return {
    apply(status) {
      const count = status.workedSeconds;
      const pauseFrom = status.pauseCountsFromMs === null ? null : Math.floor(status.pauseCountsFromMs / 1000);
      const day = localDate(status.nowMs, status.timeZone);
      const s = state;
      if (!s || s.day !== day) {
        start(day, count, pauseFrom);
        return;
      }
      const before = { shown: s.shown, waiting: waiting(s) };
      if (count > s.count) s.quiet = 0;
      s.count = count;
      s.pauseFrom = pauseFrom;
      const goal = target(s, clock.second());
      if (goal < s.shown || (status.phase === "not_working" && goal !== s.shown)) {
        s.shown = goal;
        s.running = false;
        s.still = STILL_LIMIT;
      }
      if (host.hidden()) catchUp(s);
      // A value that drops is set at once; only a rise rolls.
      if (s.shown !== before.shown || waiting(s) !== before.waiting) publish(s, s.shown > before.shown);
    },
    value: () => published,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    hold() {
      holds++;
      followClock();
      let held = true;
      return () => {
        if (!held) return;
        held = false;
        holds--;
        if (holds === 0 && stopTicking) {
          stopTicking();
          stopTicking = null;
        }
      };
    },
  };
}

/** The page's one live counter, fed and held by the app's status feed. */
export const liveCounter: LiveCounter = createLiveCounter();

/** The worked-today value to show. */
export function useCounter(counter: LiveCounter = liveCounter): CounterValue {
  return useSyncExternalStore(counter.subscribe, counter.value);
}

/**
 * Only whether the value is dimmed: what shows it draws again when the flag
 * changes, not with every second the value moves on.
 */
export function useCounterWaiting(counter: LiveCounter = liveCounter): boolean {
  return useSyncExternalStore(counter.subscribe, () => counter.value().waiting);
}

/** The worked-today value in whole minutes: what changes about once a minute, not every second. */
export function useCounterMinutes(counter: LiveCounter = liveCounter): number {
  return useSyncExternalStore(counter.subscribe, () => minutesOf(counter.value().seconds));
}
