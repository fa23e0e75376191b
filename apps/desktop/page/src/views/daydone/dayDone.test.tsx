import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { cleanup, fireEvent, screen } from "@testing-library/react";
import { bridge } from "../../bridge/bridge";
import type { Star, Status, Today } from "../../bridge/records";
import { liveCounter } from "../../common";
import { fakeProgram } from "../../testing/fakeProgram";
import { calmStatus, emptyToday } from "../../testing/status";
import { renderScreen, settle } from "../testing/renderScreen";
import { DayDone } from "./DayDone";
import { checkedSortSheet } from "../pages/sortSheet";
import { SortTodayPage } from "../pages/SortTodayPage";
import { TodayPage } from "../pages/TodayPage";
import { checkedStar, closingLine, starFinal, starLink, starNews, syncLine, timesheetLine } from "./dayDone";

let program: ReturnType<typeof fakeProgram>;
beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  program = fakeProgram();
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

// 2:50 pm, 14 Dec 2026 in Kolkata.
const NOW = 1797240000000;
const sync = (changes: Partial<Status["sync"]> = {}): Status["sync"] => ({
  problem: null,
  problemKind: null,
  offlineSinceMs: null,
  oldestWaitingMs: null,
  lastSentMs: null,
  lastSyncedMs: null,
  waitingMinutes: 0,
  waitingNotes: 0,
  allSent: false,
  back: null,
  ...changes,
});
const star = (changes: Partial<Star> = {}): Star => ({
  date: "2026-12-14",
  pieces: 0b11111,
  earned: 5,
  complete: true,
  streak: 1,
  line: "",
  stickers: [],
  tolva: { latest: [], count: 0 },
  sky: null,
  expected: true,
  worked: true,
  endFinishes: false,
  ...changes,
});
const doneStatus = (changes: Partial<Status> = {}) =>
  calmStatus({ phase: "not_working", nowMs: NOW, timeZone: "Asia/Kolkata", sync: sync({ allSent: true }), ...changes });
const sheet = (looseTotal: number, week: Record<string, unknown> | null = null, date = "2026-12-14") => ({ looseTotal, date, week });
const sendable = (changes: Record<string, unknown> = {}) => ({
  week: "2026-12-07",
  worked: 2400,
  last: false,
  approvalOn: true,
  canSubmit: true,
  unsorted: 0,
  status: "open",
  ...changes,
});

describe("the sync line", () => {
  const clock = (ms: number) => `@${ms}`;
  it.each<[string, Partial<Status["sync"]>, ReturnType<typeof syncLine>]>([
    ["all sent", { allSent: true, lastSentMs: 5, lastSyncedMs: 9 }, { kind: "sent", text: "All sent at @5. Your day is on the website." }],
    ["all sent, only synced", { allSent: true, lastSyncedMs: 9 }, { kind: "sent", text: "All sent at @9. Your day is on the website." }],
    ["all sent, no time", { allSent: true }, { kind: "sent", text: "All sent. Your day is on the website." }],
    [
      "offline with time and notes",
      { offlineSinceMs: 1, waitingMinutes: 75, waitingNotes: 2 },
      { kind: "waiting", text: "1 h 15 min and 2 notes waiting to send. It goes by itself when the internet is back.", tryNow: true },
    ],
    ["online with a problem", { problem: "Refused", waitingNotes: 1 }, { kind: "waiting", text: "1 note waiting to send.", tryNow: false }],
    ["a problem, nothing counted", { problem: "Refused" }, { kind: "waiting", text: "Waiting to send.", tryNow: false }],
    ["online, nothing counted, not all sent", {}, null],
  ])("%s", (_, changes, line) => {
    expect(syncLine({ sync: sync(changes), timeZone: "UTC" }, clock)).toEqual(line);
  });
});

