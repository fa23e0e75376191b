// The day as a bar: the schedule behind, the stretches in their colours, the
// agents' lane under it and clock labels below.
import { useEffect, useRef, useState } from "react";
import type { Status, Today } from "../bridge/records";
import { PROJECT_SHADE } from "../frame/colors";
import {
  drawnEnd,
  NOTHING_RECORDED,
  position,
  snapped,
  thinLabels,
  timelineDescription,
  timelineLabels,
  timelineSpan,
  type LabelMode,
  type Stretch,
  type TimelineInput,
} from "./timeline";

const clamp = (v: number) => Math.min(100, Math.max(0, v));

function useWidth() {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState<number | null>(null);
  useEffect(() => {
    const element = ref.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      const measured = element.getBoundingClientRect().width;
      setWidth(measured > 0 ? measured : null);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return { ref, width };
}

function stretchColour(stretch: Stretch, input: TimelineInput): string {
  if (stretch.group === "break") return "bg-break";
  if (stretch.group === "away") return "bg-away";
  const colour = input.projects.find((p) => p.id === stretch.projectId)?.color;
  return colour ? PROJECT_SHADE[colour] : "bg-worked";
}

// From one percentage to another, with 1 px left free at each side and at least 2 px wide.
function bandStyle(from: number, to: number) {
  return { left: `calc(${from}% + 1px)`, width: `max(2px, calc(${to - from}% - 2px))` };
}

export type DayTimelineProps = TimelineInput & { className?: string };

export function DayTimeline({ className = "", ...input }: DayTimelineProps) {
  const { ref, width } = useWidth();
  const span = timelineSpan(input);
  if (!span) {
    return <p className={`text-sm text-neutral-500 dark:text-neutral-400 ${className}`}>{NOTHING_RECORDED}</p>;
  }
  const scale = typeof window !== "undefined" ? window.devicePixelRatio : 1;
  // Now moves the marker and the last stretch a fraction of a pixel with
  // every status: on whole pixels they are laid out and drawn again only
  // when a pixel would change.
  const at = (ms: number) => snapped(clamp(position(span, ms)), width, scale);
  const end = drawnEnd(input);
  const schedule = input.schedule;
  const bandFrom = schedule ? at(schedule.startMs) : 0;
  const bandTo = schedule ? at(schedule.endMs) : 0;
  const agents = input.agents.filter((a) => a.mode !== "wait" && a.toMs > a.fromMs && a.toMs > span.start && a.fromMs < span.end);
  const nowShown = input.working && input.nowMs >= span.start && input.nowMs <= span.end;
  const labels = thinLabels(timelineLabels(input, span), width).map((label) => ({ ...label, at: snapped(label.at, width, scale) }));
  return (
    <div ref={ref} className={`w-full ${className}`}>
      <div role="img" aria-label={timelineDescription(input)} className="relative">
        <div className="relative h-3 overflow-hidden rounded-full bg-neutral-100 dark:bg-neutral-800">
          {schedule && bandTo > bandFrom && (
            <div
              className="absolute inset-y-0 bg-neutral-200 dark:bg-neutral-700"
              style={{ left: `${bandFrom}%`, width: `${bandTo - bandFrom}%` }}
              data-part="schedule"
            />
          )}
          {input.stretches.map((s, i) => {
            const to = i === input.stretches.length - 1 && end !== null ? end : s.toMs;
            return (
              <div
                key={`${s.fromMs}-${i}`}
                className={`absolute inset-y-0 rounded-full ${stretchColour(s, input)}`}
                style={bandStyle(at(s.fromMs), at(to))}
                data-part={`stretch-${s.group}`}
              />
            );
          })}
          {schedule?.lunchMs != null && input.labels === "all" && (
            <div
              className="absolute inset-y-0 w-px bg-neutral-500/60"
              style={{ left: `${at(schedule.lunchMs)}%` }}
              data-part="lunch"
            />
          )}
        </div>
        {nowShown && (
          <div
            className="absolute -top-1 h-5 w-0.5 -translate-x-1/2 rounded-full bg-neutral-900 dark:bg-white"
            style={{ left: `${at(input.nowMs)}%` }}
            data-part="now"
          />
        )}
        {agents.length > 0 && (
          <div className="relative mt-1 h-1" data-part="agents">
            {agents.map((a, i) => (
              <div
                key={`${a.fromMs}-${i}`}
                className={`absolute inset-y-0 rounded-full bg-worked ${a.mode === "beside" ? "opacity-35" : ""}`}
                style={bandStyle(at(a.fromMs), at(a.toMs))}
              />
            ))}
          </div>
        )}
      </div>
      <div className="relative mt-1.5 h-4 text-[11px] text-neutral-500 tabular-nums dark:text-neutral-400" aria-hidden>
        {labels.map((label) => (
          <span
            key={`${label.text}-${label.at}`}
            className="absolute whitespace-nowrap"
            style={{
              left: `${label.at}%`,
              transform:
                label.align === "start" ? undefined : label.align === "end" ? "translateX(-100%)" : "translateX(-50%)",
            }}
          >
            {label.text}
          </span>
        ))}
      </div>
    </div>
  );
}

/** The timeline of the day summary; nothing while the day has no stretch. */
export function TodayTimeline({
  status,
  today,
  labels = "all",
  className,
}: {
  status: Status;
  today: Today | null;
  labels?: LabelMode;
  className?: string;
}) {
  if (!today || today.stretches.length === 0) return null;
  return (
    <DayTimeline
      stretches={today.stretches}
      agents={today.agents}
      projects={status.projects}
      schedule={status.schedule}
      nowMs={status.nowMs}
      working={status.phase !== "not_working"}
      zone={status.timeZone}
      labels={labels}
      className={className}
    />
  );
}
