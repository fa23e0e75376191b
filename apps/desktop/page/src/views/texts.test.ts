import { describe, expect, it } from "vitest";
import type { Account, Today } from "../bridge/records";
import { NOTICE_SECTIONS, NOTICE_SUMMARY } from "./account/privacyNotice";
import { codeDigits } from "./account/CodeBoxes";
import {
  agentLine,
  approverOf,
  autoEndedTexts,
  bigCounterParts,
  breakReviewLine,
  endOfDayLine,
  firstName,
  freeBreakCaption,
  greeting,
  idleWords,
  isBackupCode,
  meetingApprovalLine,
  minutesLeft,
  signInFailure,
  spokenDuration,
  timerText,
  toolName,
} from "./texts";

const KOLKATA = "Asia/Kolkata";
// 00:00 on 3 June 2024 in Kolkata.
const MIDNIGHT = Date.UTC(2024, 5, 2, 18, 30);
const at = (h: number, m: number) => MIDNIGHT + (h * 60 + m) * 60_000;

const account = (role: string, approver: string): Account => ({
  user: { id: "u", name: "Asha", role },
  team: null,
  approver,
  needsConsent: false,
});

describe("greeting", () => {
  it.each([
    [at(0, 0), "Good morning"],
    [at(11, 59), "Good morning"],
    [at(12, 0), "Good afternoon"],
    [at(16, 59), "Good afternoon"],
    [at(17, 0), "Good evening"],
  ])("at %s reads %s in the status's zone", (ms, text) => {
    expect(greeting(ms, KOLKATA)).toBe(text);
  });

  it("follows the zone it is given, not the machine's", () => {
    // 11:59 in Kolkata is 06:29 in London and 22:29 the day before in Los Angeles.
    expect(greeting(at(11, 59), "America/Los_Angeles")).toBe("Good evening");
  });

  it("greets by the first word of the name exactly as typed", () => {
    const named = (name: string) => ({ ...account("member", "manager"), user: { id: "u", name, role: "member" } });
    expect(firstName(named("  asha   Rao"))).toBe("asha");
    expect(firstName(named("   "))).toBeNull();
    expect(firstName(null)).toBeNull();
  });
});

describe("counters", () => {
  it.each([
    [0, "0", "00", "0 minutes"],
    [-5_000, "0", "00", "0 minutes"],
    [59_999, "0", "59", "0 minutes"],
    [65_000, "1", "05", "1 minute"],
    [3_600_000, "1:00", "00", "1 hour"],
    [3_909_000, "1:05", "09", "1 hour 5 minutes"],
    [7_260_000, "2:01", "00", "2 hours 1 minute"],
  ])("%i ms shows %s:%s and reads %s", (ms, main, seconds, spoken) => {
    const parts = bigCounterParts(ms);
    expect([parts.main, parts.seconds]).toEqual([main, seconds]);
    expect(spokenDuration(parts.minutes)).toBe(spoken);
  });

  it.each([
    [61_000, "1:01", 2],
    [60_000, "1:00", 1],
    [60_001, "1:01", 2],
    [500, "0:01", 1],
    [0, "0:00", 0],
    [-3_000, "0:00", 0],
  ])("a time left of %i ms shows %s and counts %i minutes", (ms, text, minutes) => {
    expect(timerText(ms)).toBe(text);
    expect(minutesLeft(ms)).toBe(minutes);
  });
});

describe("free break caption", () => {
  it.each([
    [5 * 60_000 + 59_000, false, "5 min of free break time left"],
    [60_000, false, "1 min of free break time left"],
    [6 * 60_000, false, null],
    [59_000, false, null],
    [5 * 60_000, true, null],
  ])("%i ms left (extra %s)", (left, extraBreak, caption) => {
    expect(freeBreakCaption({ freeBreakLeftMs: left, extraBreak })).toBe(caption);
  });
});

describe("work that ended by itself", () => {
  it.each([
    [1, "1 minute"],
    [45, "45 minutes"],
    [60, "an hour"],
    [61, "1 hour 1 minute"],
    [62, "1 hour 2 minutes"],
    [120, "2 hours"],
    [121, "2 hours 1 minute"],
  ])("%i idle minutes read %s", (minutes, words) => {
    expect(idleWords(minutes)).toBe(words);
  });

  it("names the cause, the time and the device", () => {
    const texts = (cause: "inactive" | "shutdown" | "closed" | "logged_out" | "stopped") =>
      autoEndedTexts({ endedMs: 0, cause, idleMinutes: 60 }, "10:10 am", "PC");
    expect(texts("inactive").text).toBe("At 10:10 am, after an hour without activity. Nothing has been recorded since then.");
    expect(texts("shutdown").title).toBe("Your day ended when the PC shut down");
    expect(texts("closed").text).toBe(
      "At 10:10 am. The PC turned off, or Quorvane was closed, without End Work. Nothing has been recorded since then.",
    );
    expect(texts("closed").tip).toBe("Still working? Press Start Work: your day goes on from now.");
    // Only a power-off the system announced is told as a shut-down.
    expect(texts("logged_out").title).toBe("Your day ended when you signed out of the PC");
    expect(texts("stopped").title).toBe("Your day ended when Quorvane was closed");
    expect(texts("stopped").text).toBe("At 10:10 am, when Quorvane was told to close without End Work. Nothing has been recorded since then.");
  });
});