describe("the timesheet line", () => {
  const line = (value: unknown) => timesheetLine(checkedSortSheet(value));
  it.each<[string, unknown, ReturnType<typeof timesheetLine>]>([
    ["time without a project wins over a week to send", sheet(45, sendable()), { text: "45 min today has no project.", action: "Sort it" }],
    ["a sendable week", sheet(0, sendable()), { text: "Your week is ready: 40 h.", action: "Send it" }],
    ["last week by its flag", sheet(0, sendable({ last: true, worked: 2430 })), { text: "Last week is ready: 40 h 30 min.", action: "Send it" }],
    ["last week by its dates", sheet(0, sendable({ last: null }), "2026-12-14"), { text: "Last week is ready: 40 h.", action: "Send it" }],
    ["this week by its dates", sheet(0, sendable({ last: null }), "2026-12-13"), { text: "Your week is ready: 40 h.", action: "Send it" }],
    ["unsorted entries", sheet(0, sendable({ unsorted: 1 })), null],
    ["no approvals", sheet(0, sendable({ approvalOn: false })), null],
    ["cannot submit", sheet(0, sendable({ canSubmit: false })), null],
    ["no week", sheet(0, null), null],
    ["a week of another shape", sheet(0, sendable({ worked: "40h" })), null],
    ["a week of another shape, time without a project", sheet(30, { week: 7 }), { text: "30 min today has no project.", action: "Sort it" }],
    ["not an object", "<b>oops</b>", null],
    ["a bad date", sheet(30, null, "yesterday"), null],
    ["a negative total", sheet(-5, sendable()), null],
  ])("%s", (_, value, expected) => {
    expect(line(value)).toEqual(expected);
  });
});

describe("the timesheet line and the sort-today page", () => {
  // Both read the one answer alike: the week the line offers to send is the
  // one the page sends, under the same name.
  it.each<[string, Record<string, unknown>, string | null]>([
    ["a last flag that is no flag counts by the dates", sendable({ last: "yes", week: "2026-12-01" }), "Last week"],
    ["a part of a minute unsorted rounds to nothing", sendable({ unsorted: 0.4 }), "Your week"],
    ["a minute unsorted", sendable({ unsorted: 1 }), null],
  ])("%s", async (_, week, name) => {
    program.answers.timesheet = { ok: { ...sheet(0, week), loose: [], projects: {} } };
    renderScreen(DayDone, doneStatus());
    await settle();
    expect(screen.queryByText(/is ready:/)?.textContent ?? null).toBe(name && `${name} is ready: 40 h.`);
    cleanup();
    renderScreen(SortTodayPage, doneStatus());
    await settle();
    expect(screen.queryByRole("button", { name: "Submit week" }) !== null).toBe(name !== null);
    if (name) expect(screen.getByText(`${name}: 40 h`)).toBeTruthy();
  });
});

describe("the star's texts", () => {
  it("names a streak only for a complete star", () => {
    expect(starLink(star({ streak: 3 }), 7.5 * 3600)).toBe("7 h 30 min worked · your 3rd day in a row");
    expect(starLink(star({ streak: 1 }), 7.5 * 3600)).toBe("7 h 30 min worked");
    expect(starLink(star({ streak: 3, complete: false }), 3600)).toBe("1 h worked");
  });

  it.each<[string, Partial<Star>, string[]]>([
    ["one sticker, an unknown one skipped", { stickers: ["first_star", "nope"] }, ["New sticker: First star."]],
    [
      "three stickers",
      { stickers: ["first_star", "stars_10", "team_sky"] },
      ["New stickers: First star, 10 stars and Team sky."],
    ],
    ["one recognition", { tolva: { latest: [{ from: "Priya Nair", reason: "great_focus" }], count: 1 } }, ["Priya gave you tolva: Great focus."]],
    ["three recognitions", { tolva: { latest: [{ from: "Priya Nair", reason: "well_done" }], count: 3 } }, ["Priya and 2 more gave you tolva."]],
    ["the full sky of a complete star", { sky: { stars: 6, goal: 6 } }, ["Your star joined the team sky, and it's full: 6 of 6."]],
    ["the sky of a complete star", { sky: { stars: 2, goal: 6 } }, ["Your star joined the team sky: 2 of 6."]],
    ["a full sky", { complete: false, sky: { stars: 7, goal: 6 } }, ["Your team filled its sky this week: 7 of 6."]],
    ["a sky", { complete: false, sky: { stars: 1, goal: 6 } }, ["Team sky this week: 1 of 6."]],
  ])("news: %s", (_, changes, texts) => {
    expect(starNews(star(changes)).map((n) => n.text)).toEqual(texts);
  });

  it("is final once the sync covers the day", () => {
    const day = { stretches: [{ fromMs: 0, toMs: 100, group: "worked", projectId: null }] } as unknown as Today;
    expect(starFinal({ sync: sync() }, null)).toBe(true);
    expect(starFinal({ sync: sync() }, day)).toBe(false);
    expect(starFinal({ sync: sync({ lastSyncedMs: 99 }) }, day)).toBe(false);
    expect(starFinal({ sync: sync({ lastSyncedMs: 100 }) }, day)).toBe(true);
    expect(starFinal({ sync: sync({ lastSyncedMs: 1, allSent: true }) }, day)).toBe(true);
  });

  it("closes by its state", () => {
    expect(closingLine(star(), false, sync())).toBe("That's enough for today. Rest well.");
    expect(closingLine(star({ complete: false }), true, sync())).toBe("Tomorrow is a new star.");
    expect(closingLine(star({ complete: false }), false, sync({ offlineSinceMs: 1 }))).toBe("Your star catches up when you're back online.");
    expect(closingLine(star({ complete: false }), false, sync({ problem: "x" }))).toBe("Your star catches up once your time is sent.");
    expect(closingLine(star({ complete: false }), false, sync())).toBeNull();
  });

  it.each<[string, unknown]>([
    ["not an object", "star"],
    ["pieces as text", { ...star(), pieces: "31" }],
    ["stickers not a list", { ...star(), stickers: "first_star" }],
    ["a recognition without its sender", { ...star(), tolva: { latest: [{ reason: "x" }], count: 1 } }],
    ["a sky without a goal", { ...star(), sky: { stars: 1 } }],
  ])("refuses a star record with %s", (_, value) => {
    expect(checkedStar(value)).toBeNull();
  });
});

