// A meeting: its timer when it has a planned end, else the time since it began.
import { clockText } from "../../bridge/time";
import { BaseLayout, Caption, LinkButton, PrimaryButton } from "../../frame";
import { NoticeLine, noticeFor, useNow, type ViewProps } from "../../common";
import { minutesLeft, minuteWord, timerText } from "../texts";
import { ActionIcon, perform, USER_ACTIONS } from "../actions";
import { BigCounter, CircularTimer } from "./pieces";

export function InMeeting(props: ViewProps) {
  const { status, error, open } = props;
  const { endMeeting, endWork } = USER_ACTIONS;
  const now = useNow();
  const title = status.meetingNote || "Meeting";
  const end = status.meetingEndsMs;
  let content;
  if (end !== null) {
    const left = end - now;
    const total = status.meetingStartedMs === null ? 0 : end - status.meetingStartedMs;
    const clock = clockText(end, status.timeZone);
    const n = minutesLeft(left);
    content = (
      <div className="flex flex-col items-start gap-3">
        <CircularTimer
          tone="work"
          fraction={total === 0 ? 0 : left / total}
          centre={timerText(left)}
          sub={`until ${clock}`}
          label={`${n} ${minuteWord(n)} of the meeting left, until ${clock}`}
        />
        <h1 className="w-full truncate font-heading text-2xl font-semibold">{title}</h1>
      </div>
    );
  } else {
    const since = status.meetingStartedMs === null ? 0 : Math.max(0, now - status.meetingStartedMs);
    content = (
      <div className="flex flex-col items-start gap-1">
        <h1 className="w-full truncate font-heading text-2xl font-semibold">{title}</h1>
        <BigCounter ms={since} label="in this meeting" />
        <Caption>in this meeting</Caption>
      </div>
    );
  }
  return (
    <BaseLayout
      notice={<NoticeLine notice={noticeFor(status, error)} open={open} />}
      actions={
        <PrimaryButton autoFocusMark onClick={perform(endMeeting, props)}>
          <ActionIcon action={endMeeting} />
          {endMeeting.label}
        </PrimaryButton>
      }
      link={<LinkButton onClick={perform(endWork, props)}>{endWork.label}</LinkButton>}
    >
      <div className="rounded-2xl border border-neutral-200 p-4 dark:border-neutral-800">{content}</div>
    </BaseLayout>
  );
}
