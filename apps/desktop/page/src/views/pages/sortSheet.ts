// The timesheet answer, checked first (it comes from the service), and what
// both the sort-today page and the day-done view's timesheet line derive
// from it: the week's name, whether it is ready to send, its website page.
import { isCount, isFlag, isIsoDate, isObject, isText } from "../../bridge/shape";
import { addDays } from "../../bridge/time";

export interface LooseRow {
  kind: string;
  name: string;
  minutes: number;
  suggestion: { projectId: string | null } | null;
}

export interface SortWeek {
  week: string;
  last: boolean | null;
  worked: number;
  unsorted: number;
  approvalOn: boolean;
  canSubmit: boolean;
  status: string;
  notYet: string | null;
  approver: "owner" | "manager" | null;
}

export interface SortSheet {
  date: string;
  looseTotal: number;
  loose: LooseRow[];
  projects: Record<string, string>;
  week: SortWeek | null;
}

function looseRow(v: unknown): LooseRow | null {
  if (!isObject(v) || !isText(v.kind) || !isText(v.name) || !isCount(v.minutes)) return null;
  const s = v.suggestion;
  const suggestion =
    isObject(s) && (s.projectId === null || isText(s.projectId)) ? { projectId: s.projectId as string | null } : null;
  return { kind: v.kind, name: v.name, minutes: Math.round(v.minutes), suggestion };
}

function week(v: unknown): SortWeek | null {
  if (!isObject(v) || !isIsoDate(v.week) || !isCount(v.worked) || !isCount(v.unsorted)) return null;
  if (!isFlag(v.approvalOn) || !isFlag(v.canSubmit) || !isText(v.status)) return null;
  return {
    week: v.week,
    last: isFlag(v.last) ? v.last : null,
    worked: Math.round(v.worked),
    unsorted: Math.round(v.unsorted),
    approvalOn: v.approvalOn,
    canSubmit: v.canSubmit,
    status: v.status,
    notYet: isText(v.notYet) ? v.notYet : null,
    approver: v.approver === "owner" || v.approver === "manager" ? v.approver : null,
  };
}

/** The answer's readable parts, or null when its day part is unreadable; rows of another shape are left out. */
export function checkedSortSheet(value: unknown): SortSheet | null {
  if (!isObject(value) || !isIsoDate(value.date) || !isCount(value.looseTotal)) return null;
  const loose = Array.isArray(value.loose) ? value.loose.map(looseRow).filter((r): r is LooseRow => r !== null) : [];
  const projects: Record<string, string> = {};
  if (isObject(value.projects)) {
    for (const [id, p] of Object.entries(value.projects)) if (isObject(p) && isText(p.name)) projects[id] = p.name;
  }
  return { date: value.date, looseTotal: Math.round(value.looseTotal), loose, projects, week: week(value.week) };
}

/** "Last week" when the answer says so, or, when it does not, when the week's seventh day is before today. */
export function weekName(w: Pick<SortWeek, "week" | "last">, date: string): "Last week" | "Your week" {
  return (w.last ?? addDays(w.week, 6) < date) ? "Last week" : "Your week";
}

export function readyToSend(w: Pick<SortWeek, "approvalOn" | "canSubmit" | "unsorted">): boolean {
  return w.approvalOn && w.canSubmit && w.unsorted === 0;
}

export function websitePage(w: Pick<SortWeek, "week" | "last">, date: string): string {
  return weekName(w, date) === "Last week" ? `timesheet?week=${w.week}` : "timesheet";
}
