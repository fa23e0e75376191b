import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { cleanup, fireEvent, screen } from "@testing-library/react";
import { bridge } from "../../bridge/bridge";
import type { Status } from "../../bridge/records";
import { fakeProgram } from "../../testing/fakeProgram";
import { account, calmStatus } from "../../testing/status";
import { renderScreen, settle } from "../testing/renderScreen";
import { checkedSortSheet, weekName, websitePage } from "./sortSheet";
import { SortTodayPage } from "./SortTodayPage";

let program: ReturnType<typeof fakeProgram>;
beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  program = fakeProgram();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const week = (changes: Record<string, unknown> = {}) => ({
  week: "2026-12-07", last: false, worked: 2400, unsorted: 0, approvalOn: true, canSubmit: true, status: "open", notYet: null, approver: null, ...changes,
});
const answer = (changes: Record<string, unknown> = {}) => ({
  date: "2026-12-14",
  looseTotal: 45,
  loose: [
    { kind: "app", name: "Figma", minutes: 30, suggestion: { projectId: "p1" } },
    { kind: "site", name: "docs.example.com", minutes: 15, suggestion: { projectId: "gone" } },
  ],
  projects: { p1: { name: "Website" } },
  week: week(),
  ...changes,
});
const member = (approver = "manager"): Status["account"] => ({ ...account()!, user: { ...account()!.user, role: "member" }, approver });
const sortStatus = (changes: Partial<Status> = {}) => calmStatus({ phase: "not_working", account: member(), ...changes });
const sent = (command: string) => program.calls.filter((c) => c.command === command).map((c) => c.args);

describe("the sort-today answer", () => {
  it("names the week and its website page by its dates when it does not say", () => {
    const w = checkedSortSheet(answer({ week: week({ last: null, week: "2026-06-01" }), date: "2026-06-08" }))!;
    expect(weekName(w.week!, w.date)).toBe("Last week");
    expect(websitePage(w.week!, w.date)).toBe("timesheet?week=2026-06-01");
    expect(weekName(w.week!, "2026-06-07")).toBe("Your week");
    expect(websitePage(w.week!, "2026-06-07")).toBe("timesheet");
  });

  it("leaves out rows and a week of another shape", () => {
    const sheet = checkedSortSheet(answer({ loose: [{ kind: "app", name: "<i>x</i>", minutes: 5, suggestion: null }, { kind: 3 }], week: { week: 1 } }))!;
    expect(sheet.loose.map((r) => r.name)).toEqual(["<i>x</i>"]);
    expect(sheet.week).toBeNull();
    expect(checkedSortSheet("nope")).toBeNull();
  });
});

describe("the sort-today page", () => {
  it("sorts a row to its suggestion, once while busy, and asks again", async () => {
    program.answers.timesheet = { ok: answer() };
    renderScreen(SortTodayPage, sortStatus());
    await settle();
    expect(screen.getByText("45 min today has no project")).toBeTruthy();
    expect(screen.getByText("Website?")).toBeTruthy();
    expect(screen.getByText("That project?")).toBeTruthy();
    const yes = screen.getAllByRole("button", { name: "Yes" })[0];
    fireEvent.click(yes);
    fireEvent.click(yes);
    await settle();
    expect(sent("sort_today")).toEqual([{ date: "2026-12-14", kind: "app", name: "Figma", projectId: "p1" }]);
    expect(sent("timesheet")).toHaveLength(2);
  });

  it("drops the answer of an older fetch and keeps the last one under a failed refetch", async () => {
    const answers: ((v: unknown) => void)[] = [];
    const fails: ((e: unknown) => void)[] = [];
    vi.spyOn(bridge, "timesheet").mockImplementation(() => new Promise((resolve, reject) => (answers.push(resolve), fails.push(reject))));
    renderScreen(SortTodayPage, sortStatus());
    await act(async () => fails[0]({ message: "No internet", code: null }));
    expect(screen.getByText("No internet")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await act(async () => answers[1](answer()));
    expect(screen.getByText("45 min today has no project")).toBeTruthy();
    // Two sorts, each asking again; the first refetch answers last and is dropped.
    fireEvent.click(screen.getAllByRole("button", { name: "Yes" })[0]);
    await settle();
    fireEvent.click(screen.getAllByRole("button", { name: "Yes" })[1]);
    await settle();
    expect(answers).toHaveLength(4);
    await act(async () => answers[3](answer({ looseTotal: 0, loose: [] })));
    await act(async () => answers[2](answer({ looseTotal: 15 })));
    expect(screen.getByText("Every hour of today is sorted")).toBeTruthy();
    // A failed refetch keeps the answer shown.
    fireEvent.click(screen.getByRole("button", { name: "Submit week" }));
    await settle();
    await act(async () => fails[4]({ message: "No internet", code: null }));
    expect(screen.getByText("The latest didn't load: No internet")).toBeTruthy();
    expect(screen.getByText("Every hour of today is sorted")).toBeTruthy();
  });

  it.each<[string, Status["account"], string, string]>([
    ["a member", member("manager"), "open", "Week sent. Your manager approves it next."],
    ["a member sending again", member("owner"), "rejected", "Sent again. The owner approves it next."],
    ["the owner", { ...account()!, user: { ...account()!.user, role: "owner" } }, "rejected", "Sent again and approved."],
  ])("tells %s how the week went", async (_, acc, weekStatus, text) => {
    program.answers.timesheet = { ok: answer({ looseTotal: 0, loose: [], week: week({ status: weekStatus }) }) };
    renderScreen(SortTodayPage, sortStatus({ account: acc }));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: weekStatus === "rejected" ? "Submit again" : "Submit week" }));
    await settle();
    expect(sent("submit_week")).toEqual([{ week: "2026-12-07" }]);
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("hides the week once it is no longer open, and explains a week not ready", async () => {
    program.answers.timesheet = { ok: answer({ week: week({ status: "approved" }) }) };
    renderScreen(SortTodayPage, sortStatus());
    await settle();
    expect(screen.queryByText(/Your week:/)).toBeNull();
    cleanup();
    program.answers.timesheet = { ok: answer({ week: week({ canSubmit: false }) }) };
    renderScreen(SortTodayPage, sortStatus());
    await settle();
    expect(screen.getByText("You can send it from the end of your last work day.")).toBeTruthy();
  });
});
