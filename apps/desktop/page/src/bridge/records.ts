// The records the application sends to the page and takes from it, as JSON.
// Optional values arrive as null, never missing, unless marked "?".

import type { System } from "./platform";

export type Phase = "not_working" | "working" | "on_break" | "in_meeting";

export type Prompt =
  | "start_work"
  | "lunch"
  | "end_of_day"
  | "break_ending"
  | "break_over"
  | "back_from_break"
  | "meeting_over";

export type UnusualReason = "program_input" | "machine_input" | "pointer_only" | "single_keys";

export type ProjectColor = "indigo" | "blue" | "teal" | "green" | "amber" | "orange" | "rose" | "violet";

/** The error a refused command rejects with. */
export interface CommandError {
  message: string;
  code: string | null;
}

export interface Account {
  user: { id: string; name: string; role: string };
  team: { name: string } | null;
  approver: string;
  needsConsent: boolean;
}

export interface Project {
  id: string;
  name: string;
  /** Left out when the project has none. */
  space?: string | null;
  client: string | null;
  color: ProjectColor | null;
  /** Left out when false. */
  readOnly?: boolean;
}

export interface Task {
  id: string;
  projectId: string;
  title: string;
  number: number;
  parentNumber: number | null;
}

export interface RequestView {
  id: string;
  kind: "extra_break" | "meeting";
  status: "pending" | "approved" | "declined";
  source: string;
  used: boolean;
  note: string | null;
  startedMs: number | null;
  endedMs: number | null;
}

/** On GNOME, what stands between the person and Quorvane's Shell extension, which screenshots need. */
export type GnomeExtension = "install" | "nextLogin" | "extensionsOff" | "versionUnknown" | "versionOld" | "failed";

export interface Permissions {
  inputMonitoring: boolean;
  accessibility: boolean;
  screenRecording: boolean;
  /** Null elsewhere than GNOME, and once the extension answers. */
  gnomeExtension: GnomeExtension | null;
}

export type PermissionKind = Exclude<keyof Permissions, "gnomeExtension">;

/** Due screenshots not taken: how many for each cause since the program started, and what to tell the person once none were taken for a while. */
export interface ScreenshotSkips {
  counts: Record<string, number>;
  stopped: string | null;
}

export interface SyncView {
  problem: string | null;
  problemKind: string | null;
  offlineSinceMs: number | null;
  oldestWaitingMs: number | null;
  lastSentMs: number | null;
  lastSyncedMs: number | null;
  waitingMinutes: number;
  waitingNotes: number;
  allSent: boolean;
  back: { fromMs: number | null; toMs: number; kind: string } | null;
}

export interface Star {
  date: string;
  pieces: number;
  earned: number;
  complete: boolean;
  streak: number;
  line: string;
  stickers: string[];
  tolva: { latest: { from: string; reason: string }[]; count: number };
  sky: { stars: number; goal: number } | null;
  expected: boolean;
  worked: boolean;
  endFinishes: boolean;
}

export type HotKeyReach = "everywhere" | "desktop" | "xWindows" | "none";

/** The application's state as the page sees it: the "status" event and command. */
export interface Status {
  account: Account | null;
  phase: Phase;
  nowMs: number;
  /** What the tracker sees now, by its state's name; null when it sees nothing. */
  current: string | null;
  /** The service's origin the program talks to. */
  server: string;
  timeZone: string;
  country: string | null;
  clock24: boolean;
  deviceName: string;
  /** The system the program runs on: "macos", "windows" or "linux". */
  system: System;
  version: string;
  workedSeconds: number;
  pauseCountsFromMs: number | null;
  sessionStartedMs: number | null;
  breakStartedMs: number | null;
  breakEndsMs: number | null;
  breakIsLunch: boolean;
  extraBreak: boolean;
  freeBreakLeftMs: number;
  meetingStartedMs: number | null;
  meetingEndsMs: number | null;
  meetingNote: string | null;
  meetingNotes: string[];
  meetingAutoMinutes: number;
  closeHint: "note" | "ask" | null;
  update: { version: string; installing: boolean } | null;
  download: { version: string; percent: number | null; failed: boolean; problem?: string | null } | null;
  whatsNew: { version: string; notes: string; seen: boolean } | null;
  question: { fromMs: number; toMs: number } | null;
  prompt: Prompt | null;
  promptAskedBefore: boolean;
  answered: { id: string; status: string; note: string | null } | null;
  requests: RequestView[];
  seatQuestion: string | null;
  aiSeats: { toolId: string; answer: "company_seat" | "own_plan" | "company_api_key" | null }[];
  autoEnded: { endedMs: number; cause: "inactive" | "shutdown" | "closed" | "logged_out" | "stopped"; idleMinutes: number } | null;
  signedOut: { dayEndedMs: number | null } | null;
  lastEmail: string | null;
  sync: SyncView;
  ownerPlan: { text: string; action: string; page: string } | null;
  projectNote: string | null;
  projectRequired: boolean;
  lastProject: string | null;
  projects: Project[];
  currentProject: Project | null;
  currentTask: { id: string; projectId: string; number: number; title: string } | null;
  tasks: Task[];
  permissions: Permissions | null;
  unusualChecks: boolean;
  aiTokenReading: boolean;
  webWaitOn: boolean;
  machineWaitOn: boolean;
  unusual: UnusualReason | null;
  unusualSinceMs: number | null;
  agent: string | null;
  agentWorkMinutes: number;
  screenshotsPerHour: number;
  screenshotSkips: ScreenshotSkips;
  schedule: { reminders: boolean; startMs: number; lunchMs: number | null; endMs: number } | null;
  tolva: Star | null;
  shortcuts: boolean;
  /** Where the hot keys are heard: in any app, through the desktop's own shortcuts, only while an X11 app is in front, or nowhere. */
  hotKeys: HotKeyReach;
  noteKey: boolean;
  noteKeyTypes: boolean;
  crashReports: boolean;
  taskToasts: boolean;
}

/** The day summary; durations in whole minutes. */
export interface Today {
  unreadable: boolean;
  stretches: { fromMs: number; toMs: number; group: "worked" | "break" | "away"; projectId: string | null }[];
  agents: { fromMs: number; toMs: number; mode: "wait" | "added" | "beside"; remote: boolean }[];
  active: number;
  meeting: number;
  /** The worked seconds the minutes above come from, unrounded. */
  workedSeconds: number;
  onBreak: number;
  idle: number;
  inactive: number;
  addedWorked?: number;
  addedBreaks?: number;
  appMinutes: number;
  siteMinutes: number;
  screenshots: number;
  focus: { fromMs: number; toMs: number } | null;
  meetings: number;
  picked: { projectId: string | null; minutes: number }[];
  tokens: { name: string; tokens: number }[];
  agentWork: number;
  agentBeside: number;
  agentWaited: number;
  agentRemote: number;
  firstRemoteMs: number | null;
}

export interface Draft {
  body: string;
  post: boolean;
  savedMs: number;
  projectId: string | null;
  taskId: string | null;
}

export interface NoteInput {
  body: string;
  projectId: string | null;
  taskId: string | null;
  post: boolean;
  /** Each picture's bytes in Base64 without a data-URL prefix. */
  pictures: { name: string; data: string }[];
}

export interface NoteSetup {
  /** null: the user was never asked. */
  key: boolean | null;
  keyTypes: boolean;
  draft: Draft | null;
}

export interface SignInResult {
  codeNeeded: boolean;
}

/** A row of the sort-today page that the user files under a project. */
export interface SortItem {
  kind: string;
  name: string;
}