describe("sign-in", () => {
  it.each([
    ["abcde-12345", true],
    ["abcde12345", true],
    ["  ABCDE-12345 ", true],
    ["abcde_12345", false],
    ["abcd-12345", false],
    ["abcde--12345", false],
    ["", false],
  ])("%j is a backup code: %s", (code, ok) => {
    expect(isBackupCode(code)).toBe(ok);
  });

  it.each([
    [{ message: "x", code: "INVALID_PASSWORD" }, "That password isn't right.", true, null],
    [{ message: "x", code: "INVALID_EMAIL" }, "x", true, null],
    [{ message: "x", code: "INVALID_CODE" }, "That code didn't work. Check that the time on your phone is correct and try again.", false, null],
    [{ message: "Not on a plan.", code: "not_on_plan" }, "Not on a plan.", false, "plan"],
    [{ message: "Paused.", code: "company_suspended" }, "Paused.", false, "paused"],
    ["The network is down.", "The network is down.", false, null],
    [42, "Something went wrong. Please try again.", false, null],
  ])("a refusal %j shows its text, marks the field or turns into a note", (failure, error, fieldInvalid, note) => {
    expect(signInFailure(failure)).toEqual({ error, fieldInvalid, note });
  });

  it("keeps the digits of a pasted code, six at most", () => {
    expect(codeDigits("123 456")).toBe("123456");
    expect(codeDigits("12-34-56-78")).toBe("123456");
    expect(codeDigits("abc")).toBe("");
  });
});

describe("the agent's run", () => {
  const today = (agents: Today["agents"], stretchEnd = at(10, 45)): Pick<Today, "stretches" | "agents"> => ({
    stretches: [{ fromMs: at(9, 0), toMs: stretchEnd, group: "worked", projectId: null }],
    agents,
  });
  const span = (from: number, to: number, mode: "wait" | "added" | "beside" = "added") => ({ fromMs: from, toMs: to, mode, remote: false });

  it("joins the spans that meet, back from the one reaching the last stretch's end", () => {
    const spans = [span(at(10, 0), at(10, 30)), span(at(10, 30), at(10, 45), "beside")];
    expect(agentLine("Codex", at(10, 45), today(spans))).toBe("Codex is working · for 45 min");
  });

  it.each([
    ["a wait before the run", [span(at(9, 0), at(10, 0), "wait"), span(at(10, 0), at(10, 45))], "Codex is working · for 45 min"],
    ["a gap before the run", [span(at(9, 0), at(9, 59)), span(at(10, 0), at(10, 45))], "Codex is working · for 45 min"],
    ["a last span that is a wait", [span(at(10, 0), at(10, 45), "wait")], "Codex is working"],
    ["a last span that ends early", [span(at(10, 0), at(10, 40))], "Codex is working"],
    ["no span at all", [], "Codex is working"],
  ])("with %s", (_, spans, line) => {
    expect(agentLine("Codex", at(10, 45), today(spans))).toBe(line);
  });

  it("counts at least one minute", () => {
    expect(agentLine("Codex", at(10, 45), today([span(at(10, 45), at(10, 45))]))).toBe("Codex is working · for 1 min");
  });
});

describe("interrupt lines", () => {
  it.each([
    ["owner", "manager", "self"],
    ["member", "owner", "owner"],
    ["member", "manager", "manager"],
    ["member", "someone", "manager"],
  ])("a %s whose approver is %s is approved by %s", (role, approver, expected) => {
    expect(approverOf(account(role, approver))).toBe(expected);
  });

  it("words the break review and the meeting approval by the approver", () => {
    expect(breakReviewLine("manager")).toBe("Your free break time is used up, so your manager reviews this break.");
    expect(breakReviewLine("owner")).toBe("Your free break time is used up, so the owner reviews this break.");
    expect(breakReviewLine("self")).toBeNull();
    expect(meetingApprovalLine(0, "self")).toBe("It counts as a meeting.");
    expect(meetingApprovalLine(90, "manager")).toBe("It counts as a meeting. Up to 1 h 30 min of meetings a day count without approval.");
    expect(meetingApprovalLine(0, "owner")).toBe("The owner can approve it as a meeting.");
    expect(meetingApprovalLine(0, "manager")).toBe("Your manager can approve it as a meeting.");
  });

  it("names a known AI tool and shows an unknown id as it is", () => {
    expect(toolName("copilot_cli")).toBe("GitHub Copilot CLI");
    expect(toolName("tldv")).toBe("tl;dv");
    expect(toolName("some_new_tool")).toBe("some_new_tool");
    expect(toolName("constructor")).toBe("constructor");
  });

  it("joins the end-of-day line from the schedule and the star", () => {
    expect(endOfDayLine("7:00 pm", true)).toBe("Your work day ends at 7:00 pm. End Work to finish your star.");
    expect(endOfDayLine(null, true)).toBe("End Work to finish your star.");
    expect(endOfDayLine(null, false)).toBeNull();
  });
});

describe("the privacy notice", () => {
  it("has five summary items and thirteen sections of 62 items in their order", () => {
    expect(NOTICE_SUMMARY).toHaveLength(5);
    expect(NOTICE_SECTIONS.map((s) => [s.heading, s.items.length])).toEqual([
      ["When it records", 2],
      ["What it records", 13],
      ["Productive and unproductive time", 2],
      ["Projects and timesheets", 3],
      ["Leave and holidays", 9],
      ["AI tools", 7],
      ["What it never records", 3],
      ["Tolva", 5],
      ["Signing in", 1],
      ["Who can see it", 3],
      ["AI assistants", 6],
      ["Fair review", 4],
      ["Your rights", 4],
    ]);
  });
});
