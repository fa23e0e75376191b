// Stand-ins for screens not drawn yet: each names itself and offers the way
// back, so every view of the order can be reached and tested.
import type { ComponentType } from "react";
import { WindowFrame } from "../frame/WindowFrame";
import type { ViewProps } from "../shell/viewProps";

// The sign-in and consent screens draw their own window frame.
function placeholder(title: string, framed = false): ComponentType<ViewProps> {
  function Placeholder({ close }: ViewProps) {
    const body = (
      <div className="flex flex-col gap-3 pt-6">
        <h1 className="font-heading text-2xl font-semibold">{title}</h1>
        <button type="button" className="self-start text-sm text-neutral-500 underline" onClick={close}>
          Back
        </button>
      </div>
    );
    return framed ? <WindowFrame>{body}</WindowFrame> : body;
  }
  Placeholder.displayName = `Placeholder(${title})`;
  return Placeholder;
}

export const SignIn = placeholder("Sign in", true);
export const Consent = placeholder("Privacy notice", true);
export const SignOut = placeholder("Sign out");
export const NotStarted = placeholder("Not started");
export const Working = placeholder("Working");
export const OnBreak = placeholder("On a break");
export const InMeeting = placeholder("In a meeting");
export const AutoEnded = placeholder("Work ended");
export const Paused = placeholder("Paused");
export const Question = placeholder("Were you working?");
export const PromptView = placeholder("Reminder");
export const Answered = placeholder("Answer");
export const Seat = placeholder("AI seat");
export const CloseHint = placeholder("Still here");
export const Updating = placeholder("Updating");
export const DayDone = placeholder("Day done");
export const BreakPage = placeholder("Take a break");
export const MeetingPage = placeholder("Meeting");
export const WorkingOn = placeholder("Working on");
export const SortToday = placeholder("Sort today");
export const TodayPage = placeholder("Today");
export const Recorded = placeholder("Recorded");
export const Preferences = placeholder("Preferences");
export const ThisMac = placeholder("This Mac");
export const UpdatesPage = placeholder("Updates");
export const WhatsNew = placeholder("What's new");

export function NoteWindow() {
  return <h1 className="font-heading text-xl font-semibold">Quick note</h1>;
}
