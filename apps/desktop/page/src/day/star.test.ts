import { describe, expect, it } from "vitest";
import { calmStatus } from "../testing/status";
import { assembleOnce, piecesOf, piecesSentence, stickerFor, STICKERS, todaysStar } from "./star";
import type { Star } from "../bridge/records";

describe("piecesSentence", () => {
  it.each<[number, string]>([
    [0b11111, "A full star: all 5 pieces."],
    [0, "No pieces yet."],
    [0b00001, "1 of 5 pieces: Start Work."],
    [0b10101, "3 of 5 pieces: Start Work, Take a Break and End Work."],
    [0b01010, "2 of 5 pieces: Focus and Full day."],
  ])("bits %i", (bits, sentence) => {
    expect(piecesSentence(piecesOf(bits))).toBe(sentence);
  });
});

describe("todaysStar", () => {
  const star = (date: string) => ({ date, pieces: 3, expected: true, worked: false }) as Star;
  it("takes the record of the status's own local day only", () => {
    // 3 June, 23:30 in Kolkata is still 3 June there although it is 18:00 in UTC.
    const nowMs = Date.UTC(2024, 5, 3, 18, 0);
    expect(todaysStar(calmStatus({ nowMs, timeZone: "Asia/Kolkata", tolva: star("2024-06-03") }))?.date).toBe("2024-06-03");
    expect(todaysStar(calmStatus({ nowMs, timeZone: "Asia/Kolkata", tolva: star("2024-06-02") }))).toBeNull();
    expect(todaysStar(calmStatus({ nowMs, tolva: null }))).toBeNull();
  });
});

describe("assembleOnce", () => {
  function memoryStorage() {
    const items = new Map<string, string>();
    return { getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v), items };
  }

  it("is true once per user and date, and the mark outlives the page", () => {
    const storage = memoryStorage();
    expect(assembleOnce("u1", "2024-06-03", true, storage)).toBe(true);
    expect(assembleOnce("u1", "2024-06-03", true, storage)).toBe(false);
    expect(assembleOnce("u2", "2024-06-03", true, storage)).toBe(true);
    expect(assembleOnce("u1", "2024-06-04", true, storage)).toBe(true);
    expect(storage.items.get("tolva-star-seen:u1")).toBe("2024-06-04");
  });

  it("is false for a star not complete, and when storage fails", () => {
    const broken = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {},
    };
    expect(assembleOnce("u1", "2024-06-03", false, memoryStorage())).toBe(false);
    expect(assembleOnce("u1", "2024-06-03", true, broken)).toBe(false);
  });
});

describe("stickers", () => {
  it("has one entry per id and none for an unknown id", () => {
    expect(new Set(STICKERS.map((s) => s.id)).size).toBe(STICKERS.length);
    expect(stickerFor("streak_5")?.name).toBe("5-day streak");
    expect(stickerFor("moon")).toBeNull();
  });
});
