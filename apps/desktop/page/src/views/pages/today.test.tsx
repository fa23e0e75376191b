import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, screen } from "@testing-library/react";
import type { Project, RequestView, Status, Today } from "../../bridge/records";
import { fakeProgram } from "../../testing/fakeProgram";
import { calmStatus, emptyToday } from "../../testing/status";
import { renderScreen, settle } from "../testing/renderScreen";
import { TodayPage } from "./TodayPage";
import { listedRequests, meetingsText, projectRows, requestWord, tokenText } from "./today";

let program: ReturnType<typeof fakeProgram>;
beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  program = fakeProgram();
});
afterEach(cleanup);

// 2:50 pm in Kolkata; nine is 9:00 am.
const NOW = 1797240000000;
const MIN = 60_000;
const nine = NOW - 350 * MIN;
const project = (id: string): Project => ({ id, name: `P ${id}`, space: null, client: null, color: "teal", readOnly: false });
const day = (changes: Partial<Today> = {}): Today =>
  emptyToday({
    stretches: [
      { fromMs: nine, toMs: nine + 120 * MIN, group: "worked", projectId: null },
      { fromMs: nine + 120 * MIN, toMs: nine + 300 * MIN, group: "worked", projectId: null },
    ],
    active: 250,
    meeting: 45,
    workedSeconds: 295 * 60,
    onBreak: 30,
    idle: 5,
    inactive: 10,
    appMinutes: 200,
    siteMinutes: 60,
    focus: { fromMs: nine, toMs: nine + 90 * MIN + 29_000 },
    meetings: 1,
    ...changes,
  });
const todayStatus = (changes: Partial<Status> = {}) =>
  calmStatus({ phase: "not_working", nowMs: NOW, timeZone: "Asia/Kolkata", freeBreakLeftMs: 59_999, screenshotsPerHour: 0, tolva: null, requests: [], ...changes });

describe("the today page's figures", () => {
  it.each<[number, string]>([
    [1_250_000, "1.3 M"],
    [1_000_000, "1.0 M"],
    [1_499, "1 k"],
    [999, "999"],
  ])("%d tokens read %s", (n, text) => expect(tokenText(n)).toBe(text));

  it("counts calls and meetings", () => {
    expect(meetingsText(0, 0)).toBe("None");
    expect(meetingsText(1, 45)).toBe("45 min · 1 call or meeting");
    expect(meetingsText(3, 90)).toBe("1 h 30 min · 3 calls and meetings");
  });

  it("drops projects the status does not know", () => {
    const rows = projectRows(
      [{ projectId: "gone", minutes: 5 }, { projectId: null, minutes: 9 }, { projectId: "a", minutes: 3 }],
      [project("a")],
    );
    expect(rows.map((r) => r.project?.id ?? null)).toEqual([null, "a"]);
  });

  it("leaves out the running meeting while in it", () => {
    const meeting: RequestView = { id: "m", kind: "meeting", status: "pending", source: "asked", used: false, note: null, startedMs: 1, endedMs: null };
    expect(listedRequests([meeting], "in_meeting")).toEqual([]);
    expect(listedRequests([{ ...meeting, endedMs: 2 }], "in_meeting")).toHaveLength(1);
    expect(requestWord({ ...meeting, kind: "extra_break", status: "approved", used: true })).toBe("Taken");
    expect(requestWord({ ...meeting, status: "declined" })).toBe("Declined");
  });
});

describe("the today page", () => {
  it("shows a finished day from its first start to its last end, with its sums", () => {
    renderScreen(TodayPage, todayStatus(), day());
    expect(screen.getByText("9:00 am").parentElement?.textContent).toBe("9:00 am to 2:00 pm");
    expect(screen.getByText("4 h 55 min")).toBeTruthy();
    expect(screen.getByText("free break time used")).toBeTruthy();
    expect(screen.getByText("15 min")).toBeTruthy();
    expect(screen.getByText("1 h 30 min · from 9:00 am")).toBeTruthy();
    expect(screen.getByText("45 min · 1 call or meeting")).toBeTruthy();
    expect(screen.queryByText(/^Screenshots/)).toBeNull();
    expect(screen.queryByText("Your AI agents today")).toBeNull();
  });

  it.each<[string, Today | null, Partial<Status>, string]>([
    ["unreadable", { ...day(), unreadable: true }, {}, "Today's records couldn't be read on this PC just now. Your time is still recorded; your whole day is on the website."],
    ["not here yet", null, {}, "Loading today…"],
    ["empty", day({ stretches: [] }), {}, "Nothing recorded yet today. Press Start Work to begin."],
    ["just started", day({ stretches: [] }), { phase: "working", sessionStartedMs: NOW }, "You started at 2:50 pm. Your first minute shows here in a moment."],
  ])("%s", (_, today, changes, text) => {
    renderScreen(TodayPage, todayStatus(changes), today);
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByRole("button", { name: /Your whole day on the website/ })).toBeTruthy();
  });

  it("shows six project rows and how many more, and screenshots taken while they are off", async () => {
    const projects = ["a", "b", "c", "d", "e", "f", "g"].map(project);
    renderScreen(
      TodayPage,
      todayStatus({ projects }),
      day({ screenshots: 4, picked: [...projects.map((p, i) => ({ projectId: p.id, minutes: 70 - i })), { projectId: "gone", minutes: 1 }] }),
    );
    expect(screen.getByText("and 1 more on your timesheet")).toBeTruthy();
    expect(screen.getByText("Screenshots 4").getAttribute("title")).toBe(
      "Your company has turned screenshots off. You can see the ones taken today on the website.",
    );
    expect(screen.getByText("P a · 1 h 10 min")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Your whole day on the website/ }));
    await settle();
    expect(program.calls.filter((c) => c.command === "open_dashboard").map((c) => c.args)).toEqual([{ page: "my-day" }]);
  });

  it("shows today's star and not yesterday's", () => {
    const star = {
      date: "2026-12-14", pieces: 0b00011, earned: 2, complete: false, streak: 0, line: "Two down", stickers: [],
      tolva: { latest: [], count: 0 }, sky: null, expected: true, worked: true, endFinishes: false,
    };
    renderScreen(TodayPage, todayStatus({ tolva: star }), day());
    expect(screen.getByText("Your star: 2 of 5 pieces")).toBeTruthy();
    expect(screen.getByRole("list", { name: "The pieces" }).textContent).toContain("Start Work: earned");
    cleanup();
    renderScreen(TodayPage, todayStatus({ tolva: { ...star, date: "2026-12-13" } }), day());
    expect(screen.queryByText(/Your star/)).toBeNull();
  });
});
