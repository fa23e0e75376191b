// The counters and timers shared by the day views, the interrupts and the
// day-done view.
import { memo, useLayoutEffect, useRef, type ReactNode } from "react";
import type { Status } from "../../bridge/records";
import { clockText } from "../../bridge/time";
import { liveCounter, useCounterMinutes, useCounterWaiting, useNow, type LiveCounter } from "../../common";
import { animationSteps, timelineNow } from "../../common/animation";
import { Caption } from "../../frame";
import { bigCounterParts, freeBreakCaption, freeBreakUsedUp, minutesLeft, minuteWord, spokenDuration, timerText } from "../texts";
import "../views.css";

// The face of a big counter: "1:05:09" (or "5:09"), the seconds smaller,
// read out as whole minutes and the label. `seconds` is what shows them.
function CounterFace({ ms, label, waiting, seconds }: { ms: number; label: string; waiting: boolean; seconds: ReactNode }) {
  const { main, minutes } = bigCounterParts(ms);
  return (
    <p className="font-heading text-5xl font-semibold tabular-nums">
      <span className="sr-only">{`${spokenDuration(minutes)} ${label}`}</span>
      <span aria-hidden>
        {main}:
        <span className={`text-3xl transition-opacity ${waiting ? "opacity-40" : ""}`}>
          {/* The seconds change every second and slide as they do. In the
              flow, each change would lay out and repaint their whole line:
              placed over a still, unseen "00" that keeps their room (every
              digit has the same width), only their own box is drawn again.
              The "00" is generated, so the text read from the page stays
              the time. */}
          <span className="relative inline-block before:invisible before:content-['00']">{seconds}</span>
        </span>
      </span>
    </p>
  );
}

/** Starts the slide of a new second on its tick; gives the slide, to be played again for the next. */
function startOnTick(seconds: HTMLElement): Animation | null {
  const animation = seconds.getAnimations?.()[0];
  const now = timelineNow();
  if (!animation || now === null) return null;
  const start = animationSteps.slideStart(now);
  if (start !== null) animation.startTime = start;
  return animation;
}

/**
 * Plays a slide again for the next second: from its tick or, drawn late,
 * from now. False for a slide the page took away (motion turned off), which
 * must not start again.
 */
function replayOnTick(slide: Animation): boolean {
  const now = timelineNow();
  if (slide.playState === "idle" || now === null) return false;
  slide.startTime = animationSteps.slideStart(now) ?? now;
  return true;
}

function slideOnTick(seconds: HTMLSpanElement | null) {
  if (seconds) startOnTick(seconds);
}

/** A time as "1:05:09" (or "5:09"), the seconds smaller; read out as whole minutes and the label. */
export function BigCounter({ ms, label, waiting = false, still = false }: { ms: number; label: string; waiting?: boolean; still?: boolean }) {
  const { seconds } = bigCounterParts(ms);
  return (
    <CounterFace
      ms={ms}
      label={label}
      waiting={waiting}
      seconds={
        <span className="absolute top-0 left-0">
          <span key={still ? "still" : seconds} ref={still ? undefined : slideOnTick} className={still ? "inline-block" : "qv-roll"}>
            {seconds}
          </span>
        </span>
      }
    />
  );
}

/**
 * The live counter's seconds, written straight into the page as the counter
 * moves: a new second takes the place of the last in the same element and
 * plays its slide again, a roll changes one still element's text. Drawing
 * them through React each second cost about twice as much script as the
 * change itself, and kept more of it hot for the compiler and more garbage
 * for the collector; so did a new element and slide each second.
 */
function LiveSeconds({ counter }: { counter: LiveCounter }) {
  const ref = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const holder = ref.current;
    if (!holder) return;
    let shown: HTMLSpanElement | null = null;
    let shownText = "";
    let shownStill = false;
    // The slide of the sliding element shown, where the page has one.
    let slide: Animation | null = null;
    const draw = () => {
      const { seconds: value, rolling } = counter.value();
      const text = bigCounterParts(value * 1000).seconds;
      if (shown && rolling === shownStill && (rolling || text === shownText)) {
        if (text !== shownText) shown.textContent = text;
        shownText = text;
        return;
      }
      // The slide is there only while a sliding element is shown.
      if (shown && slide && !rolling && replayOnTick(slide)) {
        shown.textContent = shownText = text;
        return;
      }
      shown = document.createElement("span");
      shown.className = rolling ? "inline-block" : "qv-roll";
      shown.textContent = shownText = text;
      shownStill = rolling;
      holder.replaceChildren(shown);
      slide = rolling ? null : startOnTick(shown);
    };
    draw();
    const stop = counter.subscribe(draw);
    return () => {
      stop();
      holder.replaceChildren();
    };
  }, [counter]);
  return <span ref={ref} className="absolute top-0 left-0" />;
}

