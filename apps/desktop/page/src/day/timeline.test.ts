import { describe, expect, it } from "vitest";
import { position, snapped, thinLabels, timelineDescription, timelineLabels, timelineSpan, type TimelineInput, type Label } from "./timeline";

const ZONE = "Asia/Kolkata";
const MIN = 60_000;
// 09:00 in Kolkata.
const NINE = Date.UTC(2024, 5, 3, 3, 30);

const input = (changes: Partial<TimelineInput> = {}): TimelineInput => ({
  stretches: [],
  agents: [],
  projects: [],
  schedule: null,
  nowMs: NINE + 120 * MIN,
  working: false,
  zone: ZONE,
  labels: "all",
  ...changes,
});

const worked = (from: number, to: number) => ({ fromMs: NINE + from * MIN, toMs: NINE + to * MIN, group: "worked" as const, projectId: null });

describe("the day timeline", () => {
  it("has nothing to draw without stretches or a schedule", () => {
    expect(timelineSpan(input())).toBeNull();
    expect(timelineDescription(input())).toBe("Nothing recorded yet today.");
  });

  it("reaches now while working, ending on a 'now' label", () => {
    const day = input({ stretches: [worked(0, 100)], working: true, nowMs: NINE + 110 * MIN });
    const span = timelineSpan(day)!;
    expect(span).toEqual({ start: NINE, end: NINE + 110 * MIN });
    expect(timelineLabels(day, span).map((l) => l.text)).toEqual(["9:00 am", "now"]);
  });

  it("spans the schedule and labels its start, lunch and end", () => {
    const schedule = { reminders: true, startMs: NINE, lunchMs: NINE + 240 * MIN, endMs: NINE + 540 * MIN };
    const day = input({ stretches: [worked(30, 60)], schedule });
    const span = timelineSpan(day)!;
    expect(span).toEqual({ start: NINE, end: NINE + 540 * MIN });
    expect(timelineLabels(day, span).map((l) => [l.text, Math.round(l.at), l.align])).toEqual([
      ["9:00 am", 0, "start"],
      ["Lunch 1:00 pm", 44, "center"],
      ["6:00 pm", 100, "end"],
    ]);
  });

  it("with labels at the ends spans only the stretches", () => {
    const schedule = { reminders: true, startMs: NINE - 60 * MIN, lunchMs: null, endMs: NINE + 540 * MIN };
    const day = input({ stretches: [worked(0, 30), worked(40, 90)], schedule, labels: "ends" });
    const span = timelineSpan(day)!;
    expect(span).toEqual({ start: NINE, end: NINE + 90 * MIN });
    expect(timelineLabels(day, span).map((l) => l.text)).toEqual(["9:00 am", "10:30 am"]);
  });

  it("describes the day, counting a 30 s stretch as a minute and the agents' added time", () => {
    const day = input({
      stretches: [
        { fromMs: NINE, toMs: NINE + 30_000, group: "worked", projectId: null },
        { fromMs: NINE + MIN, toMs: NINE + 16 * MIN, group: "break", projectId: null },
        { fromMs: NINE + 16 * MIN, toMs: NINE + 90 * MIN, group: "away", projectId: null },
      ],
      agents: [
        { fromMs: NINE + 20 * MIN, toMs: NINE + 45 * MIN, mode: "added", remote: false },
        { fromMs: NINE + 50 * MIN, toMs: NINE + 60 * MIN, mode: "beside", remote: false },
      ],
    });
    expect(timelineDescription(day)).toBe(
      "Your day from 9:00 am to 10:30 am: worked 1 min, breaks 15 min, inactive 1 h 14 min; AI agents added 25 min while you paused.",
    );
    expect(timelineDescription({ ...day, agents: [], working: true })).toBe(
      "Your day from 9:00 am to now: worked 1 min, breaks 15 min, inactive 1 h 14 min.",
    );
  });
});

describe("label thinning", () => {
  const label = (text: string, at: number, align: Label["align"]): Label => ({ text, at, align });
  const four = [label("9:00 am", 0, "start"), label("Lunch 1:00 pm", 40, "center"), label("2:00 pm", 70, "center"), label("6:00 pm", 100, "end")];

  it("keeps only the ends when the middle labels would touch on a 200 px timeline", () => {
    expect(thinLabels(four, 200).map((l) => l.text)).toEqual(["9:00 am", "6:00 pm"]);
  });

  it("keeps the labels that fit on a wide one, dropping one that would crowd the last kept", () => {
    expect(thinLabels(four, 230).map((l) => l.text)).toEqual(["9:00 am", "Lunch 1:00 pm", "6:00 pm"]);
    expect(thinLabels(four, 800).map((l) => l.text)).toEqual(["9:00 am", "Lunch 1:00 pm", "2:00 pm", "6:00 pm"]);
  });

  it("keeps every label before the width is known", () => {
    expect(thinLabels(four, null)).toHaveLength(4);
  });
});

describe("places on whole pixels", () => {
  it.each([
    // percent, width, scale, snapped
    [37.1, 350, 1, (130 / 350) * 100],
    [37.2, 350, 1, (130 / 350) * 100],
    [37.1, 350, 2, (260 / 700) * 100],
    [0, 350, 1, 0],
    [100, 350, 1, 100],
    [37.1, null, 1, 37.1],
    [37.1, 0, 1, 37.1],
  ])("%s%% of %s px at scale %s is %s%%", (percent, width, scale, expected) => {
    expect(snapped(percent, width, scale)).toBeCloseTo(expected, 9);
  });

  it("keeps a mark still while now moves less than a pixel, and moves it by one when it does", () => {
    const span = { start: NINE, end: NINE + 540 * MIN };
    // 540 minutes over 360 px: 90 s a pixel.
    const at = (ms: number) => snapped(position(span, ms), 360);
    expect(at(NINE + 100 * MIN + 50_000)).toBe(at(NINE + 100 * MIN + 5_000));
    expect(at(NINE + 100 * MIN + 95_000)).toBeCloseTo(at(NINE + 100 * MIN) + 100 / 360, 9);
  });
});
