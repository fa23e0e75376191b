// The day timeline's arithmetic: the span, the positions, the labels and
// their thinning, and the sentence that describes the day.
import type { Project, Status, Today } from "../bridge/records";
import { clockText, durationText } from "../bridge/time";

export type Stretch = Today["stretches"][number];
export type AgentSpan = Today["agents"][number];
export type Schedule = NonNullable<Status["schedule"]>;
export type LabelMode = "all" | "ends";

export interface TimelineInput {
  stretches: readonly Stretch[];
  agents: readonly AgentSpan[];
  projects: readonly Project[];
  schedule: Schedule | null;
  nowMs: number;
  working: boolean;
  zone: string;
  labels: LabelMode;
}

export interface Span {
  start: number;
  end: number;
}

/** The stretches' drawn end: it follows now while working. */
export function drawnEnd(input: Pick<TimelineInput, "stretches" | "nowMs" | "working">): number | null {
  const last = input.stretches.at(-1);
  if (!last) return null;
  return input.working ? Math.max(last.toMs, input.nowMs) : last.toMs;
}

/** The instants the timeline spans, or null when nothing bounds it. */
export function timelineSpan(input: TimelineInput): Span | null {
  const first = input.stretches[0];
  const last = input.stretches.at(-1);
  if (input.labels === "ends" && first && last) return { start: first.fromMs, end: last.toMs };
  const end = drawnEnd(input);
  const starts = [first?.fromMs, input.schedule?.startMs].filter((v): v is number => v !== undefined);
  const ends = [end ?? undefined, input.schedule?.endMs].filter((v): v is number => v !== undefined);
  if (starts.length === 0 || ends.length === 0) return null;
  return { start: Math.min(...starts), end: Math.max(...ends) };
}

/** An instant's place on the span in percent (not clamped). */
export function position(span: Span, ms: number): number {
  return ((ms - span.start) / Math.max(span.end - span.start, 1)) * 100;
}

/**
 * A place in percent moved to the nearest edge of a device pixel of a
 * timeline `width` CSS px wide (`scale` device pixels each): the places
 * that follow now then stay the same, and nothing is drawn again, until
 * they would move by a whole pixel. Unchanged while the width is unknown.
 */
export function snapped(percent: number, width: number | null, scale = 1): number {
  if (width === null || !(width > 0) || !(scale > 0)) return percent;
  const pixels = width * scale;
  return (Math.round((percent / 100) * pixels) / pixels) * 100;
}

export interface Label {
  text: string;
  at: number;
  align: "start" | "center" | "end";
}

export function timelineLabels(input: TimelineInput, span: Span): Label[] {
  const clock = (ms: number) => clockText(ms, input.zone);
  const texts: { text: string; ms: number }[] = [];
  const first = input.stretches[0];
  const last = input.stretches.at(-1);
  if (input.labels === "ends" && first && last) {
    texts.push({ text: clock(first.fromMs), ms: first.fromMs }, { text: clock(last.toMs), ms: last.toMs });
  } else if (input.schedule) {
    const s = input.schedule;
    texts.push({ text: clock(s.startMs), ms: s.startMs });
    if (s.lunchMs !== null) texts.push({ text: `Lunch ${clock(s.lunchMs)}`, ms: s.lunchMs });
    texts.push({ text: clock(s.endMs), ms: s.endMs });
  } else {
    texts.push({ text: clock(span.start), ms: span.start });
    texts.push(input.working ? { text: "now", ms: span.end } : { text: clock(span.end), ms: span.end });
  }
  return texts.map((t, i) => ({
    text: t.text,
    at: Math.min(100, Math.max(0, position(span, t.ms))),
    align: i === 0 ? "start" : i === texts.length - 1 ? "end" : "center",
  }));
}

const CHARACTER_PX = 6.2;
const LABEL_GAP_PX = 6;

/** The labels that fit a timeline of the width in px, the first and last always. */
export function thinLabels(labels: readonly Label[], width: number | null): Label[] {
  if (width === null || labels.length <= 2) return [...labels];
  const edges = (label: Label) => {
    const w = label.text.length * CHARACTER_PX;
    const x = (label.at / 100) * width;
    if (label.align === "start") return { left: x, right: x + w };
    if (label.align === "end") return { left: x - w, right: x };
    return { left: x - w / 2, right: x + w / 2 };
  };
  const lastLabel = labels[labels.length - 1];
  const lastLeft = edges(lastLabel).left;
  const kept = [labels[0]];
  let keptRight = edges(labels[0]).right;
  for (const label of labels.slice(1, -1)) {
    const { left, right } = edges(label);
    if (left >= keptRight + LABEL_GAP_PX && right + LABEL_GAP_PX <= lastLeft) {
      kept.push(label);
      keptRight = right;
    }
  }
  kept.push(lastLabel);
  return kept;
}

const wholeMinutes = (from: number, to: number) => Math.round(Math.max(0, to - from) / 60_000);

export const NOTHING_RECORDED = "Nothing recorded yet today.";

/** The sentence a screen reader hears for the timeline. */
export function timelineDescription(input: TimelineInput): string {
  const first = input.stretches[0];
  if (!first) return NOTHING_RECORDED;
  const sum = (group: Stretch["group"]) =>
    input.stretches.filter((s) => s.group === group).reduce((n, s) => n + wholeMinutes(s.fromMs, s.toMs), 0);
  const added = input.agents.filter((a) => a.mode === "added").reduce((n, a) => n + wholeMinutes(a.fromMs, a.toMs), 0);
  const end = input.working ? "now" : clockText(drawnEnd(input) ?? first.toMs, input.zone);
  const agents = added > 0 ? `; AI agents added ${durationText(added)} while you paused` : "";
  return (
    `Your day from ${clockText(first.fromMs, input.zone)} to ${end}: worked ${durationText(sum("worked"))}, ` +
    `breaks ${durationText(sum("break"))}, inactive ${durationText(sum("away"))}${agents}.`
  );
}
