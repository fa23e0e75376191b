// The day's five-piece star: the sentence that reads its pieces out, the
// day's record, and the stickers. Its shape is in shapes/star.ts.
import type { Star, Status } from "../bridge/records";
import { localDate } from "../bridge/time";
import { STAR_PIECES } from "../shapes/star";

/** The five earned flags of a pieces bit set. */
export function piecesOf(bits: number): boolean[] {
  return STAR_PIECES.map((_, i) => (bits & (1 << i)) !== 0);
}

function joinNames(names: readonly string[]): string {
  if (names.length <= 1) return names.join("");
  return `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}

/** "A full star: all 5 pieces.", "No pieces yet." or "3 of 5 pieces: …". */
export function piecesSentence(pieces: readonly boolean[]): string {
  const earned = STAR_PIECES.filter((_, i) => pieces[i]).map((p) => p.name);
  if (earned.length === STAR_PIECES.length) return "A full star: all 5 pieces.";
  if (earned.length === 0) return "No pieces yet.";
  return `${earned.length} of 5 pieces: ${joinNames(earned)}.`;
}

/** The star of the status's own day, or null when the record is of another day. */
export function todaysStar(status: Pick<Status, "tolva" | "nowMs" | "timeZone">): Star | null {
  const star = status.tolva;
  if (!star) return null;
  return star.date === localDate(status.nowMs, status.timeZone) ? star : null;
}

/** Whether the star matters today: work was expected or done. */
export function starRelevant(star: Pick<Star, "expected" | "worked">): boolean {
  return star.expected || star.worked;
}

export const STAR_SEEN_PREFIX = "tolva-star-seen:";

/**
 * True the first time a complete star of a date is shown to a user, so it
 * assembles once per day even across restarts; false when storage fails.
 */
export function assembleOnce(
  userId: string,
  date: string,
  complete: boolean,
  storage: Pick<Storage, "getItem" | "setItem"> | null = safeLocalStorage(),
): boolean {
  if (!complete || !storage) return false;
  const key = `${STAR_SEEN_PREFIX}${userId}`;
  try {
    if (storage.getItem(key) === date) return false;
    storage.setItem(key, date);
    return true;
  } catch {
    return false;
  }
}

function safeLocalStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export interface Sticker {
  id: string;
  name: string;
  about: string;
}

export const STICKERS: readonly Sticker[] = [
  { id: "first_star", name: "First star", about: "Your first full star." },
  { id: "stars_10", name: "10 stars", about: "10 full stars in all." },
  { id: "stars_50", name: "50 stars", about: "50 full stars in all." },
  { id: "stars_100", name: "100 stars", about: "100 full stars in all." },
  { id: "stars_250", name: "250 stars", about: "250 full stars in all." },
  {
    id: "streak_5",
    name: "5-day streak",
    about: "Full stars on 5 work days in a row. Days off never break a streak.",
  },
  { id: "streak_10", name: "10-day streak", about: "Full stars on 10 work days in a row." },
  { id: "streak_25", name: "25-day streak", about: "Full stars on 25 work days in a row." },
  { id: "streak_50", name: "50-day streak", about: "Full stars on 50 work days in a row." },
  { id: "streak_100", name: "100-day streak", about: "Full stars on 100 work days in a row." },
  { id: "perfect_week", name: "Perfect week", about: "A full star on every work day of a week (at least 3 days)." },
  {
    id: "month_goal",
    name: "Month goal",
    about: "Your own goal for the month: last month's full stars plus 2, at least 8.",
  },
  { id: "habit_start", name: "Early starts", about: "Start Work on time on 20 days." },
  { id: "habit_focus", name: "Focused", about: "Your focus done on 20 days." },
  { id: "habit_break", name: "Recharged", about: "A good break on 20 days." },
  { id: "habit_day", name: "Full days", about: "A full day's work on 20 days." },
  { id: "habit_end", name: "Clean finish", about: "Ended the day yourself on 20 days." },
  {
    id: "team_sky",
    name: "Team sky",
    about: "Your team filled its sky: full stars on half of the days it could earn them in a week.",
  },
];

/** The sticker of an id, or null for an id this page does not know. */
export function stickerFor(id: string): Sticker | null {
  return STICKERS.find((s) => s.id === id) ?? null;
}
