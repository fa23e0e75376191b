import { describe, expect, it } from "vitest";
import type { Status, Today } from "../bridge/records";
import { account, calmStatus, PROGRAM_STATUS } from "../testing/status";
import { CLOSED, interruptKey, pickView, viewKey, type Navigation } from "./viewOrder";

const today = (stretches: number, unreadable = false): Today =>
  ({
    unreadable,
    stretches: Array.from({ length: stretches }, (_, i) => ({ fromMs: i * 60_000, toMs: (i + 1) * 60_000, group: "worked", projectId: null })),
    agents: [],
  }) as unknown as Today;

const question = { fromMs: 1717392000000, toMs: 1717392600000 };
const approved = { id: "r1", status: "approved", note: null };
const declined = { id: "r2", status: "declined", note: null };
const opened = (page: string, over: string | null = null, typing = false): Navigation => ({ opened: page, typing, over });

describe("pickView", () => {
  const cases: [string, Status | null, Today | null, Navigation, string][] = [
    ["no status yet", null, null, CLOSED, "loading"],
    ["the program's own record shows its close hint", PROGRAM_STATUS, null, CLOSED, "close-hint"],
    ["the close hint also while signed out", calmStatus({ account: null, closeHint: "note" }), null, CLOSED, "close-hint"],
    ["signed out", calmStatus({ account: null }), null, CLOSED, "sign-in"],
    ["signed out, updates page", calmStatus({ account: null }), null, opened("updates"), "opened:updates"],
    ["signed out, recorded page", calmStatus({ account: null }), null, opened("recorded"), "opened:recorded"],
    ["signed out, today page", calmStatus({ account: null }), null, opened("today"), "sign-in"],
    ["consent missing", calmStatus({ account: account(true) }), null, CLOSED, "consent"],
    ["consent missing, sign-out page", calmStatus({ account: account(true) }), null, opened("sign-out"), "opened:sign-out"],
    ["consent missing, preferences", calmStatus({ account: account(true) }), null, opened("preferences"), "consent"],
    ["installing", calmStatus({ update: { version: "2", installing: true } }), null, opened("today"), "updating"],
    ["an update not installing", calmStatus({ update: { version: "2", installing: false } }), null, CLOSED, "base:working"],
    ["a question", calmStatus({ question }), null, CLOSED, "question"],
    ["a question over an open page", calmStatus({ question }), null, opened("today"), "question"],
    ["a question while typing", calmStatus({ question }), null, opened("break", null, true), "opened:break"],
    ["a page opened over this question", calmStatus({ question }), null, opened("today", `question:${question.fromMs}`), "opened:today"],
    ["a page opened over an older question", calmStatus({ question }), null, opened("today", "question:1"), "question"],
    ["a prompt", calmStatus({ prompt: "lunch" }), null, CLOSED, "prompt:lunch"],
    ["a prompt leaves working-on open", calmStatus({ prompt: "lunch" }), null, opened("working-on"), "opened:working-on"],
    ["a prompt over another page", calmStatus({ prompt: "lunch" }), null, opened("today"), "prompt:lunch"],
    ["a question before a prompt", calmStatus({ question, prompt: "lunch" }), null, CLOSED, "question"],
    ["an approved answer while working", calmStatus({ answered: approved }), null, CLOSED, "answered:r1"],
    ["an approved answer waits out a break", calmStatus({ answered: approved, phase: "on_break" }), null, CLOSED, "base:on-break"],
    ["a declined answer on a break", calmStatus({ answered: declined, phase: "on_break" }), null, CLOSED, "answered:r2"],
    ["a page that may show", calmStatus(), null, opened("break"), "opened:break"],
    ["a page that may not show now", calmStatus({ phase: "on_break" }), null, opened("break"), "base:on-break"],
    ["an unknown page", calmStatus(), null, opened("settings"), "base:working"],
    ["working-on without projects", calmStatus({ projects: [] }), null, opened("working-on"), "base:working"],
    ["sort-today after work", calmStatus({ phase: "not_working" }), null, opened("sort-today"), "opened:sort-today"],
    ["this-mac without permissions", calmStatus({ permissions: null }), null, opened("this-mac"), "base:working"],
    ["in a meeting", calmStatus({ phase: "in_meeting" }), null, CLOSED, "base:in-meeting"],
    ["ended by itself", calmStatus({ phase: "not_working", autoEnded: { endedMs: 1, cause: "inactive", idleMinutes: 30 } }), null, CLOSED, "base:auto-ended"],
    ["a day with stretches", calmStatus({ phase: "not_working", workedSeconds: 0 }), today(1), CLOSED, "base:day-done"],
    ["a summary without stretches", calmStatus({ phase: "not_working", workedSeconds: 600 }), today(0), CLOSED, "base:not-started"],
    ["an unreadable summary falls back to the seconds", calmStatus({ phase: "not_working", workedSeconds: 600 }), today(0, true), CLOSED, "base:day-done"],
    ["no summary, no seconds", calmStatus({ phase: "not_working", workedSeconds: 0 }), null, CLOSED, "base:not-started"],
    ["the seat question after the day", calmStatus({ phase: "not_working", seatQuestion: "codex" }), null, CLOSED, "seat:codex"],
    ["the seat question waits while working", calmStatus({ seatQuestion: "codex" }), null, CLOSED, "base:working"],
  ];
  it.each(cases)("%s", (_name, status, summary, nav, key) => {
    expect(viewKey(pickView(status, summary, nav))).toBe(key);
  });
});

describe("interruptKey", () => {
  it.each<[string, Partial<Status>, string | null]>([
    ["a question", { question, prompt: "lunch" }, `question:${question.fromMs}`],
    ["a prompt", { prompt: "lunch", answered: approved }, "prompt:lunch"],
    ["an answer", { answered: declined }, "answered:r2"],
    ["nothing", {}, null],
    ["nobody signed in", { account: null, question }, null],
    ["consent missing", { account: account(true), question }, null],
  ])("%s", (_name, changes, key) => {
    expect(interruptKey(calmStatus(changes))).toBe(key);
  });
});
