import { describe, expect, it } from "vitest";
import { fakeProgram } from "../testing/fakeProgram";
import { bridge, type Bridge, windowLabel } from "./bridge";
import { COMMAND_NAMES } from "./commands.gen";
import type { Draft, NoteInput } from "./records";

const draft: Draft = { body: "b", post: false, savedMs: 5, projectId: null, taskId: null };
const note: NoteInput = { body: "b", projectId: "p", taskId: null, post: true, pictures: [] };

// Each method as the page calls it, and the command and argument object the
// program must receive. Arguments left out take their defaults.
const CASES: [keyof Bridge, unknown[], string, Record<string, unknown>][] = [
  ["status", [], "status", {}],
  ["askPermission", ["accessibility"], "ask_permission", { kind: "accessibility" }],
  ["today", [], "today", {}],
  ["signIn", ["a@b.c", "pw"], "sign_in", { email: "a@b.c", password: "pw" }],
  ["signIn", ["a@b.c", "pw", "123456"], "sign_in", { email: "a@b.c", password: "pw", code: "123456" }],
  ["signOut", [], "sign_out", {}],
  ["acceptPrivacyNotice", [3], "accept_privacy_notice", { noticeVersion: 3 }],
  ["answerAiSeat", ["cursor", "own_plan"], "answer_ai_seat", { toolId: "cursor", answer: "own_plan" }],
  ["startWork", [], "start_work", { projectId: null, taskId: null }],
  ["startWork", ["p", "t"], "start_work", { projectId: "p", taskId: "t" }],
  ["setProject", ["p"], "set_project", { projectId: "p", taskId: null }],
  ["setTaskToasts", [false], "set_task_toasts", { on: false }],
  ["takeBreak", [], "take_break", { minutes: null, lunch: false }],
  ["takeBreak", [30, true], "take_break", { minutes: 30, lunch: true }],
  ["takeApprovedBreak", ["r"], "take_approved_break", { requestId: "r" }],
  ["askForBreak", ["bank"], "ask_for_break", { note: "bank" }],
  ["urgentBreak", [""], "urgent_break", { note: "" }],
  ["startMeeting", ["standup"], "start_meeting", { note: "standup", minutes: null }],
  ["endMeeting", [], "end_meeting", {}],
  ["answerQuestion", ["break"], "answer_question", { answer: "break", note: "" }],
  ["backToWork", [], "back_to_work", {}],
  ["endWork", [], "end_work", {}],
  ["endWorkAndQuit", [], "end_work_and_quit", {}],
  ["quit", [], "quit", {}],
  ["checkForUpdates", [], "check_for_updates", {}],
  ["updateNow", [], "update_now", {}],
  ["dismissWhatsNew", [], "dismiss_whats_new", {}],
  ["dismissAnswer", [], "dismiss_answer", {}],
  ["dismissAutoEnd", [], "dismiss_auto_end", {}],
  ["syncNow", [], "sync_now", {}],
  ["openMoreMenu", [10.5, 20], "open_more_menu", { x: 10.5, y: 20 }],
  ["windowReady", [], "window_ready", {}],
  ["hideWindow", [], "hide_window", {}],
  ["minimizeWindow", [], "minimize_window", {}],
  ["answerPrompt", ["lunch", "skip"], "answer_prompt", { prompt: "lunch", choice: "skip" }],
  ["setShortcuts", [true], "set_shortcuts", { on: true }],
  ["setCrashReports", [true], "set_crash_reports", { on: true }],
  ["reportWindowError", ["E: x", null], "report_window_error", { message: "E: x", stack: null }],
  ["startup", [], "startup", {}],
  ["setStartup", [true], "set_startup", { on: true }],
  ["keepByClock", [true], "keep_by_clock", { keep: true }],
  ["openDashboard", ["help"], "open_dashboard", { page: "help" }],
  ["timesheet", [], "timesheet", {}],
  [
    "sortToday",
    ["2026-12-14", { kind: "app", name: "Editor", extra: 1 }, "p"],
    "sort_today",
    { date: "2026-12-14", kind: "app", name: "Editor", projectId: "p" },
  ],
  ["submitWeek", ["2026-W50"], "submit_week", { week: "2026-W50" }],
  ["noteSetup", [], "note_setup", {}],
  ["noteReady", [], "note_ready", {}],
  ["openNote", [], "open_note", {}],
  ["closeNote", [draft], "close_note", { draft }],
  ["closeNote", [null], "close_note", { draft: null }],
  ["discardNoteDraft", [], "discard_note_draft", {}],
  ["saveNote", [note], "save_note", { note }],
  ["setNoteKey", [false], "set_note_key", { on: false }],
];

