// The notice line: the one standing condition most worth the user's eye.
import type { Status } from "../bridge/records";
import { deviceWord } from "../bridge/platform";
import { clockText, dateText, localDate } from "../bridge/time";

export type Notice =
  | {
      kind: "error" | "plan" | "paused" | "refused" | "back" | "offline-long" | "permission" | "offline" | "updated";
      text: string;
    }
  | { kind: "owner-plan"; text: string; action: string; page: string }
  | { kind: "project-gone"; text: string; required: boolean };

export type NoticeKind = Notice["kind"];

const BACK_SHOWN_MS = 6 * 3_600_000;
const OFFLINE_LONG_MS = 2 * 86_400_000;
const OFFLINE_SHOWN_MS = 120_000;
const DAY_MS = 86_400_000;

export type NoticeStatus = Pick<
  Status,
  "nowMs" | "timeZone" | "system" | "sync" | "ownerPlan" | "projectNote" | "projectRequired" | "permissions" | "unusualChecks" | "whatsNew" | "phase"
>;

function backText(status: NoticeStatus, back: NonNullable<Status["sync"]["back"]>): string {
  const opening = back.kind === "paused" ? "Quorvane is back for your company." : "You're back on your company's plan.";
  let range = "";
  if (back.fromMs !== null) {
    const from = localDate(back.fromMs, status.timeZone);
    const to = localDate(back.toMs, status.timeZone);
    range = from === to ? ` from ${dateText(from)}` : ` from ${dateText(from)} to ${dateText(to)}`;
  }
  return `${opening} Your saved time${range} was sent.`;
}

/**
 * The notice for a status and the error line; `sentLine` leaves the offline
 * notice out for a screen that says so itself.
 */
export function noticeFor(status: NoticeStatus, error: string | null, sentLine = false): Notice | null {
  const now = status.nowMs;
  const sync = status.sync;
  if (error !== null) return { kind: "error", text: error };
  if (sync.problem !== null && sync.offlineSinceMs === null) {
    const kind = sync.problemKind === "plan" ? "plan" : sync.problemKind === "paused" ? "paused" : "refused";
    return { kind, text: sync.problem };
  }
  if (status.ownerPlan) {
    const { text, action, page } = status.ownerPlan;
    return { kind: "owner-plan", text, action, page };
  }
  if (sync.back && now - sync.back.toMs < BACK_SHOWN_MS) return { kind: "back", text: backText(status, sync.back) };
  // Without the oldest waiting time nothing tells how long the time has waited.
  if (sync.waitingMinutes > 0 && sync.oldestWaitingMs !== null && now - sync.oldestWaitingMs > OFFLINE_LONG_MS) {
    const days = Math.floor((now - sync.oldestWaitingMs) / DAY_MS);
    return {
      kind: "offline-long",
      text: `Offline for ${days} days. Connect to the internet so your time reaches your company.`,
    };
  }
  if (status.projectNote !== null) {
    const required = status.projectRequired;
    const text = required ? `${status.projectNote}. Choose another project.` : `${status.projectNote}. Automatic for now.`;
    return { kind: "project-gone", text, required };
  }
  if (status.permissions && status.unusualChecks && !status.permissions.inputMonitoring) {
    return { kind: "permission", text: "Allow Input Monitoring, so your typing counts as yours and never as a program's." };
  }
  if (!sentLine && sync.offlineSinceMs !== null && now - sync.offlineSinceMs >= OFFLINE_SHOWN_MS) {
    return {
      kind: "offline",
      text: `No internet since ${clockText(sync.offlineSinceMs, status.timeZone)}. Your time is saved on this ${deviceWord(status.system)} and goes to the website by itself.`,
    };
  }
  if (status.whatsNew && !status.whatsNew.seen && status.phase === "not_working") {
    return { kind: "updated", text: `Updated to ${status.whatsNew.version} · What's new ›` };
  }
  return null;
}