// Long only by the number of its cases, each of them short.
describe("the day-done view", () => {
  const recognised = star({
    streak: 3,
    stickers: ["first_star"],
    tolva: { latest: [{ from: "<b>Priya</b> Nair", reason: "great_focus" }], count: 1 },
    sky: { stars: 2, goal: 6 },
  });

  it("shows the star card with as many news lines as the room allows, as plain text", async () => {
    program.answers.timesheet = { ok: sheet(0) };
    renderScreen(DayDone, doneStatus({ tolva: recognised, sync: sync({ allSent: false }) }));
    await settle();
    expect(screen.getByText("Star complete")).toBeTruthy();
    expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual([
      "New sticker: First star.",
      "<b>Priya</b> gave you tolva: Great focus.",
    ]);
    expect(document.querySelector("b")).toBeNull();
    expect(screen.getByRole("button", { name: /See your stars/ })).toBeTruthy();
  });

  it("drops the news while a notice shows and keeps one with a sync line", async () => {
    program.answers.timesheet = { ok: sheet(0) };
    const view = renderScreen(DayDone, doneStatus({ tolva: recognised, sync: sync({ allSent: true }) }));
    await settle();
    expect(screen.getAllByRole("listitem")).toHaveLength(1);
    view.update(doneStatus({ tolva: recognised, projectNote: "Website was archived" }));
    expect(screen.queryAllByRole("listitem")).toHaveLength(0);
    expect(screen.getByText(/Website was archived/)).toBeTruthy();
  });

  it("draws the plain summary when the star record has another shape", async () => {
    program.answers.timesheet = { ok: sheet(0) };
    renderScreen(DayDone, doneStatus({ tolva: { ...recognised, tolva: "lots" } as unknown as Star }));
    await settle();
    expect(screen.getByRole("button", { name: "worked today" })).toBeTruthy();
    expect(screen.getByRole("button", { name: /Review my week/ })).toBeTruthy();
    expect(screen.getByText("All sent. Your day is on the website.")).toBeTruthy();
  });

  it("shows the worked-today counter of the day views", async () => {
    program.answers.timesheet = { ok: sheet(0) };
    liveCounter.apply(doneStatus({ workedSeconds: 26 }));
    renderScreen(DayDone, doneStatus({ workedSeconds: 26 }));
    await settle();
    expect(screen.queryByText("0:00:26")).toBeNull();
    const spoken = screen.getByText("0 minutes worked today");
    expect(spoken.className).toContain("sr-only");
    expect(spoken.nextElementSibling?.textContent).toBe("0:26");
  });

  // Right after End Work the day-done counter, its star link and the today
  // page's Worked tile write the same worked time in whole minutes, however
  // the day summary rounded its own minute sums.
  it.each<[number, string, string]>([
    [453, "7 minutes", "7 min"],
    [59, "0 minutes", "0 min"],
    [3599, "59 minutes", "59 min"],
    [3600, "1 hour", "1 h"],
    [5430, "1 hour 30 minutes", "1 h 30 min"],
  ])("%i worked seconds read %s everywhere", async (seconds, spoken, written) => {
    program.answers.timesheet = { ok: sheet(0) };
    const status = doneStatus({ workedSeconds: seconds });
    liveCounter.apply(status);
    renderScreen(DayDone, status);
    await settle();
    expect(screen.getByText(`${spoken} worked today`).className).toContain("sr-only");
    expect(starLink(star(), seconds)).toBe(`${written} worked`);
    cleanup();

    // The summary rounds each minute sum half up: 453 s are 8 of its minutes.
    const active = Math.floor((seconds + 30) / 60);
    renderScreen(
      TodayPage,
      status,
      emptyToday({ stretches: [{ fromMs: NOW - 3_600_000, toMs: NOW, group: "worked", projectId: null }], active, workedSeconds: seconds }),
    );
    const tile = screen.getByText("Worked").nextElementSibling;
    expect(tile?.textContent).toBe(written);
  });

  it("assembles the star when the sync completes it, and only once that day", async () => {
    program.answers.timesheet = { ok: sheet(0) };
    const day = { unreadable: false, stretches: [{ fromMs: NOW - 3_600_000, toMs: NOW - 60_000, group: "worked", projectId: null }], agents: [] } as unknown as Today;
    const flying = () => document.querySelectorAll("polygon.animate-star-assemble").length;
    const view = renderScreen(DayDone, doneStatus({ tolva: star(), sync: sync() }), day);
    await settle();
    expect(screen.getByText("Counting your star…")).toBeTruthy();
    expect(flying()).toBe(0);
    view.update(doneStatus({ tolva: star(), sync: sync({ lastSyncedMs: NOW }) }));
    expect(screen.getByText("Star complete")).toBeTruthy();
    expect(flying()).toBe(5);
    cleanup();
    renderScreen(DayDone, doneStatus({ tolva: star(), sync: sync({ lastSyncedMs: NOW }) }), day);
    await settle();
    expect(screen.getByText("Star complete")).toBeTruthy();
    expect(flying()).toBe(0);
  });

  it("starts work with the last project, or opens working-on while a project is to choose", async () => {
    const view = renderScreen(DayDone, doneStatus({ projectRequired: true, lastProject: "p-9" }));
    fireEvent.click(screen.getByRole("button", { name: "Start Work" }));
    await settle();
    expect(program.calls.filter((c) => c.command === "start_work").map((c) => c.args)).toEqual([{ projectId: "p-9", taskId: null }]);
    view.update(doneStatus({ projectRequired: true, lastProject: null }));
    fireEvent.click(screen.getByRole("button", { name: "Start Work" }));
    await settle();
    expect(view.log.opened).toEqual(["working-on"]);
  });

  it("refetches the timesheet as the sent state changes and drops a stale answer", async () => {
    const answers: ((value: unknown) => void)[] = [];
    const fails: ((e: unknown) => void)[] = [];
    vi.spyOn(bridge, "timesheet").mockImplementation(
      () =>
        new Promise((resolve, reject) => {
          answers.push(resolve);
          fails.push(reject);
        }),
    );
    const view = renderScreen(DayDone, doneStatus({ sync: sync({ allSent: false, lastSentMs: null }) }));
    expect(answers).toHaveLength(1);
    view.update(doneStatus({ sync: sync({ allSent: false, lastSentMs: NOW - 1000 }) }));
    // The same sent state again asks nothing.
    view.update(doneStatus({ sync: sync({ allSent: false, lastSentMs: NOW - 1000 }), workedSeconds: 5 }));
    expect(answers).toHaveLength(2);
    await act(async () => answers[1](sheet(45)));
    await act(async () => answers[0](sheet(90)));
    expect(screen.getByText("45 min today has no project.")).toBeTruthy();
    // A failure keeps the answer before.
    view.update(doneStatus({ sync: sync({ allSent: true, lastSentMs: NOW }) }));
    await act(async () => fails[2](new Error("offline")));
    expect(screen.getByText("45 min today has no project.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Sort it" }));
    expect(view.log.opened).toEqual(["sort-today"]);
    // An answer after the view is gone changes nothing.
    view.update(doneStatus({ sync: sync({ allSent: false, lastSentMs: NOW }) }));
    view.unmount();
    await act(async () => answers[3](sheet(0, sendable())));
  });
});
