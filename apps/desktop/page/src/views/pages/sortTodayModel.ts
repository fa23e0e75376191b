// The sort-today page's model: today's sheet as it loads, the row whose
// project list is open, a call under way and the line a sent week leaves.
// Pure: the program's answers come in as actions; the page calls.
import { approverWords, type Approver } from "../approver";
import { checkedSortSheet, type SortSheet } from "./sortSheet";

export interface SortTodayState {
  /** The newest sheet read; kept while a newer one fails to load. */
  sheet: SortSheet | null;
  loadError: string | null;
  loading: boolean;
  /** The row whose project list is open. */
  chooser: string | null;
  busy: boolean;
  /** What sending the week did. */
  done: string | null;
}

export type SortTodayAction =
  | { type: "loading" }
  | { type: "loaded"; value: unknown }
  | { type: "load-failed"; text: string }
  | { type: "choose"; row: string }
  | { type: "busy"; busy: boolean }
  | { type: "sorted" }
  | { type: "sent"; approver: Approver; rejected: boolean };

export const initialSortToday: SortTodayState = { sheet: null, loadError: null, loading: false, chooser: null, busy: false, done: null };

export const UNREADABLE_SHEET = "Something went wrong. Please try again.";

/** The line after sending the week: who approves it next, or that it is approved. */
export function sentLine(approver: Approver, rejected: boolean): string {
  if (approver === "self") return rejected ? "Sent again and approved." : "Week sent and approved.";
  return `${rejected ? "Sent again." : "Week sent."} ${approverWords(approver, true)} approves it next.`;
}

export function sortTodayReducer(state: SortTodayState, action: SortTodayAction): SortTodayState {
  switch (action.type) {
    case "loading":
      return { ...state, loading: true };
    case "loaded": {
      const sheet = checkedSortSheet(action.value);
      return sheet ? { ...state, sheet, loadError: null, loading: false } : { ...state, loadError: UNREADABLE_SHEET, loading: false };
    }
    case "load-failed":
      return { ...state, loadError: action.text, loading: false };
    case "choose":
      return { ...state, chooser: state.chooser === action.row ? null : action.row };
    case "busy":
      return { ...state, busy: action.busy };
    case "sorted":
      return { ...state, chooser: null };
    case "sent":
      return { ...state, done: sentLine(action.approver, action.rejected) };
  }
}
