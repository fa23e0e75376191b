import { describe, expect, it } from "vitest";
import type { Approver } from "../approver";
import { checkedSortSheet } from "./sortSheet";
import { initialSortToday, sentLine, sortTodayReducer, UNREADABLE_SHEET, type SortTodayAction, type SortTodayState } from "./sortTodayModel";

const answer = { date: "2026-12-14", looseTotal: 30, loose: [{ kind: "app", name: "Figma", minutes: 30, suggestion: null }], projects: {}, week: null };
const sheet = checkedSortSheet(answer)!;
const shown = (changes: Partial<SortTodayState> = {}): SortTodayState => ({ ...initialSortToday, sheet, ...changes });

describe("the sort-today page's reducer", () => {
  // Each case: the state before, the action, and what it changes; everything else stays.
  it.each<[string, SortTodayState, SortTodayAction, Partial<SortTodayState>]>([
    ["a fetch starts", initialSortToday, { type: "loading" }, { loading: true }],
    ["a readable answer replaces the sheet and clears the error", shown({ loading: true, loadError: "x", sheet: null }), { type: "loaded", value: answer }, { sheet, loading: false, loadError: null }],
    ["an unreadable answer keeps the sheet shown", shown({ loading: true }), { type: "loaded", value: { date: "today" } }, { loading: false, loadError: UNREADABLE_SHEET }],
    ["a failed fetch keeps the sheet shown", shown({ loading: true }), { type: "load-failed", text: "No connection" }, { loading: false, loadError: "No connection" }],
    ["a row's list opens", shown(), { type: "choose", row: "app:Figma" }, { chooser: "app:Figma" }],
    ["another row's list replaces it", shown({ chooser: "app:Figma" }), { type: "choose", row: "site:a.b" }, { chooser: "site:a.b" }],
    ["the open row's list closes", shown({ chooser: "app:Figma" }), { type: "choose", row: "app:Figma" }, { chooser: null }],
    ["a call starts", shown(), { type: "busy", busy: true }, { busy: true }],
    ["a sorted row closes its list", shown({ chooser: "app:Figma" }), { type: "sorted" }, { chooser: null }],
    ["a sent week says who approves it", shown(), { type: "sent", approver: "owner", rejected: false }, { done: "Week sent. The owner approves it next." }],
  ])("%s", (_name, before, action, changes) => {
    expect(sortTodayReducer(before, action)).toEqual({ ...before, ...changes });
  });

  it.each<[Approver, boolean, string]>([
    ["self", false, "Week sent and approved."],
    ["self", true, "Sent again and approved."],
    ["manager", false, "Week sent. Your manager approves it next."],
    ["manager", true, "Sent again. Your manager approves it next."],
  ])("sent to %s, again: %s: %s", (approver, rejected, line) => {
    expect(sentLine(approver, rejected)).toBe(line);
  });
});
