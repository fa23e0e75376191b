// Which single view fills the main window, by a fixed order of rules, and
// the navigation state the app keeps for pages.
import type { Status, Today } from "../bridge/records";
import { isPageName, type BaseName, type PageName, type View } from "../common/viewProps";

export interface Navigation {
  /** The opened page, as it was asked for. */
  opened: string | null;
  /** A text field of the page holds text: interrupts wait. */
  typing: boolean;
  /** The interrupt the page was opened over; it outranks that interrupt only. */
  over: string | null;
}

export const CLOSED: Navigation = { opened: null, typing: false, over: null };

const signedInAndConsented = (status: Status) => status.account !== null && !status.account.needsConsent;

/** The key of the interrupt the status asks for, or null. */
export function interruptKey(status: Status): string | null {
  if (!signedInAndConsented(status)) return null;
  if (status.question) return `question:${status.question.fromMs}`;
  if (status.prompt) return `prompt:${status.prompt}`;
  if (status.answered) return `answered:${status.answered.id}`;
  return null;
}

/** Whether a page may show with this status; an unknown name never does. */
export function pageMayShow(page: string, status: Status): page is PageName {
  if (!isPageName(page)) return false;
  switch (page) {
    case "break":
    case "meeting":
    case "paused":
      return status.phase === "working";
    case "working-on":
      return status.projects.length > 0 && status.phase !== "on_break";
    case "sign-out":
      return status.phase === "not_working";
    case "sort-today":
      return status.phase === "not_working" && status.account !== null;
    case "whats-new":
      return status.whatsNew !== null;
    case "this-mac":
      return status.permissions !== null;
    case "today":
    case "recorded":
    case "preferences":
    case "updates":
      return true;
  }
}

/** Whether the day has work: from a readable summary, else from the worked seconds. */
export function dayHasWork(status: Status, today: Today | null): boolean {
  if (today && !today.unreadable) return today.stretches.length > 0;
  return status.workedSeconds > 0;
}

function baseView(status: Status, today: Today | null): BaseName {
  switch (status.phase) {
    case "working":
      return "working";
    case "on_break":
      return "on-break";
    case "in_meeting":
      return "in-meeting";
    case "not_working":
      if (status.autoEnded) return "auto-ended";
      return dayHasWork(status, today) ? "day-done" : "not-started";
  }
}

export function pickView(status: Status | null, today: Today | null, nav: Navigation): View {
  if (!status) return { kind: "loading" };
  if (status.closeHint !== null) return { kind: "close-hint" };
  const opened = nav.opened;
  if (status.account === null) {
    if (opened === "recorded" || opened === "updates") return { kind: "opened", opened };
    return { kind: "sign-in" };
  }
  if (status.account.needsConsent) {
    if (opened === "recorded" || opened === "updates" || opened === "sign-out") return { kind: "opened", opened };
    return { kind: "consent" };
  }
  if (status.update?.installing) return { kind: "updating" };
  const page = opened !== null && pageMayShow(opened, status) ? opened : null;
  if (page && (nav.typing || (nav.over !== null && nav.over === interruptKey(status)))) return { kind: "opened", opened: page };
  if (status.question) return { kind: "question" };
  if (status.prompt && page !== "working-on") return { kind: "prompt", prompt: status.prompt };
  if (status.answered && (status.answered.status !== "approved" || status.phase === "working")) {
    return { kind: "answered", request: status.answered };
  }
  if (page) return { kind: "opened", opened: page };
  const base = baseView(status, today);
  if (status.seatQuestion !== null && base === "day-done") return { kind: "seat", toolId: status.seatQuestion };
  return { kind: "base", base };
}

/** A new key draws the view afresh. */
export function viewKey(view: View): string {
  switch (view.kind) {
    case "prompt":
      return `prompt:${view.prompt}`;
    case "answered":
      return `answered:${view.request.id}`;
    case "seat":
      return `seat:${view.toolId}`;
    case "opened":
      return `opened:${view.opened}`;
    case "base":
      return `base:${view.base}`;
    default:
      return view.kind;
  }
}
