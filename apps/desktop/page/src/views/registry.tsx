// Which component draws each screen. One line per screen, with its import in
// the matching block below.
import type { ComponentType } from "react";
import type { ScreenName, ViewProps } from "../common/viewProps";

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
import { DayDone } from "./daydone/DayDone";
import { PreferencesPage } from "./pages/PreferencesPage";
import { ThisMacPage } from "./pages/ThisMacPage";
import { UpdatesPage } from "./pages/UpdatesPage";
import { WhatsNewPage } from "./pages/WhatsNewPage";
import { SortTodayPage } from "./pages/SortTodayPage";
import { TodayPage } from "./pages/TodayPage";
import { BreakPage } from "./pages/BreakPage";
import { MeetingPage } from "./pages/MeetingPage";
import { WorkingOnPage } from "./pages/WorkingOnPage";
import { RecordedPage } from "./pages/RecordedPage";
import { NoteRoot } from "../note/NoteRoot";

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
  "day-done": DayDone,
  break: BreakPage,
  meeting: MeetingPage,
  "working-on": WorkingOnPage,
  "sort-today": SortTodayPage,
  today: TodayPage,
  recorded: RecordedPage,
  preferences: PreferencesPage,
  "this-mac": ThisMacPage,
  updates: UpdatesPage,
  "whats-new": WhatsNewPage,
};

// The quick-note window's root.
export const NoteWindow: ComponentType = NoteRoot;
