// The words that name the system: each system reads its own, and nothing the
// page draws on Linux names Windows or a Mac.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import { SYSTEMS, SYSTEM_TEXTS, systemText, type System } from "../bridge/platform";
import type { Status } from "../bridge/records";
import { StatusBar } from "../frame/StatusBar";
import { NoticeLine } from "../common/NoticeLine";
import { noticeFor } from "../common/notice";
import type { ScreenName } from "../common/viewProps";
import { fakeProgram } from "../testing/fakeProgram";
import { account, calmStatus } from "../testing/status";
import { NOTICE_SUMMARY } from "./account/privacyNotice";
import { screens } from "./registry";
import { renderScreen, settle } from "./testing/renderScreen";

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  const program = fakeProgram();
  program.answers.startup = { ok: true };
  program.answers.check_for_updates = { ok: null };
});
afterEach(cleanup);

const NOW = calmStatus().nowMs;

// Every screen, with the status that gives it the most to say.
const SCREENS: readonly [ScreenName, Partial<Status>][] = [
  ["sign-in", { account: null, signedOut: { dayEndedMs: null } }],
  ["consent", { account: account(true) }],
  ["sign-out", {}],
  ["not-started", { phase: "not_working" }],
  ["working", { screenshotsPerHour: 6 }],
  ["on-break", { phase: "on_break", breakStartedMs: NOW - 600_000 }],
  ["in-meeting", { phase: "in_meeting", meetingStartedMs: NOW - 600_000 }],
  ["auto-ended", { phase: "not_working", autoEnded: { endedMs: NOW - 600_000, cause: "shutdown", idleMinutes: 0 } }],
  ["paused", {}],
  ["question", { question: { fromMs: NOW - 3_600_000, toMs: NOW - 600_000 }, freeBreakLeftMs: 0 }],
  ["prompt", { prompt: "break_over", phase: "on_break", freeBreakLeftMs: 0 }],
  ["answered", { answered: { id: "r1", status: "approved", note: null } }],
  ["seat", { seatQuestion: "codex" }],
  ["close-hint", { closeHint: "note" }],
  ["close-hint", { closeHint: "ask" }],
  ["updating", { update: { version: "1.0.28", installing: true } }],
  ["day-done", { phase: "not_working" }],
  ["break", { freeBreakLeftMs: 3_600_000 }],
  ["meeting", {}],
  ["working-on", {}],
  ["sort-today", {}],
  ["today", {}],
  ["recorded", { unusualChecks: true, screenshotsPerHour: 6 }],
  ["preferences", { schedule: { reminders: true, startMs: NOW, lunchMs: null, endMs: NOW + 3_600_000 } }],
  ["this-mac", { permissions: { inputMonitoring: false, accessibility: false, screenRecording: false, gnomeExtension: null }, unusualChecks: true, screenshotsPerHour: 6 }],
  ["updates", {}],
  ["whats-new", { whatsNew: { version: "1.0.27", notes: "- Faster start", seen: true } }],
];

// All a person can read: the text, and the names and hints given to controls.
function readable(root: HTMLElement): string {
  const labels = [...root.querySelectorAll("[aria-label], [title], [placeholder]")].flatMap((e) =>
    ["aria-label", "title", "placeholder"].map((name) => e.getAttribute(name) ?? ""),
  );
  return [root.textContent ?? "", ...labels].join("\n");
}

// The privacy notice is one agreed text for every system; it names the Mac's
// menu bar only as the other place the icon may be.
const AGREED = NOTICE_SUMMARY[0];
const OTHER_SYSTEMS = /Windows|\bMac\b|macOS|Dock|menu bar|System Settings|Task Manager|taskbar/;

