// The end of a work day: the day summed up, whether it has reached the
// service, what is left to sort or send, and a way to start again.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { CloudCheck, CloudUpload, Heart, Sticker } from "lucide-react";
import { bridge } from "../../bridge/bridge";
import { clockText } from "../../bridge/time";
import { StarDrawing, TodayTimeline, assembleOnce, piecesOf } from "../../day";
import { BaseLayout, Highlight, LinkButton, PrimaryButton } from "../../frame";
import { NoticeLine, TryNow, noticeFor, useCounter } from "../../common";
import { ActionIcon, perform, USER_ACTIONS } from "../actions";
import { WorkedTodayCounter } from "../day/pieces";
import type { ViewProps } from "../../common/viewProps";
import type { Star, Status, Today } from "../../bridge/records";
import { checkedSortSheet, type SortSheet } from "../pages/sortSheet";
import {
  closingLine,
  newsRoom,
  relevantStar,
  starFinal,
  starHeadline,
  starLink,
  starNews,
  syncLine,
  timesheetLine,
  type NewsKind,
} from "./dayDone";

/**
 * The last readable `timesheet` answer. Asked when the view is drawn and
 * whenever the sent state changes; a failure keeps the answer before, and an
 * answer overtaken by a newer call, or arriving after the view is gone, is dropped.
 */
export function useTimesheet(lastSentMs: number | null, allSent: boolean): SortSheet | null {
  const [sheet, setSheet] = useState<SortSheet | null>(null);
  const latest = useRef(0);
  useEffect(() => {
    const call = ++latest.current;
    bridge.timesheet().then(
      (value) => {
        if (call !== latest.current) return;
        const checked = checkedSortSheet(value);
        if (checked) setSheet(checked);
      },
      () => {},
    );
  }, [lastSentMs, allSent]);
  useEffect(
    () => () => {
      latest.current = -1;
    },
    [],
  );
  return sheet;
}

/** Rises and fades in after `delayS`, as the star's news comes in; nothing with reduced motion. */
function RiseIn({ delayS, children, className = "", polite = false }: { delayS: number; children: ReactNode; className?: string; polite?: boolean }) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element || typeof element.animate !== "function") return;
    if (window.matchMedia?.("(prefers-reduced-motion: reduce)").matches) return;
    element.animate(
      [
        { opacity: 0, transform: "translateY(6px)" },
        { opacity: 1, transform: "none" },
      ],
      { duration: 400, delay: delayS * 1000, easing: "ease-out", fill: "backwards" },
    );
  }, [delayS]);
  return (
    <div ref={ref} className={className} {...(polite ? { "aria-live": "polite" as const } : {})}>
      {children}
    </div>
  );
}

function Heading() {
  return (
    <h1 className="font-heading text-2xl font-semibold">
      Day <Highlight color="lime">done</Highlight>
    </h1>
  );
}

const NEWS_ICON: Record<NewsKind, { icon: ReactNode; look: string }> = {
  sticker: { icon: <Sticker className="size-3.5" aria-hidden />, look: "bg-sky text-ink" },
  tolva: { icon: <Heart className="size-3.5" aria-hidden />, look: "bg-bubblegum text-ink" },
  sky: { icon: <span className="size-1.5 rounded-full bg-white" aria-hidden />, look: "bg-ink text-white" },
};

