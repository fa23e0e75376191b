// What every screen of the main window receives from the app, and the
// names of the pages and views the app chooses between.
import type { Status, Today } from "../bridge/records";

/** The pages a screen, the tray or a menu may open, by their "open-page" names. */
export type PageName =
  | "break"
  | "meeting"
  | "working-on"
  | "sign-out"
  | "paused"
  | "sort-today"
  | "whats-new"
  | "today"
  | "recorded"
  | "preferences"
  | "updates"
  | "this-mac";

export const PAGE_NAMES: readonly PageName[] = [
  "break",
  "meeting",
  "working-on",
  "sign-out",
  "paused",
  "sort-today",
  "whats-new",
  "today",
  "recorded",
  "preferences",
  "updates",
  "this-mac",
];

export function isPageName(name: unknown): name is PageName {
  return typeof name === "string" && (PAGE_NAMES as readonly string[]).includes(name);
}

/** The day views under every interrupt. */
export type BaseName = "not-started" | "working" | "on-break" | "in-meeting" | "auto-ended" | "day-done";

/** The one view that fills the main window. */
export type View =
  | { kind: "loading" }
  | { kind: "close-hint" }
  | { kind: "sign-in" }
  | { kind: "consent" }
  | { kind: "updating" }
  | { kind: "opened"; opened: PageName }
  | { kind: "question" }
  | { kind: "prompt"; prompt: string }
  | { kind: "answered"; request: NonNullable<Status["answered"]> }
  | { kind: "seat"; toolId: string }
  | { kind: "base"; base: BaseName };

/** Every screen the registry draws: the views by kind, the day views and the pages. */
export type ScreenName = Exclude<View["kind"], "loading" | "opened" | "base"> | BaseName | PageName;

export interface ViewProps {
  /** The latest status. */
  status: Status;
  /** The day summary, or null while none has arrived (or nobody is signed in and consented). */
  today: Today | null;
  /**
   * A click handler that clears the error line, runs the bridge call, then
   * `after` with its result; a failure goes to the error line and the focus
   * back to the control that was pressed.
   */
  run(action: () => Promise<unknown>, after?: (value: unknown) => void): (event?: unknown) => void;
  /** The error line's text. */
  error: string | null;
  /** Opens a page (clearing the error line); one that may not show now is forgotten. */
  open(page: string): void;
  /** Closes the open page and clears the error line. */
  close(): void;
  /** Set while a text field of the screen holds non-blank text, so interrupts wait. */
  setTyping(flag: boolean): void;
}
