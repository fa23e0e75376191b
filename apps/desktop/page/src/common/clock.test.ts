import { describe, expect, it } from "vitest";
import { manualTime } from "../testing/manualTime";
import { stepsStart } from "./animation";
import { createAppClock, elapsedSince } from "./clock";

describe("the app clock's ticker", () => {
  it("ticks 2 ms after each whole application second, by the offset of the last status", () => {
    const time = manualTime(1_000_000_400);
    const clock = createAppClock(time.source);
    clock.setNow(2_000_000_900); // the application runs ahead of the wall clock
    const heard: [number, number][] = [];
    clock.subscribe((second) => heard.push([second, clock.now() % 1000]));
    time.advance(3000);
    expect(heard).toEqual([
      [2_000_001, 2],
      [2_000_002, 2],
      [2_000_003, 2],
    ]);
  });

  it("ignores a step back of up to 5 s and follows a larger one at once", () => {
    const time = manualTime(10_000_000);
    const clock = createAppClock(time.source);
    clock.setNow(10_000_000);
    const heard: number[] = [];
    clock.subscribe((second) => heard.push(second));
    time.advance(1002);
    clock.setNow(time.now() - 5000);
    expect(heard).toEqual([10_001]);
    clock.setNow(time.now() - 6000);
    expect(heard).toEqual([10_001, 9_995]);
  });

  it("keeps its ticks in place through statuses read a few ms late, and follows a real move", () => {
    const time = manualTime(1_000_000_000);
    const clock = createAppClock(time.source);
    const heard: [number, number][] = [];
    clock.subscribe((second) => heard.push([second, time.now() % 1000]));
    for (const late of [3, 12, 49, 0]) {
      time.advance(500);
      clock.setNow(time.now() - late);
      time.advance(500);
    }
    // Every tick 2 ms after the wall clock's second: none of those moved it.
    expect(heard.map(([, ms]) => ms)).toEqual([2, 2, 2]);
    time.advance(500);
    clock.setNow(time.now() + 300);
    time.advance(1000);
    expect(heard.slice(3)).toEqual([
      [1_000_004, 2],
      [1_000_005, 702],
    ]);
  });

  it("stops its timer when the last listener leaves", () => {
    const time = manualTime(0);
    const clock = createAppClock(time.source);
    const heard: number[] = [];
    const stop = clock.subscribe((second) => heard.push(second));
    time.advance(1002);
    stop();
    time.advance(5000);
    expect(heard).toEqual([1]);
  });

  it("keeps no timer while the page is hidden and catches up once it is shown", () => {
    const time = manualTime(0);
    const clock = createAppClock(time.source);
    const heard: number[] = [];
    clock.subscribe((second) => heard.push(second));
    time.setHidden(true);
    time.advance(1002);
    expect(heard).toEqual([1]);
    expect(time.pendingTimers()).toBe(0);
    time.advance(60_000);
    expect(heard).toEqual([1]);
    time.setHidden(false);
    clock.check();
    expect(heard).toEqual([1, 61]);
    time.advance(1000);
    expect(heard).toEqual([1, 61, 62]);
  });
});

describe("elapsedSince", () => {
  it.each<[number | null, number, number]>([
    [null, 5000, 0],
    [1000, 5000, 4000],
    [6000, 5000, 0],
  ])("from %s at %s is %s", (start, now, elapsed) => {
    expect(elapsedSince(start, now)).toBe(elapsed);
  });
});

describe("stepsStart", () => {
  // A step each 200 ms, `after` ms after each tick (2 ms after the whole
  // second): whatever the moment asked at, and whichever way the clock stands
  // from the timeline, every step lands at x.002 + after, x.202 + after, ...
  // on the clock; asked right on a step, it starts there.
  it.each([
    { timeline: 5_000, clock: 1_000_000_127, after: 125 },
    { timeline: 5_000, clock: 1_000_000_126, after: 125 },
    { timeline: 5_000, clock: 1_000_000_128, after: 125 },
    { timeline: 80, clock: 1_000_000_000, after: 125 },
    { timeline: 12_345.5, clock: 2_000_000_999, after: 125 },
    { timeline: 0, clock: -1_500, after: 125 },
    { timeline: 5_000, clock: 1_000_000_002, after: 0 },
    { timeline: 5_000, clock: 1_000_000_001, after: 0 },
    { timeline: 12_345.5, clock: 2_000_000_999, after: 0 },
    { timeline: 0, clock: -1_500, after: 0 },
  ])("steps $after ms after the ticks (timeline $timeline, clock $clock)", ({ timeline, clock, after }) => {
    const start = stepsStart(timeline, clock, 200, after);
    expect(start).toBeLessThanOrEqual(timeline);
    expect(timeline - start).toBeLessThan(200);
    for (const step of [0, 1, 4, 5, 12]) {
      const onClock = start + step * 200 + (clock - timeline);
      expect((((onClock % 1000) + 1000) % 1000) % 200).toBeCloseTo((2 + after) % 200, 6);
    }
  });
  it("starts right away when asked on a step", () => {
    expect(stepsStart(5_000, 1_000_000_002, 200, 0)).toBe(5_000);
    expect(stepsStart(5_000, 1_000_000_202, 200, 0)).toBe(5_000);
  });
});
