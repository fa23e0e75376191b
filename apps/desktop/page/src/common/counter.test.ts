import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { Phase } from "../bridge/records";
import { manualTime } from "../testing/manualTime";
import { createAppClock } from "./clock";
import { createLiveCounter, useCounterWaiting, type CounterValue } from "./counter";

const ZONE = "Asia/Kolkata";
// 10:00:00.500 in Kolkata: statuses arrive mid-second, ticks just after the whole second.
const START = Date.UTC(2024, 5, 3, 4, 30, 0, 500);

// `held`: a page holds the counter, as the app's status feed does.
function setUp(held = true) {
  const time = manualTime(START);
  const clock = createAppClock(time.source);
  const counter = createLiveCounter(clock, time.host);
  const release = held ? counter.hold() : () => {};
  const seen: CounterValue[] = [];
  counter.subscribe(() => seen.push(counter.value()));
  const send = (workedSeconds: number, changes: { pauseCountsFromMs?: number | null; phase?: Phase; nowMs?: number } = {}) => {
    const nowMs = changes.nowMs ?? time.now();
    clock.setNow(nowMs);
    counter.apply({ workedSeconds, pauseCountsFromMs: null, phase: "working", timeZone: ZONE, nowMs, ...changes });
  };
  return { time, clock, counter, send, seen, release };
}

// Long only by the number of its cases, each of them short.
describe("the live counter", () => {
  it("shows the first status at once", () => {
    const { counter, send } = setUp();
    send(3600);
    expect(counter.value()).toEqual({ seconds: 3600, waiting: false, rolling: false });
  });

  it("rises one second each second while statuses bring 5 s every 5 s, trailing them and never dimming", () => {
    const { time, counter, send } = setUp();
    const shown: number[] = [];
    let worked = 3600;
    for (let s = 0; s < 60; s++) {
      if (s % 5 === 0) send((worked = 3600 + s));
      expect(counter.value().waiting).toBe(false);
      time.advance(1000);
      shown.push(counter.value().seconds);
      expect(worked - counter.value().seconds).toBeLessThanOrEqual(5);
    }
    const steps = shown.slice(6).map((v, i) => v - shown[5 + i]);
    expect(new Set(steps)).toEqual(new Set([1]));
  });

  it("counts a pause for at most 30 s, then dims after 6 s without movement", () => {
    const { time, counter, send } = setUp();
    send(3600, { pauseCountsFromMs: START - 500 });
    const waitingAt: number[] = [];
    for (let s = 1; s <= 40; s++) {
      time.advance(1000);
      if (counter.value().waiting) waitingAt.push(s);
    }
    expect(counter.value().seconds).toBe(3630);
    expect(waitingAt[0]).toBe(36);
  });

  it("jumps to 5 s below a far target, rolling over 800 ms with an eased-out curve", () => {
    const { time, counter, send, seen } = setUp();
    send(3600);
    time.advance(1000);
    send(3800);
    expect(counter.value().seconds).toBe(3600);
    time.advance(1000); // the next tick, at the whole second and 2 ms
    expect(counter.value()).toMatchObject({ seconds: 3600, rolling: true });
    const rollStart = Math.floor(time.now() / 1000) * 1000 + 2;
    time.runFrames(16);
    expect(counter.value()).toEqual({ seconds: 3795, waiting: false, rolling: false });
    expect(time.now() - rollStart).toBeGreaterThanOrEqual(800);
    expect(time.now() - rollStart).toBeLessThan(820);
    const rolled = seen.filter((v) => v.rolling).map((v) => v.seconds);
    expect(rolled).toEqual([...rolled].sort((a, b) => a - b));
    // Eased out: half the way is covered well before half the time.
    expect(rolled[Math.floor(rolled.length / 4)]).toBeGreaterThan(3600 + 97);
  });

  it("sets a lower status at once, without rolling", () => {
    const { time, counter, send, seen } = setUp();
    send(3600);
    time.advance(1000);
    seen.length = 0;
    send(3000);
    expect(counter.value()).toMatchObject({ seconds: 3000, rolling: false });
    expect(seen.every((v) => !v.rolling)).toBe(true);
  });

  it("takes the final value of a day's work at once and dims it", () => {
    const { time, counter, send } = setUp();
    send(3600);
    time.advance(1000);
    send(3603, { phase: "not_working" });
    time.runFrames();
    expect(counter.value()).toEqual({ seconds: 3603, waiting: true, rolling: false });
    time.advance(5000);
    expect(counter.value().seconds).toBe(3603);
  });

  it("keeps pace with statuses in a hidden window without rolling", () => {
    const { time, counter, send, seen } = setUp();
    send(3600);
    time.advance(1000);
    time.setHidden(true);
    for (let s = 1; s <= 12; s++) {
      time.advance(5000, false); // a hidden window's timers are held back
      send(3600 + 5 * s);
      expect(3600 + 5 * s - counter.value().seconds).toBeLessThanOrEqual(5);
    }
    expect(seen.some((v) => v.rolling)).toBe(false);
  });

  it("catches up at once, without rolling, when the window shows again", () => {
    const { time, clock, counter, send, seen } = setUp();
    send(3600, { pauseCountsFromMs: START - 500 });
    time.setHidden(true);
    time.advance(20_000, false);
    time.setHidden(false);
    clock.check(); // what the page becoming visible does
    expect(counter.value()).toEqual({ seconds: 3620, waiting: false, rolling: false });
    expect(seen.some((v) => v.rolling)).toBe(false);
  });

  // A hidden window is sent no status; the one sent as it shows again
  // comes while the page is still hidden, and its figures are what shows.
  it.each([
    // Trailing the count as between statuses, so it walks on.
    { name: "typed throughout a minute away", awayS: 60, worked: 3658, pausedAtS: null, shows: 3653, waiting: false },
    { name: "typed throughout minutes away", awayS: 200, worked: 3798, pausedAtS: null, shows: 3793, waiting: false },
    // The pause counts 30 s, then the value has stood still 10 s.
    { name: "stopped typing 40 s before the window shows", awayS: 60, worked: 3620, pausedAtS: 20, shows: 3650, waiting: true },
  ])("shows the figures of the day when the window shows again: $name", ({ awayS, worked, pausedAtS, shows, waiting }) => {
    const { time, clock, counter, send, seen } = setUp();
    send(3600);
    time.advance(1000);
    const hiddenAt = time.now();
    time.setHidden(true);
    // The ticker armed before still fires once, hidden.
    time.advance(awayS * 1000 - 1000);
    send(worked, { pauseCountsFromMs: pausedAtS === null ? null : hiddenAt + pausedAtS * 1000 });
    expect(counter.value()).toEqual({ seconds: shows, waiting, rolling: false });
    time.setHidden(false);
    clock.check();
    expect(counter.value()).toEqual({ seconds: shows, waiting, rolling: false });
    expect(seen.some((v) => v.rolling)).toBe(false);
  });

  it("walks on a second a second once the window is back, keeping pace with the statuses", () => {
    const { time, clock, counter, send } = setUp();
    send(3600);
    time.advance(1000);
    time.setHidden(true);
    time.advance(59_000);
    send(3658);
    time.setHidden(false);
    clock.check();
    let worked = 3658;
    for (let s = 1; s <= 20; s++) {
      const before = counter.value().seconds;
      time.advance(1000);
      expect(counter.value().seconds - before).toBe(1);
      if (s % 5 === 0) send((worked += 5));
      expect(worked - counter.value().seconds).toBeLessThanOrEqual(5);
      expect(counter.value().waiting).toBe(false);
    }
  });

  it("starts afresh on a day that began while the window was hidden, undimmed", () => {
    const { time, clock, counter, send } = setUp();
    send(30_000);
    time.advance(1000);
    time.setHidden(true);
    time.advance(60_000);
    send(40, { nowMs: START + 86_400_000 });
    time.setHidden(false);
    clock.check();
    time.advance(1000);
    expect(counter.value()).toEqual({ seconds: 40, waiting: false, rolling: false });
  });

  it("starts afresh on a new local day", () => {
    const { time, counter, send } = setUp();
    send(30_000);
    time.advance(1000);
    send(12, { nowMs: START + 86_400_000 });
    expect(counter.value()).toEqual({ seconds: 12, waiting: false, rolling: false });
  });
});