function StarCard({
  star,
  status,
  today,
  seconds,
  noticeShown,
  syncShown,
  compact,
  open,
}: {
  star: Star;
  status: Status;
  today: Today | null;
  seconds: number;
  noticeShown: boolean;
  syncShown: boolean;
  compact: boolean;
  open: (page: string) => void;
}) {
  const final = starFinal(status, today);
  const userId = status.account?.user.id ?? "";
  // Asked once the star is complete and final, which may be on arrival or
  // only when the sync covers the day; the seen mark is stored by the first
  // answer, so the star assembles once a day.
  const finished = final && star.complete;
  const [assemble, setAssemble] = useState(() => assembleOnce(userId, star.date, finished));
  const asked = useRef(finished);
  useLayoutEffect(() => {
    if (!finished || asked.current) return;
    asked.current = true;
    if (assembleOnce(userId, star.date, true)) setAssemble(true);
  }, [finished, userId, star.date]);
  const news = final ? starNews(star).slice(0, newsRoom(noticeShown, syncShown)) : [];
  const closing = closingLine(star, final, status.sync);
  const step = assemble ? 1 : 0.08;
  return (
    <div className="flex flex-col gap-3">
      <Heading />
      <div className="flex items-center gap-4">
        <StarDrawing pieces={piecesOf(star.pieces)} assemble={assemble} labelled size={compact ? 64 : 80} />
        <div className="flex flex-col gap-1">
          <RiseIn key={final ? "final" : "counting"} delayS={0} polite>
            <p className="font-heading text-lg font-semibold">{starHeadline(star, final, status.sync.problem)}</p>
          </RiseIn>
          <RiseIn delayS={assemble ? step : 0} className={assemble ? "" : "contents"}>
            <LinkButton onClick={() => open("today")}>{starLink(star, seconds)}</LinkButton>
          </RiseIn>
        </div>
      </div>
      {news.length > 0 && (
        <ul className="flex flex-col gap-2 border-t border-neutral-200 pt-3 dark:border-neutral-800">
          {news.map((line, i) => (
            <li key={line.kind}>
              <RiseIn delayS={step * (i + 1)} className="flex items-center gap-2 text-sm">
                <span className={`flex size-6 shrink-0 items-center justify-center rounded-full ${NEWS_ICON[line.kind].look}`}>
                  {NEWS_ICON[line.kind].icon}
                </span>
                <span>{line.text}</span>
              </RiseIn>
            </li>
          ))}
        </ul>
      )}
      {closing && (
        <RiseIn key={final ? "final" : "counting"} delayS={step * (news.length + 1)}>
          <p className={`text-sm ${final ? "" : "text-neutral-500 dark:text-neutral-400"}`}>{closing}</p>
        </RiseIn>
      )}
    </div>
  );
}

function SummaryCard({ status, today, open }: { status: Status; today: Today | null; open: (page: string) => void }) {
  return (
    <div className="flex flex-col gap-3">
      <Heading />
      <WorkedTodayCounter neverWaiting />
      <LinkButton className="self-start" onClick={() => open("today")}>
        worked today
      </LinkButton>
      <TodayTimeline status={status} today={today} labels="ends" />
    </div>
  );
}

export function DayDone(props: ViewProps) {
  const { status, today, run, error, open } = props;
  const { startWork } = USER_ACTIONS;
  const { seconds } = useCounter();
  const star = relevantStar(status);
  const notice = noticeFor(status, error, true);
  const sync = syncLine(status, (ms) => clockText(ms, status.timeZone));
  const sheet = timesheetLine(useTimesheet(status.sync.lastSentMs, status.sync.allSent));
  const SyncIcon = sync?.kind === "sent" ? CloudCheck : CloudUpload;

  return (
    <BaseLayout
      notice={notice && <NoticeLine notice={notice} open={open} />}
      actions={
        <PrimaryButton
          outline
          autoFocusMark
          onClick={perform(startWork, props)}
        >
          <ActionIcon action={startWork} />
          {startWork.label}
        </PrimaryButton>
      }
      link={
        star ? (
          <LinkButton website onClick={run(() => bridge.openDashboard("tolva"))}>
            See your stars
          </LinkButton>
        ) : (
          <LinkButton website onClick={run(() => bridge.openDashboard("timesheet"))}>
            Review my week
          </LinkButton>
        )
      }
    >
      <div className="flex flex-col gap-4">
        {star ? (
          <StarCard
            star={star}
            status={status}
            today={today}
            seconds={seconds}
            noticeShown={notice !== null}
            syncShown={sync !== null}
            compact={notice !== null || sheet !== null}
            open={open}
          />
        ) : (
          <SummaryCard status={status} today={today} open={open} />
        )}
        <div className="flex min-h-5 flex-col gap-1 text-[13px] text-neutral-500 dark:text-neutral-400">
          <p className="flex min-h-5 items-start gap-1.5" role="status">
            {sync && (
              <>
                <SyncIcon className="mt-0.5 size-3.5 shrink-0" aria-hidden />
                <span>
                  {sync.text}
                  {sync.kind === "waiting" && sync.tryNow && <TryNow />}
                </span>
              </>
            )}
          </p>
          {sheet && (
            <p className="flex items-start gap-1.5">
              <span>{sheet.text}</span>
              <button
                type="button"
                onClick={() => open("sort-today")}
                className="ml-1 font-medium text-neutral-700 underline-offset-2 hover:underline dark:text-neutral-200"
              >
                {sheet.action}
              </button>
            </p>
          )}
        </div>
      </div>
    </BaseLayout>
  );
}
