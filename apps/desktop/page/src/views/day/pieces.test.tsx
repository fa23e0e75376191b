import { act, Profiler } from "react";
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { animationSteps, HALO_AFTER_TICK_MS, HALO_STEP_MS, stepsStart } from "../../common/animation";
import { appClock, createAppClock } from "../../common/clock";
import { createLiveCounter } from "../../common/counter";
import { manualTime } from "../../testing/manualTime";
import { BigCounter, WorkedTodayCounter } from "./pieces";

// 10:00:00.500 in Kolkata: statuses arrive mid-second, ticks just after the whole second.
const START = Date.UTC(2024, 5, 3, 4, 30, 0, 500);

// With `pausing`, a pause counts from the start: the counter walks a second each tick for 30 s.
function setUp(workedSeconds: number, pausing = false) {
  const time = manualTime(START);
  const clock = createAppClock(time.source);
  const counter = createLiveCounter(clock, time.host);
  counter.hold();
  const send = (worked: number) =>
    act(() => {
      clock.setNow(time.now());
      counter.apply({ workedSeconds: worked, pauseCountsFromMs: pausing ? START - 500 : null, phase: "working", timeZone: "Asia/Kolkata", nowMs: time.now() });
    });
  send(workedSeconds);
  let renders = 0;
  render(
    <Profiler id="counter" onRender={() => void renders++}>
      <WorkedTodayCounter counter={counter} />
    </Profiler>,
  );
  const seconds = () => document.querySelectorAll(".qv-roll, .inline-block:not(.relative)");
  return {
    time,
    counter,
    send,
    renders: () => renders,
    tick: (ms = 1000) => act(() => time.advance(ms)),
    seconds,
    spoken: () => document.querySelector(".sr-only")?.textContent,
    shown: () => document.querySelector(".sr-only")?.nextElementSibling?.textContent,
  };
}

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

afterEach(cleanup);

describe("the worked-today counter", () => {
  it("slides a new second in each tick and draws the rest again only when the minutes change", () => {
    const view = setUp(3600 + 57, true);
    expect(view.shown()).toBe("1:00:57");
    expect(view.spoken()).toBe("1 hour worked today");
    const rendersAtStart = view.renders();
    const seen: Element[] = [];
    const texts: (string | undefined)[] = [];
    for (let s = 1; s <= 6; s++) {
      view.tick();
      const now = view.seconds();
      expect(now).toHaveLength(1);
      expect(now[0].className).toBe("qv-roll");
      seen.push(now[0]);
      texts.push(view.shown());
    }
    expect(texts).toEqual(["1:00:58", "1:00:59", "1:01:00", "1:01:01", "1:01:02", "1:01:03"]);
    // Every second is an element of its own, so each one slides.
    expect(new Set(seen).size).toBe(6);
    expect(view.spoken()).toBe("1 hour 1 minute worked today");
    // Only the change of minute was drawn through React.
    expect(view.renders() - rendersAtStart).toBe(1);
  });

  it("rolls a far jump in one still element, then slides in where it stops", () => {
    const view = setUp(3600);
    view.tick();
    view.send(3800);
    view.tick();
    const rolling = view.seconds();
    expect(rolling).toHaveLength(1);
    expect(rolling[0].className).toBe("inline-block");
    // Seen after each frame's change is written (listeners run in order).
    const during: string[] = [];
    view.counter.subscribe(() => {
      if (view.seconds()[0] === rolling[0]) during.push(rolling[0].textContent ?? "");
    });
    act(() => view.time.runFrames(16));
    expect(new Set(during).size).toBeGreaterThan(5);
    const rest = view.seconds();
    expect(rest).toHaveLength(1);
    expect(rest[0]).not.toBe(rolling[0]);
    expect(rest[0].className).toBe("qv-roll");
    expect(view.shown()).toBe("1:03:15");
    expect(view.spoken()).toBe("1 hour 3 minutes worked today");
  });

  it("dims the seconds once the value stands still, keeping the same element", () => {
    const view = setUp(60);
    const first = view.seconds()[0];
    const dimmed = () => document.querySelector(".opacity-40") !== null;
    for (let s = 1; s <= 5; s++) view.tick();
    expect(dimmed()).toBe(false);
    view.tick();
    view.tick();
    expect(dimmed()).toBe(true);
    expect(view.seconds()[0]).toBe(first);
    expect(screen.getByText("1 minute worked today")).toBeTruthy();
  });
});

