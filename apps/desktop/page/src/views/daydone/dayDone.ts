// What the day-done view says: the sync line, the timesheet line and the
// star card's texts. The star record comes from the service, so it is
// checked before anything is read from it.
import type { Star, Status, Today } from "../../bridge/records";
import { isCount, isFlag, isIsoDate, isObject, isText } from "../../bridge/shape";
import { durationText, minutesOf, ordinal } from "../../bridge/time";
import { stickerFor, todaysStar, starRelevant } from "../../day";
import { readyToSend, weekName, type SortSheet } from "../pages/sortSheet";

/**
 * The star record when every part the view reads has its expected shape,
 * else null: a record of another shape leaves the plain summary in its place.
 */
export function checkedStar(value: unknown): Star | null {
  if (!isObject(value)) return null;
  const { date, pieces, earned, complete, streak, stickers, tolva, sky, expected, worked } = value;
  if (!isIsoDate(date) || !isCount(pieces) || !isCount(earned) || !isFlag(complete) || !isCount(streak)) return null;
  if (!isFlag(expected) || !isFlag(worked)) return null;
  if (!Array.isArray(stickers) || !stickers.every(isText)) return null;
  if (!isObject(tolva) || !isCount(tolva.count) || !Array.isArray(tolva.latest)) return null;
  if (!tolva.latest.every((r) => isObject(r) && isText(r.from) && isText(r.reason))) return null;
  if (sky !== null && !(isObject(sky) && isCount(sky.stars) && isCount(sky.goal))) return null;
  return value as unknown as Star;
}

/** Today's star when it is there, well formed and relevant; else null. */
export function relevantStar(status: Pick<Status, "tolva" | "nowMs" | "timeZone">): Star | null {
  const star = todaysStar({ ...status, tolva: checkedStar(status.tolva) });
  return star && starRelevant(star) ? star : null;
}

// ---- The sync line.

export type SyncLine = { kind: "sent"; text: string } | { kind: "waiting"; text: string; tryNow: boolean } | null;

export function syncLine(status: Pick<Status, "sync" | "timeZone">, clock: (ms: number) => string): SyncLine {
  const sync = status.sync;
  if (sync.allSent) {
    const at = sync.lastSentMs ?? sync.lastSyncedMs;
    return {
      kind: "sent",
      text: at === null ? "All sent. Your day is on the website." : `All sent at ${clock(at)}. Your day is on the website.`,
    };
  }
  const parts: string[] = [];
  if (sync.waitingMinutes > 0) parts.push(durationText(sync.waitingMinutes));
  if (sync.waitingNotes > 0) parts.push(sync.waitingNotes === 1 ? "1 note" : `${sync.waitingNotes} notes`);
  const waiting = parts.length > 0 ? `${parts.join(" and ")} waiting` : "Waiting";
  if (sync.offlineSinceMs !== null) {
    return { kind: "waiting", text: `${waiting} to send. It goes by itself when the internet is back.`, tryNow: true };
  }
  if (sync.problem !== null) return { kind: "waiting", text: `${waiting} to send.`, tryNow: false };
  return null;
}

// ---- The timesheet line.

/** What is left to sort today, else a week ready to send; the checked answer is the sort-today page's. */
export function timesheetLine(sheet: SortSheet | null): { text: string; action: string } | null {
  if (!sheet) return null;
  if (sheet.looseTotal > 0) return { text: `${durationText(sheet.looseTotal)} today has no project.`, action: "Sort it" };
  const week = sheet.week;
  if (week && readyToSend(week)) {
    return { text: `${weekName(week, sheet.date)} is ready: ${durationText(week.worked)}.`, action: "Send it" };
  }
  return null;
}

// ---- The star card.

/** The star stops counting once the sync has covered the day. */
export function starFinal(status: Pick<Status, "sync">, today: Today | null): boolean {
  const stretches = today?.stretches ?? [];
  if (stretches.length === 0) return true;
  const synced = status.sync.lastSyncedMs;
  if (synced === null) return false;
  return status.sync.allSent || synced >= stretches[stretches.length - 1].toMs;
}

export function starHeadline(star: Star, final: boolean, problem: string | null): string {
  if (!final && problem === null) return "Counting your star…";
  return star.complete ? "Star complete" : `${star.earned} of 5 pieces`;
}

export function starLink(star: Star, seconds: number): string {
  const worked = `${durationText(minutesOf(seconds))} worked`;
  return star.complete && star.streak > 1 ? `${worked} · your ${ordinal(star.streak)} day in a row` : worked;
}

export const RECOGNITION_REASONS: Readonly<Record<string, string>> = {
  great_focus: "Great focus",
  thanks_for_help: "Thanks for the help",
  nice_streak: "Nice streak",
  well_done: "Well done",
};

export type NewsKind = "sticker" | "tolva" | "sky";

function listed(names: readonly string[]): string {
  return names.length === 1 ? names[0] : `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}

/** Every news line of a final star, in order, before the cut. */
export function starNews(star: Star): { kind: NewsKind; text: string }[] {
  const news: { kind: NewsKind; text: string }[] = [];
  const names = star.stickers.map((id) => stickerFor(id)?.name).filter((n): n is string => n !== undefined);
  if (names.length === 1) news.push({ kind: "sticker", text: `New sticker: ${names[0]}.` });
  if (names.length > 1) news.push({ kind: "sticker", text: `New stickers: ${listed(names)}.` });

  const first = star.tolva.latest[0];
  if (first) {
    const from = first.from.trim().split(/\s+/)[0] || "Someone";
    const more = Math.floor(star.tolva.count) - 1;
    const reason = RECOGNITION_REASONS[first.reason];
    news.push({
      kind: "tolva",
      text:
        more > 0
          ? `${from} and ${more} more gave you tolva.`
          : reason
            ? `${from} gave you tolva: ${reason}.`
            : `${from} gave you tolva.`,
    });
  }

  if (star.sky) {
    const { stars, goal } = star.sky;
    const full = stars >= goal;
    const text = star.complete
      ? full
        ? `Your star joined the team sky, and it's full: ${stars} of ${goal}.`
        : `Your star joined the team sky: ${stars} of ${goal}.`
      : full
        ? `Your team filled its sky this week: ${stars} of ${goal}.`
        : `Team sky this week: ${stars} of ${goal}.`;
    news.push({ kind: "sky", text });
  }
  return news;
}

/** How many news lines fit: fewer while a notice or a sync line takes room. */
export function newsRoom(notice: boolean, sync: boolean): number {
  if (notice) return 0;
  return sync ? 1 : 2;
}

export function closingLine(star: Star, final: boolean, sync: Pick<Status["sync"], "offlineSinceMs" | "problem">): string | null {
  if (final || star.complete) return star.complete ? "That's enough for today. Rest well." : "Tomorrow is a new star.";
  if (sync.offlineSinceMs !== null) return "Your star catches up when you're back online.";
  if (sync.problem !== null) return "Your star catches up once your time is sent.";
  return null;
}