describe("bridge commands", () => {
  it.each(CASES)("%s(%j) sends %s", async (method, args, command, sent) => {
    const program = fakeProgram();
    await (bridge[method] as (...a: unknown[]) => Promise<unknown>)(...args);
    expect(program.calls).toEqual([{ command, args: sent }]);
  });

  it("has a method for every command of the table", () => {
    const reached = new Set(CASES.map(([, , command]) => command));
    expect(COMMAND_NAMES.filter((name) => !reached.has(name))).toEqual([]);
    expect(COMMAND_NAMES).toHaveLength(49);
  });

  it("resolves with the program's result and rejects with its failure as sent", async () => {
    const program = fakeProgram();
    program.answers.sign_in = { ok: { codeNeeded: true } };
    await expect(bridge.signIn("a@b.c", "pw")).resolves.toEqual({ codeNeeded: true });

    program.answers.start_work = { error: { message: "Please sign in first.", code: null } };
    await expect(bridge.startWork()).rejects.toEqual({ message: "Please sign in first.", code: null });

    program.answers.ask_permission = { error: "No such permission." };
    await expect(bridge.askPermission("camera")).rejects.toBe("No such permission.");
  });

  it("rejects a reply that is not the expected JSON text", async () => {
    const program = fakeProgram();
    const post = window.webkit!.messageHandlers!.quorvane!.postMessage;
    for (const reply of ["not json", "{}", "[1]", 42]) {
      window.webkit!.messageHandlers!.quorvane!.postMessage = () => Promise.resolve(reply);
      await expect(bridge.today()).rejects.toBe("The app's answer couldn't be read.");
    }
    window.webkit!.messageHandlers!.quorvane!.postMessage = post;
    expect(program.calls).toEqual([]);
  });
});

describe("bridge events", () => {
  it("registers with the program, delivers payloads, and unsubscribes", async () => {
    const program = fakeProgram();
    const pages: string[] = [];
    const stop = await bridge.onOpenPage((page) => pages.push(page));
    expect(program.calls).toEqual([
      { command: "shell:listen", args: { event: "open-page", target: "any", handler: expect.any(Number) } },
    ]);

    program.emit("open-page", "preferences");
    program.emit("status", program.status);
    expect(pages).toEqual(["preferences"]);

    stop();
    program.emit("open-page", "today");
    expect(pages).toEqual(["preferences"]);
    expect(program.calls[1]).toMatchObject({ command: "shell:unlisten", args: { event: "open-page" } });
  });

  it("gives a general listener the whole event with the listener id", async () => {
    const program = fakeProgram();
    program.answers["shell:listen"] = { ok: 77 };
    const seen: unknown[] = [];
    const stop = await bridge.listen("drop-note", (event) => seen.push(event));
    program.emit("drop-note", null);
    expect(seen).toEqual([{ event: "drop-note", id: 77, payload: null }]);
    stop();
    expect(program.calls[1]).toEqual({ command: "shell:unlisten", args: { event: "drop-note", eventId: 77 } });
  });

  it("drops the page callback when the program refuses the subscription", async () => {
    const program = fakeProgram();
    program.answers["shell:listen"] = { error: "not allowed" };
    const seen: unknown[] = [];
    await expect(bridge.onActionError((m) => seen.push(m))).rejects.toBe("not allowed");
    program.emit("action-error", "x");
    expect(seen).toEqual([]);
  });
});

describe("a handler of the program's events that fails", () => {
  it("leaves the others their event and raises its failure on the window", async () => {
    const program = fakeProgram();
    const failures: unknown[] = [];
    const seen = (event: Event) => failures.push((event as ErrorEvent).error);
    window.addEventListener("error", seen);
    const pages: string[] = [];
    const stops = [
      await bridge.onOpenPage(() => {
        throw new TypeError("no page");
      }),
      await bridge.onOpenPage((page) => pages.push(page)),
    ];
    try {
      expect(() => program.emit("open-page", "today")).not.toThrow();
      expect(pages).toEqual(["today"]);
      expect(failures).toEqual([new TypeError("no page")]);
    } finally {
      window.removeEventListener("error", seen);
      for (const stop of stops) stop();
    }
  });
});

describe("windowLabel", () => {
  it.each([
    ["", "main"],
    ["?window=note", "note"],
    ["?x=1&window=note", "note"],
    ["?window=Note", "main"],
    ["?window=main", "main"],
  ])("%j is the %s window", (search, label) => {
    expect(windowLabel(search)).toBe(label);
  });
});
