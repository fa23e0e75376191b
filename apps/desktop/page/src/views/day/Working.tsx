// The working day: the live counter, why time may not count, the agent at
// work, the timeline, and the way to a break, a meeting or the day's end.
import { Bot, ChevronRight, Pause, Smartphone } from "lucide-react";
import { ActionGrid, BaseLayout, Caption, LinkButton, PrimaryButton } from "../../frame";
import { StarDrawing, TodayTimeline, piecesOf, piecesSentence, starRelevant, todaysStar } from "../../day";
import { NoticeLine, noticeFor, useCounterWaiting, useNow, type ViewProps } from "../../common";
import type { Status, Today } from "../../bridge/records";
import { ActionIcon, perform, USER_ACTIONS } from "../actions";
import { agentLine, agentRunStart, reasonTexts } from "../texts";
import { WorkedTodayCounter } from "./pieces";

function PausedChip({ status, open }: { status: Status; open: (page: string) => void }) {
  const waiting = useCounterWaiting();
  if (!waiting) return null;
  const reason = reasonTexts(status.unusual);
  // One line inside the card, also with the longest reason; were it ever
  // too long, its end is cut rather than wrapped.
  return (
    <button
      type="button"
      onClick={() => open("paused")}
      className="inline-flex max-w-full items-center gap-1 whitespace-nowrap rounded-full bg-neutral-100 px-2.5 py-1 text-[13px] text-neutral-700 hover:bg-neutral-200 dark:bg-neutral-900 dark:text-neutral-300"
    >
      <Pause className="size-3 shrink-0" aria-hidden />
      <span className="min-w-0 truncate">Paused: {reason ? reason.chip : "inactive time doesn't count"}</span>
      <ChevronRight className="size-3 shrink-0" aria-hidden />
    </button>
  );
}

function AgentLine({ status, today, agent }: { status: Status; today: Today | null; agent: string }) {
  const now = useNow();
  const run = agentRunStart(today);
  return (
    <div className="flex flex-col items-start gap-1">
      <div className="flex flex-wrap items-center gap-2">
        <p className="inline-flex items-center gap-1.5 text-sm">
          <Bot className="size-4" aria-hidden />
          {agentLine(agent, now, today)}
        </p>
        {run?.remote && (
          <span className="inline-flex items-center gap-1 rounded-full bg-neutral-100 px-2 py-0.5 text-xs dark:bg-neutral-900">
            <Smartphone className="size-3.5" aria-hidden />
            On your request from your phone
          </span>
        )}
      </div>
      {status.agentWorkMinutes > 0 && (
        <Caption>While you're away it counts as work, up to {status.agentWorkMinutes} min.</Caption>
      )}
    </div>
  );
}

function StarLine({ earned, pieces, line }: { earned: number; pieces: number; line: string }) {
  const flags = piecesOf(pieces);
  return (
    <p className="flex items-center gap-2 text-sm">
      <StarDrawing pieces={flags} size={20} />
      <span className="sr-only">Your star: {piecesSentence(flags)}</span>
      <span>
        {earned} of 5. {line}
      </span>
    </p>
  );
}

export function Working(props: ViewProps) {
  const { status, today, error, open } = props;
  const { endWork, takeBreak, startMeeting } = USER_ACTIONS;
  const notice = noticeFor(status, error);
  const star = todaysStar(status);
  const showStar = notice === null && star !== null && starRelevant(star);
  return (
    <BaseLayout
      notice={
        showStar ? <StarLine earned={star.earned} pieces={star.pieces} line={star.line} /> : <NoticeLine notice={notice} open={open} />
      }
      actions={
        <ActionGrid pair>
          <PrimaryButton autoFocusMark onClick={perform(endWork, props)}>
            <ActionIcon action={endWork} />
            {endWork.label}
          </PrimaryButton>
          <PrimaryButton outline onClick={perform(takeBreak, props)}>
            <ActionIcon action={takeBreak} />
            {takeBreak.label}
          </PrimaryButton>
        </ActionGrid>
      }
      link={<LinkButton onClick={perform(startMeeting, props)}>{startMeeting.label}</LinkButton>}
    >
      <div className="flex flex-col items-start gap-3 rounded-2xl border border-neutral-200 p-4 dark:border-neutral-800">
        <WorkedTodayCounter />
        <LinkButton onClick={() => open("today")}>worked today</LinkButton>
        {status.agent === null ? <PausedChip status={status} open={open} /> : <AgentLine status={status} today={today} agent={status.agent} />}
        <TodayTimeline status={status} today={today} className="w-full" />
      </div>
    </BaseLayout>
  );
}