/**
 * The live worked-today time; it follows the counter, not the view around
 * it. React draws it again only when the minutes or the dimming change; the
 * seconds are written by `LiveSeconds`.
 */
export const WorkedTodayCounter = memo(function WorkedTodayCounter({
  neverWaiting = false,
  counter = liveCounter,
}: {
  neverWaiting?: boolean;
  counter?: LiveCounter;
}) {
  const minutes = useCounterMinutes(counter);
  const waiting = useCounterWaiting(counter);
  return (
    <CounterFace ms={minutes * 60_000} label="worked today" waiting={!neverWaiting && waiting} seconds={<LiveSeconds counter={counter} />} />
  );
});

/** Whole minutes as "47 min", "2 h" or "1 h 5 min", the units small and muted. */
export function MinutesCounter({ minutes, label }: { minutes: number; label: string }) {
  const n = Math.max(0, Math.floor(minutes));
  const h = Math.floor(n / 60);
  const m = n % 60;
  const unit = (text: string) => <span className="ml-0.5 mr-1.5 text-xl text-neutral-500 dark:text-neutral-400">{text}</span>;
  return (
    <p className="font-heading text-5xl font-semibold tabular-nums">
      <span className="sr-only">{`${spokenDuration(n)} ${label}`}</span>
      <span aria-hidden>
        {h === 0 ? (
          <>
            {m}
            {unit("min")}
          </>
        ) : m === 0 ? (
          <>
            {h}
            {unit("h")}
          </>
        ) : (
          <>
            {h}
            {unit("h")}
            {m}
            {unit("min")}
          </>
        )}
      </span>
    </p>
  );
}

const RADIUS = 52;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;

/** A 112 px ring whose arc covers the fraction from the top, clockwise, with a centre and a sub text. */
export function CircularTimer({
  tone,
  fraction,
  centre,
  sub,
  label,
}: {
  tone: "break" | "work";
  fraction: number;
  centre: string;
  sub: string;
  label: string;
}) {
  const f = Math.min(1, Math.max(0, Number.isFinite(fraction) ? fraction : 0));
  return (
    <div role="img" aria-label={label} className="relative size-28">
      <svg viewBox="0 0 112 112" className="size-28 -rotate-90" aria-hidden>
        <circle cx="56" cy="56" r={RADIUS} fill="none" strokeWidth="8" className="stroke-neutral-200 dark:stroke-neutral-800" />
        {f > 0 && (
          <circle
            cx="56"
            cy="56"
            r={RADIUS}
            fill="none"
            strokeWidth="8"
            strokeLinecap="round"
            strokeDasharray={CIRCUMFERENCE}
            strokeDashoffset={CIRCUMFERENCE * (1 - f)}
            className={`qv-arc ${tone === "break" ? "stroke-break" : "stroke-worked"}`}
          />
        )}
      </svg>
      <div className="absolute inset-0 flex flex-col items-center justify-center" aria-hidden>
        <span className="font-heading text-2xl font-semibold tabular-nums">{centre}</span>
        <span className="text-xs text-neutral-500 dark:text-neutral-400">{sub}</span>
      </div>
    </div>
  );
}

/** The time left of a break with a planned end. */
export function BreakTimer({ status }: { status: Status }) {
  const now = useNow();
  const end = status.breakEndsMs ?? now;
  const total = status.breakStartedMs === null ? 0 : end - status.breakStartedMs;
  const left = end - now;
  const clock = clockText(end, status.timeZone);
  const n = minutesLeft(left);
  return (
    <CircularTimer
      tone="break"
      fraction={total === 0 ? 0 : left / total}
      centre={timerText(left)}
      sub={`until ${clock}`}
      label={`${n} ${minuteWord(n)} of ${status.breakIsLunch ? "lunch" : "your break"} left, until ${clock}`}
    />
  );
}

export function OverrunLine({ status }: { status: Status }) {
  if (!freeBreakUsedUp(status)) return null;
  return <Caption attention>Free break time used up. Extra minutes show as Break overrun.</Caption>;
}

/** The break's counter or timer; `extras` adds the free-time and overrun lines. */
export function BreakPanel({ status, extras = true }: { status: Status; extras?: boolean }) {
  const now = useNow();
  if (status.breakEndsMs !== null) {
    return (
      <div className="flex flex-col items-start gap-2">
        <BreakTimer status={status} />
        {extras && <OverrunLine status={status} />}
      </div>
    );
  }
  const since = status.breakStartedMs === null ? 0 : Math.max(0, now - status.breakStartedMs);
  const free = extras ? freeBreakCaption(status) : null;
  return (
    <div className="flex flex-col items-start gap-1">
      <BigCounter ms={since} label="this break" />
      <Caption>this break</Caption>
      {extras && <OverrunLine status={status} />}
      {free && <Caption>{free}</Caption>}
    </div>
  );
}