describe("on Linux", () => {
  it.each(SCREENS)("the %s screen names neither Windows nor a Mac", async (name, changes) => {
    const status = calmStatus({ system: "linux", ...changes });
    const view = renderScreen(screens[name], status);
    await settle();
    const text = readable(view.container).replaceAll(AGREED, "");
    expect(text.trim()).not.toBe("");
    expect(text).not.toMatch(OTHER_SYSTEMS);
  });

  it("the status bar and the offline notice name the computer", () => {
    const status = calmStatus({
      system: "linux",
      screenshotsPerHour: 6,
      sync: { ...calmStatus().sync, offlineSinceMs: NOW - 600_000 },
    });
    const { container } = render(
      <>
        <StatusBar status={status} />
        <NoticeLine notice={noticeFor(status, null)} open={() => {}} />
      </>,
    );
    const text = readable(container);
    expect(text).toContain("while you work at the PC.");
    expect(text).toContain("Your time is saved on this PC and goes to the website by itself.");
    expect(text).not.toMatch(OTHER_SYSTEMS);
  });

  it("every system text has its own Linux words", () => {
    for (const [key, texts] of Object.entries(SYSTEM_TEXTS)) expect(texts.linux, key).not.toMatch(OTHER_SYSTEMS);
  });
});

describe("each system reads its own words", () => {
  // [system, login card title, switch, where else to change it, crash-report system, lock hint, close hint]
  it.each<[System, string, string, string, string, string, string]>([
    [
      "macos",
      "Open at login",
      "Open Quorvane when you log in",
      "System Settings › General › Login Items",
      "your macOS version.",
      "Lock your Mac (⌃⌘Q) and go.",
      "Find the star in the menu bar at the top right of the screen, or click Quorvane in the Dock, to open this window again.",
    ],
    [
      "windows",
      "Start with Windows",
      "Open Quorvane when Windows starts",
      "Windows' Task Manager",
      "your Windows version.",
      "Lock your PC and go.",
      "Find it in the tray by the clock, under ^ if you don't see it there. Click it to open this window again.",
    ],
    [
      "linux",
      "Open at login",
      "Open Quorvane when you log in",
      "your desktop's startup applications",
      "your Linux version.",
      "Lock your PC and go.",
      "Find its star among the status icons in your panel, by the clock. Click it to open this window again.",
    ],
  ])("%s", async (system, title, label, elsewhere, crash, lock, hint) => {
    const prefs = renderScreen(screens.preferences, calmStatus({ system }));
    await settle();
    expect(screen.getByText(title)).toBeTruthy();
    expect(screen.getByRole("switch", { name: label })).toBeTruthy();
    expect(prefs.container.textContent).toContain(`You can also change this in ${elsewhere}; Quorvane never turns it back on by itself.`);
    expect(prefs.container.textContent).toContain(crash);
    cleanup();

    renderScreen(screens.break, calmStatus({ system, freeBreakLeftMs: 3_600_000 }));
    expect(screen.getByText(`${lock} When you unlock it, the app asks if you're back.`)).toBeTruthy();
    cleanup();

    renderScreen(screens["close-hint"], calmStatus({ system, closeHint: "note" }));
    expect(screen.getByText(hint)).toBeTruthy();
  });

  it("only Windows offers a click on a notification", () => {
    expect(SYSTEMS.map((system) => systemText(system, "notificationClick"))).toEqual([
      "",
      " Click one to open it on the website.",
      "",
    ]);
  });

  it("the permissions page keeps the Mac's words off Linux and has its own on it", () => {
    const texts = (system: System) => [systemText(system, "permissionsTitle"), systemText(system, "permissionsIntro")];
    expect(texts("macos")).toEqual([
      "This Mac",
      "macOS asks you to allow these in System Settings. Quorvane works without them, with less.",
    ]);
    expect(texts("windows")).toEqual(texts("macos"));
    expect(texts("linux")[0]).toBe("This PC");
  });

  it("a system the page doesn't know reads as Windows", () => {
    expect(systemText("plan9", "loginTitle")).toBe("Start with Windows");
  });
});
