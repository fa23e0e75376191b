// The timesheet answer as the sort-today page reads it, checked first: it
// comes from the service.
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

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const isCount = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v >= 0;
const isText = (v: unknown): v is string => typeof v === "string";
const isIsoDate = (v: unknown): v is string => isText(v) && /^\d{4}-\d{2}-\d{2}$/.test(v);

function looseRow(v: unknown): LooseRow | null {
  if (!isObject(v) || !isText(v.kind) || !isText(v.name) || !isCount(v.minutes)) return null;
  const s = v.suggestion;
  const suggestion =
    isObject(s) && (s.projectId === null || isText(s.projectId)) ? { projectId: s.projectId as string | null } : null;
  return { kind: v.kind, name: v.name, minutes: Math.round(v.minutes), suggestion };
}

function week(v: unknown): SortWeek | null {
  if (!isObject(v) || !isIsoDate(v.week) || !isCount(v.worked) || !isCount(v.unsorted)) return null;
  if (typeof v.approvalOn !== "boolean" || typeof v.canSubmit !== "boolean" || !isText(v.status)) return null;
  return {
    week: v.week,
    last: typeof v.last === "boolean" ? v.last : null,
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

export function isLastWeek(w: Pick<SortWeek, "week" | "last">, date: string): boolean {
  return w.last ?? addDays(w.week, 6) < date;
}

export function readyToSend(w: SortWeek): boolean {
  return w.approvalOn && w.canSubmit && w.unsorted === 0;
}

export function websitePage(w: SortWeek, date: string): string {
  return isLastWeek(w, date) ? `timesheet?week=${w.week}` : "timesheet";
}
