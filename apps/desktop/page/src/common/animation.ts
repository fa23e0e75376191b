// The page's stepped animations, in one place: their step sizes (the styles
// take them from the custom properties set here), the animation timeline,
// and the grid their steps fall on.
//
// The live dot's halo takes a step each 200 ms; the seconds of a counter
// slide in six 50 ms steps from each tick of the clock. Each time the page
// is drawn, both processes wake several times to hand the picture over,
// which costs more than drawing the two small boxes together: the halo's
// steps fall 50 ms after the tick, on the slide's first and last steps, so
// two of its five steps a second are drawn in pictures the slide draws
// anyway, and the halo breathes as ever. The slide takes its start from the
// halo's.
import { appClock, TICK_LATE_MS, type AppClock } from "./clock";

/** The halo: twelve steps a cycle, each this long, the first this long after a tick. */
export const HALO_STEP_MS = 200;
export const HALO_STEPS = 12;
export const HALO_AFTER_TICK_MS = 50;
/** The slide of a new second: six steps (the keyframes in views.css), each this long. */
export const SLIDE_STEP_MS = 50;
export const SLIDE_STEPS = 6;

/** The custom properties the styles' animations read, with their values. */
export const STEP_PROPERTIES: Readonly<Record<string, string>> = {
  "--qv-halo-cycle": `${HALO_STEP_MS * HALO_STEPS}ms`,
  "--qv-halo-steps": `${HALO_STEPS}`,
  "--qv-slide-time": `${SLIDE_STEP_MS * SLIDE_STEPS}ms`,
};

/** Sets the step properties on the page's root, where the styles read them. */
export function setStepProperties(root: HTMLElement): void {
  for (const [name, value] of Object.entries(STEP_PROPERTIES)) root.style.setProperty(name, value);
}

/** The page's animation timeline's time in ms; none where the page has no timeline. */
export function timelineNow(): number | null {
  const time = typeof document === "undefined" ? null : document.timeline?.currentTime;
  return typeof time === "number" ? time : null;
}

/**
 * Where an endless stepped animation (a step every `stepMs`, which divides a
 * second) starts on the page's animation timeline so that its steps fall
 * `afterTickMs` after each tick of the clock: `timelineNowMs` and
 * `clockNowMs` are the same moment on the timeline and on the clock.
 */
export function stepsStart(timelineNowMs: number, clockNowMs: number, stepMs: number, afterTickMs: number): number {
  const sinceStep = (((clockNowMs - TICK_LATE_MS - afterTickMs) % stepMs) + stepMs) % stepMs;
  return timelineNowMs - sinceStep;
}

export interface AnimationSteps {
  /**
   * Starts the halo's animation, drawn at `timelineNowMs`, so that its steps
   * fall after each tick; slides step on its grid until the returned call
   * takes it away (if no later halo took its place).
   */
  startHalo(halo: Animation, timelineNowMs: number): () => void;
  /**
   * Where the slide of a new second drawn at `timelineNowMs` starts: on the
   * tick that brought it rather than when it is first drawn, a few ms later,
   * moved onto the halo's grid, so that two of the halo's steps fall in
   * pictures the slide draws anyway. None for a second drawn a step or more
   * after its tick, which keeps its own start so that its slide is seen whole.
   */
  slideStart(timelineNowMs: number): number | null;
  /** The halo's start, on whose grid the slides step; none without a halo. */
  grid(): number | null;
}

export function createAnimationSteps(clock: AppClock = appClock): AnimationSteps {
  let origin: number | null = null;
  const snap = (start: number, stepMs: number) =>
    origin === null ? start : origin + Math.round((start - origin) / stepMs) * stepMs;
  return {
    startHalo(halo, timelineNowMs) {
      const start = stepsStart(timelineNowMs, clock.now(), HALO_STEP_MS, HALO_AFTER_TICK_MS);
      halo.startTime = start;
      origin = start;
      return () => {
        if (origin === start) origin = null;
      };
    },
    slideStart(timelineNowMs) {
      const start = snap(stepsStart(timelineNowMs, clock.now(), 1000, 0), SLIDE_STEP_MS);
      return timelineNowMs - start < SLIDE_STEP_MS ? start : null;
    },
    grid: () => origin,
  };
}

/** The page's one set of animation steps, on the application clock. */
export const animationSteps: AnimationSteps = createAnimationSteps();

if (typeof document !== "undefined") setStepProperties(document.documentElement);
