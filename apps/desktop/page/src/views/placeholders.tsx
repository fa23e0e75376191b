// Stand-ins for screens not drawn yet. Each sits in the layout its screen
// uses and offers the way on, so every view of the order can be reached.
import { useState, type ComponentType } from "react";
import { CircleHelp, Clock, LogIn, NotebookPen } from "lucide-react";
import { bridge } from "../bridge/bridge";
import { BaseLayout, HeroBadge, HeroLayout, InterruptLayout, PageLayout, PrimaryButton, TextField, WindowFrame } from "../frame";
import { StarDrawing, TodayTimeline, piecesOf, todaysStar } from "../day";
import { useCounter } from "../shell/counter";
import { NoticeLine } from "../shell/NoticeLine";
import { noticeFor } from "../shell/notice";
import type { ViewProps } from "../shell/viewProps";

export { NoteRoot as NoteWindow } from "../note/NoteRoot";

function base(title: string, main?: { label: string; act: (props: ViewProps) => () => void }): ComponentType<ViewProps> {
  function Placeholder(props: ViewProps) {
    return (
      <BaseLayout
        notice={<NoticeLine notice={noticeFor(props.status, props.error)} open={props.open} />}
        actions={
          main && (
            <PrimaryButton autoFocusMark onClick={main.act(props)}>
              {main.label}
            </PrimaryButton>
          )
        }
      >
        <h1 className="font-heading text-2xl font-semibold">{title}</h1>
      </BaseLayout>
    );
  }
  Placeholder.displayName = `Placeholder(${title})`;
  return Placeholder;
}

function interrupt(title: string): ComponentType<ViewProps> {
  function Placeholder({ error }: ViewProps) {
    return <HeroLayout hero={<HeroBadge icon={CircleHelp} color="sky" />} title={title} error={error} />;
  }
  Placeholder.displayName = `Placeholder(${title})`;
  return Placeholder;
}

function page(title: string, field = false): ComponentType<ViewProps> {
  function Placeholder({ close, setTyping }: ViewProps) {
    const [text, setText] = useState("");
    return (
      <PageLayout title={title} icon={NotebookPen} onBack={close}>
        {field && (
          <TextField
            label="What is it?"
            value={text}
            onChange={(value) => {
              setText(value);
              setTyping(value.trim() !== "");
            }}
          />
        )}
      </PageLayout>
    );
  }
  Placeholder.displayName = `Placeholder(${title})`;
  return Placeholder;
}

// The sign-in and consent screens draw their own window frame.
function framed(title: string): ComponentType<ViewProps> {
  function Placeholder() {
    return (
      <WindowFrame>
        <HeroLayout hero={<HeroBadge icon={LogIn} />} title={title} />
      </WindowFrame>
    );
  }
  Placeholder.displayName = `Placeholder(${title})`;
  return Placeholder;
}

export const SignIn = framed("Sign in");
export const Consent = framed("Privacy notice");
export const SignOut = page("Sign out");
export const NotStarted = base("Not started", {
  label: "Start Work",
  act: ({ run, status }) => run(() => bridge.startWork(status.lastProject)),
});
const pad = (n: number) => String(n).padStart(2, "0");

export function Working(props: ViewProps) {
  const { seconds, waiting } = useCounter();
  const star = todaysStar(props.status);
  return (
    <BaseLayout notice={<NoticeLine notice={noticeFor(props.status, props.error)} open={props.open} />}>
      <div className="flex flex-col gap-5">
        <p className={`font-heading text-5xl font-semibold tabular-nums ${waiting ? "opacity-50" : ""}`}>
          {Math.floor(seconds / 3600)}:{pad(Math.floor(seconds / 60) % 60)}:{pad(seconds % 60)}
        </p>
        <TodayTimeline status={props.status} today={props.today} />
        {star && <StarDrawing pieces={piecesOf(star.pieces)} labelled size={64} />}
      </div>
    </BaseLayout>
  );
}
export const OnBreak = base("On a break");
export const InMeeting = base("In a meeting");
export function AutoEnded({ run }: ViewProps) {
  return (
    <InterruptLayout actions={<PrimaryButton onClick={run(() => bridge.dismissAutoEnd())}>Not now</PrimaryButton>}>
      <HeroBadge icon={Clock} color="tangerine" />
      <h1 className="mt-4 font-heading text-2xl font-semibold">Work ended</h1>
    </InterruptLayout>
  );
}
export const Paused = page("Paused");
export const Question = interrupt("Were you working?");
export const PromptView = interrupt("Reminder");
export const Answered = interrupt("Answer");
export const Seat = interrupt("AI seat");
export const CloseHint = interrupt("Still here");
export const Updating = interrupt("Updating");
export const DayDone = base("Day done");
export const BreakPage = page("Take a break", true);
export const MeetingPage = page("Meeting", true);
export const WorkingOn = page("Working on");
export const SortToday = page("Sort today");
export const TodayPage = page("Today");
export const Recorded = page("Recorded");
export const Preferences = page("Preferences");
export const ThisMac = page("This Mac");
export const UpdatesPage = page("Updates");
export const WhatsNew = page("What's new");

