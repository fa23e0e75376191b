// The reminders: each prompt with its hero, title, line, button and link;
// every answer is one answer_prompt.
import { Utensils, type LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import { bridge } from "../../bridge/bridge";
import type { Prompt, Status } from "../../bridge/records";
import { clockText } from "../../bridge/time";
import { todaysStar } from "../../day";
import { Caption, HeroBadge, HeroLayout, LinkButton, PrimaryButton } from "../../frame";
import { useNow, type ViewProps } from "../../common";
import { ActionIcon, USER_ACTIONS } from "../actions";
import { StartWorkReminder } from "../day/NotStarted";
import { BreakPanel, BreakTimer, CircularTimer, WorkedTodayCounter } from "../day/pieces";
import { endOfDayLine, freeBreakUsedUp } from "../texts";

interface PromptParts {
  hero: ReactNode;
  title: string;
  line?: string;
  /** Under the line: an attention caption. */
  extra?: ReactNode;
  button: { label: string; icon?: ReactNode; choice: string; then?: () => void };
  link: { label: string; choice: string };
}

const icon = (Icon: LucideIcon) => <Icon className="size-4" aria-hidden />;
const { backToWork, endWork } = USER_ACTIONS;
const BACK = (choice = "back") => ({ label: backToWork.label, icon: <ActionIcon action={backToWork} />, choice });

function partsOf(prompt: Prompt, status: Status, now: number, open: (page: string) => void): PromptParts | null {
  const zone = status.timeZone;
  switch (prompt) {
    case "lunch": {
      const free = Math.floor(status.freeBreakLeftMs / 60_000);
      if (free > 0) {
        const until = clockText(now + free * 60_000, zone);
        return {
          hero: (
            <CircularTimer tone="break" fraction={1} centre={`${free} min`} sub={`until ${until}`} label={`Lunch of ${free} minutes, until ${until}`} />
          ),
          title: "Time for lunch",
          button: { label: "Take lunch", icon: icon(Utensils), choice: "take" },
          link: status.promptAskedBefore ? { label: "Not today", choice: "skip" } : { label: "In 15 min", choice: "later" },
        };
      }
      return {
        hero: <HeroBadge icon={Utensils} color="tangerine" />,
        title: "Time for lunch",
        line: "Your free break time is used up today.",
        button: { label: "Ask for a break", choice: "skip", then: () => open("break") },
        link: { label: "Not today", choice: "skip" },
      };
    }
    case "end_of_day": {
      const star = todaysStar(status);
      return {
        hero: (
          <div className="flex flex-col items-start gap-1">
            <WorkedTodayCounter />
            <Caption>worked today</Caption>
          </div>
        ),
        title: "Time to wrap up?",
        line: endOfDayLine(status.schedule ? clockText(status.schedule.endMs, zone) : null, star?.endFinishes === true) ?? undefined,
        button: { label: endWork.label, icon: <ActionIcon action={endWork} />, choice: "end" },
        link: status.promptAskedBefore
          ? { label: "Don't ask again today", choice: "skip" }
          : { label: "I'm still working", choice: "later" },
      };
    }
    case "break_ending":
      return {
        hero: <BreakTimer status={status} />,
        title: status.breakIsLunch ? "Lunch ends in 2 min" : "Your break ends in 2 min",
        button: BACK(),
        link: { label: "OK", choice: "ok" },
      };
    case "break_over": {
      const end = clockText(status.breakEndsMs ?? now, zone);
      const what = status.breakIsLunch ? "Lunch" : "Your break";
      return {
        hero: <CircularTimer tone="break" fraction={0} centre="0:00" sub={`ended ${end}`} label={`${what} ended at ${end}`} />,
        title: status.breakIsLunch ? "Lunch is over" : "Your break is over",
        extra: freeBreakUsedUp(status) ? <Caption attention>Extra minutes now show as Break overrun.</Caption> : undefined,
        button: BACK(),
        link: { label: "5 more min", choice: "more" },
      };
    }
    case "back_from_break":
      return {
        hero: <BreakPanel status={status} extras={false} />,
        title: "Welcome back",
        button: BACK(),
        link: { label: "Still on my break", choice: "stay" },
      };
    case "meeting_over": {
      const end = clockText(status.meetingEndsMs ?? now, zone);
      return {
        hero: <CircularTimer tone="work" fraction={0} centre="0:00" sub={`until ${end}`} label={`The meeting was planned until ${end}`} />,
        title: "Is the meeting over?",
        line: status.meetingNote ? `“${status.meetingNote}”` : undefined,
        button: BACK(),
        link: { label: "15 more min", choice: "more" },
      };
    }
    default:
      return null;
  }
}

export function PromptView(props: ViewProps) {
  const { status, error, run, open } = props;
  const now = useNow();
  const prompt = status.prompt;
  if (prompt === "start_work") return <StartWorkReminder {...props} />;
  const parts = prompt === null ? null : partsOf(prompt, status, now, open);
  if (prompt === null || parts === null) return null;
  const { button, link } = parts;
  return (
    <HeroLayout
      hero={parts.hero}
      title={parts.title}
      line={parts.line}
      error={error}
      actions={
        <PrimaryButton autoFocusMark onClick={run(() => bridge.answerPrompt(prompt, button.choice), button.then)}>
          {button.icon}
          {button.label}
        </PrimaryButton>
      }
      link={<LinkButton onClick={run(() => bridge.answerPrompt(prompt, link.choice))}>{link.label}</LinkButton>}
    >
      {parts.extra}
    </HeroLayout>
  );
}