// The animations the page starts, one per element, with the start the page
// sets; and the animation timeline's time.
function fakeAnimations(timelineNow: number) {
  const started = new Map<Element, { startTime: number | null; playState?: string }>();
  vi.spyOn(HTMLElement.prototype, "getAnimations").mockImplementation(function (this: HTMLElement) {
    if (!this.classList.contains("qv-roll")) return [];
    if (!started.has(this)) started.set(this, { startTime: null });
    return [started.get(this) as unknown as Animation];
  });
  const timeline = { currentTime: timelineNow };
  vi.spyOn(document, "timeline", "get").mockReturnValue(timeline as DocumentTimeline);
  const startOf = (element: Element) => started.get(element)?.startTime;
  return Object.assign(startOf, { timeline, made: () => started.size, animation: (element: Element) => started.get(element) });
}

describe("the slide of a new second", () => {
  let takeHaloAway = () => {};
  // A live dot's halo whose steps start at `origin` on the timeline, as if
  // it were drawn there (on the page's clock as it reads now).
  const haloAt = (origin: number) => {
    const drawnAt = origin - stepsStart(0, appClock.now(), HALO_STEP_MS, HALO_AFTER_TICK_MS);
    takeHaloAway = animationSteps.startHalo({ startTime: null } as unknown as Animation, drawnAt);
    expect(animationSteps.grid()).toBe(origin);
  };
  afterEach(() => {
    vi.restoreAllMocks();
    vi.useRealTimers();
    takeHaloAway();
    takeHaloAway = () => {};
  });

  // The page's clock reads `sinceTick` ms after the tick (2 ms past the whole
  // second) when the timeline reads 10 020. The halo steps at 9 052 + 200 k.
  it.each([
    { what: "starts on the tick, on the halo's grid", sinceTick: 20, grid: 9_052, start: 10_002 },
    { what: "starts on the tick without a halo", sinceTick: 20, grid: null, start: 10_000 },
    { what: "drawn a step after its tick, keeps its own start", sinceTick: 70, grid: 9_052, start: null },
  ])("$what", ({ sinceTick, grid, start }) => {
    const view = setUp(3600 + 57, true);
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(Date.UTC(2024, 5, 3, 4, 31, 0, 2 + sinceTick));
    const startOf = fakeAnimations(10_020);
    if (grid !== null) haloAt(grid);
    view.tick();
    const slide = view.seconds()[0];
    expect(slide.className).toBe("qv-roll");
    expect(startOf(slide) ?? null).toBe(start);
    if (start !== null && grid !== null) {
      // Its first and last steps (50 and 250 ms in) are the halo's.
      expect((start + 50 - grid) % 200).toBe(0);
      expect((start + 250 - grid) % 200).toBe(0);
    }
  });

  it("plays the same element's slide again for each new second, from its tick", () => {
    const view = setUp(3600 + 57, true);
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(Date.UTC(2024, 5, 3, 4, 31, 0, 22));
    const startOf = fakeAnimations(10_020);
    haloAt(9_052);
    view.tick();
    const slide = view.seconds()[0];
    expect(startOf(slide)).toBe(10_002);
    // The next tick, drawn in time; then one drawn late, which slides from when it is drawn.
    for (const [sinceTick, start] of [
      [20, 11_002],
      [90, 12_090],
    ]) {
      vi.setSystemTime(Date.now() + 1000 + sinceTick - 20);
      startOf.timeline.currentTime += 1000 + sinceTick - 20;
      view.tick();
      expect(view.seconds()[0]).toBe(slide);
      expect(startOf(slide)).toBe(start);
    }
    expect(view.shown()).toBe("1:01:00");
    expect(startOf.made()).toBe(1);
    // A slide the page took away (motion turned off) is not started again.
    startOf.animation(slide)!.playState = "idle";
    view.tick();
    expect(view.seconds()[0]).not.toBe(slide);
    expect(startOf(slide)).toBe(12_090);
  });

  it("starts on the tick in a meeting's or a break's counter too", () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(Date.UTC(2024, 5, 3, 4, 31, 0, 22));
    const startOf = fakeAnimations(10_020);
    haloAt(9_052);
    const { rerender } = render(<BigCounter ms={61_000} label="in this meeting" />);
    rerender(<BigCounter ms={62_000} label="in this meeting" />);
    expect(startOf(document.querySelector(".qv-roll")!)).toBe(10_002);
  });
});