// The counter moves with the clock only while the page that feeds it is
// there: a page gone (or never there) leaves no ticker behind.
describe("the page's hold on the counter", () => {
  it("takes statuses but neither walks nor arms a ticker while nothing holds it", () => {
    const { time, counter, send } = setUp(false);
    send(3600, { pauseCountsFromMs: START - 500 });
    time.advance(10_000);
    expect(counter.value()).toEqual({ seconds: 3600, waiting: false, rolling: false });
    expect(time.pendingTimers()).toBe(0);
    send(3500);
    expect(counter.value().seconds).toBe(3500);
  });

  it("stops ticking when its page lets go, and walks the seconds missed at once when held again", () => {
    const { time, counter, send, seen, release } = setUp();
    send(3600, { pauseCountsFromMs: START - 500 });
    time.advance(3000);
    expect(counter.value().seconds).toBe(3603);
    release();
    release(); // a second release of the same hold changes nothing
    expect(time.pendingTimers()).toBe(0);
    time.advance(10_000);
    expect(counter.value().seconds).toBe(3603);
    seen.length = 0;
    const releaseAgain = counter.hold();
    time.advance(1000);
    expect(counter.value()).toEqual({ seconds: 3614, waiting: false, rolling: false });
    expect(seen.some((v) => v.rolling)).toBe(false);
    releaseAgain();
    expect(time.pendingTimers()).toBe(0);
  });

  // React's strict mode sets a page's effects up twice: the first release
  // leaves the second hold ticking.
  it("ticks on while any page still holds it", () => {
    const { time, counter, send, release } = setUp();
    const second = counter.hold();
    send(3600, { pauseCountsFromMs: START - 500 });
    release();
    time.advance(2000);
    expect(counter.value().seconds).toBe(3602);
    second();
    expect(time.pendingTimers()).toBe(0);
  });
});

describe("useCounterWaiting", () => {
  it("draws again when the value dims or brightens, not with each second it moves", () => {
    const { time, counter, send } = setUp();
    send(3600, { pauseCountsFromMs: START - 500 });
    let draws = 0;
    const { result } = renderHook(() => {
      draws++;
      return useCounterWaiting(counter);
    });
    const second = () => act(() => time.advance(1000));
    // The pause walks the value up for 30 s, and it dims 6 s after it stops.
    for (let s = 1; s <= 35; s++) second();
    expect(counter.value().seconds).toBe(3630);
    expect({ waiting: result.current, draws }).toEqual({ waiting: false, draws: 1 });
    second();
    expect({ waiting: result.current, draws }).toEqual({ waiting: true, draws: 2 });
    act(() => send(3640));
    second();
    expect({ waiting: result.current, draws }).toEqual({ waiting: false, draws: 3 });
  });
});
