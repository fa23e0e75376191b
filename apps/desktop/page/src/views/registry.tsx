// Which component draws each screen. One line per screen: replace a
// placeholder by pointing its line at the real screen and adding its import
// in the matching block below.
import type { ComponentType } from "react";
import type { ScreenName, ViewProps } from "../shell/viewProps";
import * as placeholder from "./placeholders";

// Imports: sign-in, consent, sign-out, day views, paused, interrupts.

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

export const screens: Record<ScreenName, ComponentType<ViewProps>> = {
  // Sign-in, consent, sign-out, day views, paused, interrupts.
  "sign-in": placeholder.SignIn,
  consent: placeholder.Consent,
  "sign-out": placeholder.SignOut,
  "not-started": placeholder.NotStarted,
  working: placeholder.Working,
  "on-break": placeholder.OnBreak,
  "in-meeting": placeholder.InMeeting,
  "auto-ended": placeholder.AutoEnded,
  paused: placeholder.Paused,
  question: placeholder.Question,
  prompt: placeholder.PromptView,
  answered: placeholder.Answered,
  seat: placeholder.Seat,
  "close-hint": placeholder.CloseHint,
  updating: placeholder.Updating,

  // Day-done and the pages.
  "day-done": DayDone,
  break: BreakPage,
  meeting: MeetingPage,
  "working-on": WorkingOnPage,
  "sort-today": SortTodayPage,
  today: TodayPage,
  recorded: placeholder.Recorded,
  preferences: PreferencesPage,
  "this-mac": ThisMacPage,
  updates: UpdatesPage,
  "whats-new": WhatsNewPage,
};

// The quick-note window's root.
export const NoteWindow: ComponentType = placeholder.NoteWindow;
