// Which component draws each screen. One line per screen: replace a
// placeholder by pointing its line at the real screen and adding its import
// in the matching block below.
import type { ComponentType } from "react";
import type { ScreenName, ViewProps } from "../shell/viewProps";
import * as placeholder from "./placeholders";

// Imports: sign-in, consent, sign-out, day views, paused, interrupts.
import { SignIn } from "./account/SignIn";
import { Consent } from "./account/Consent";
import { SignOut } from "./account/SignOut";
import { NotStarted } from "./day/NotStarted";
import { Working } from "./day/Working";
import { OnBreak } from "./day/OnBreak";
import { InMeeting } from "./day/InMeeting";
import { AutoEnded } from "./day/AutoEnded";
import { Paused } from "./day/Paused";
import { Question } from "./interrupts/Question";
import { PromptView } from "./interrupts/PromptView";
import { Answered, CloseHint, Updating } from "./interrupts/simple";
import { Seat } from "./interrupts/Seat";

// Imports: day-done, pages, note window.

export const screens: Record<ScreenName, ComponentType<ViewProps>> = {
  // Sign-in, consent, sign-out, day views, paused, interrupts.
  "sign-in": SignIn,
  consent: Consent,
  "sign-out": SignOut,
  "not-started": NotStarted,
  working: Working,
  "on-break": OnBreak,
  "in-meeting": InMeeting,
  "auto-ended": AutoEnded,
  paused: Paused,
  question: Question,
  prompt: PromptView,
  answered: Answered,
  seat: Seat,
  "close-hint": CloseHint,
  updating: Updating,

  // Day-done and the pages.
  "day-done": placeholder.DayDone,
  break: placeholder.BreakPage,
  meeting: placeholder.MeetingPage,
  "working-on": placeholder.WorkingOn,
  "sort-today": placeholder.SortToday,
  today: placeholder.TodayPage,
  recorded: placeholder.Recorded,
  preferences: placeholder.Preferences,
  "this-mac": placeholder.ThisMac,
  updates: placeholder.UpdatesPage,
  "whats-new": placeholder.WhatsNew,
};

// The quick-note window's root.
export const NoteWindow: ComponentType = placeholder.NoteWindow;
