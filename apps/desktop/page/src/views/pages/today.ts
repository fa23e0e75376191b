// The today page's figures from the day summary and the status.
import type { Project, RequestView, Status, Today } from "../../bridge/records";
import { durationText } from "../../bridge/time";

/** Tokens as "1.3 M", "1 k" or "999". */
export function tokenText(tokens: number): string {
  if (tokens >= 1_000_000) return `${(tokens / 1_000_000).toFixed(1)} M`;
  if (tokens >= 1_000) return `${Math.round(tokens / 1_000)} k`;
  return String(tokens);
}

export function meetingsText(meetings: number, minutes: number): string {
  if (meetings === 0) return "None";
  return `${durationText(minutes)} · ${meetings === 1 ? "1 call or meeting" : `${meetings} calls and meetings`}`;
}

export function addedText(today: Pick<Today, "addedWorked" | "addedBreaks">): string | null {
  const parts: string[] = [];
  if ((today.addedWorked ?? 0) > 0) parts.push(`${durationText(today.addedWorked!)} of time away`);
  if ((today.addedBreaks ?? 0) > 0) parts.push(`${durationText(today.addedBreaks!)} of breaks`);
  return parts.length > 0 ? `Includes ${parts.join(" and ")} you added on the website.` : null;
}

export const PROJECT_ROWS = 6;

/** Time per project, in the order given; projects the status does not know are dropped. */
export function projectRows(picked: Today["picked"], projects: readonly Project[]): { project: Project | null; minutes: number }[] {
  const rows: { project: Project | null; minutes: number }[] = [];
  for (const { projectId, minutes } of picked) {
    if (projectId === null) rows.push({ project: null, minutes });
    else {
      const project = projects.find((p) => p.id === projectId);
      if (project) rows.push({ project, minutes });
    }
  }
  return rows;
}

/** The requests to list: a meeting still running is not one while in it. */
export function listedRequests(requests: readonly RequestView[], phase: Status["phase"]): RequestView[] {
  return requests.filter((r) => !(r.kind === "meeting" && r.endedMs === null && phase === "in_meeting"));
}

export function requestWord(request: RequestView): string {
  if (request.kind === "extra_break" && request.status === "approved" && request.used) return "Taken";
  return request.status === "pending" ? "Waiting" : request.status === "approved" ? "Approved" : "Declined";
}
