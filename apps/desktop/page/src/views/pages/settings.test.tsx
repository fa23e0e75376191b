import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { cleanup, fireEvent, screen, within } from "@testing-library/react";
import { bridge } from "../../bridge/bridge";
import type { HotKeyReach, Status } from "../../bridge/records";
import { readThemeChoice, setThemeChoice, type ThemeChoice } from "../../bridge/theme";
import { fakeProgram } from "../../testing/fakeProgram";
import { calmStatus } from "../../testing/status";
import { renderScreen, settle } from "../testing/renderScreen";
import { aiToolName } from "./aiTools";
import { PreferencesPage, notificationText } from "./PreferencesPage";
import { ThisMacPage } from "./ThisMacPage";
import { latestCard, UpdatesPage, type CheckState } from "./UpdatesPage";
import { noteLines, WhatsNewPage } from "./WhatsNewPage";

let program: ReturnType<typeof fakeProgram>;
beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  program = fakeProgram();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});
const sent = (command: string) => program.calls.filter((c) => c.command === command).map((c) => c.args);

describe("the updates page's card", () => {
  const I = "Quorvane closes for a few seconds to install it, then opens again by itself.";
  const A = "It installs after End Work, so your work is never interrupted.";
  const R = "When it's ready, press Restart and update, or let it install by itself after End Work or when Quorvane next starts.";
  const base = { update: null, download: null, phase: "not_working", version: "1.0.27" } as const;
  const none: CheckState = { kind: "none" };
  it.each<[string, Partial<Status>, CheckState, string, string | null, number | null, "install" | "check" | null]>([
    ["installing wins", { update: { version: "1.1", installing: true }, download: { version: "1.1", percent: 5, failed: true } }, none, "Installing version 1.1", I, null, null],
    ["a failed download", { download: { version: "1.1", percent: 40, failed: true } }, none, "The download didn't finish", "Version 1.1 couldn't be downloaded just now. Quorvane tries again by itself in a few minutes, or press Try again.", null, "check"],
    ["a package that can't run here", { download: { version: "1.1", percent: 0, failed: true, problem: "the package is for ARM64" } }, none, "Version 1.1 can't be installed", "The package is for ARM64. Quorvane waits for a version that runs here; your work isn't affected.", null, "check"],
    ["a download at work", { phase: "working", download: { version: "1.1", percent: 42.4, failed: false } }, none, "Downloading version 1.1", A, 42, null],
    ["a download after work", { download: { version: "1.1", percent: 140, failed: false } }, none, "Downloading version 1.1", R, 100, null],
    ["ready at work", { phase: "in_meeting", update: { version: "1.1", installing: false } }, none, "Version 1.1 is ready", A, null, null],
    ["ready after work", { update: { version: "1.1", installing: false } }, { kind: "checking" }, "Version 1.1 is ready", I, null, "install"],
    ["checking", {}, { kind: "checking" }, "Checking for updates…", null, null, null],
    ["found at work", { phase: "working" }, { kind: "found", version: "1.2" }, "Version 1.2 is available", `It downloads now. ${A}`, null, null],
    ["found", {}, { kind: "found", version: "1.2" }, "Version 1.2 is available", `It downloads now. ${R}`, null, null],
    ["failed", {}, { kind: "failed", message: "No internet" }, "Couldn't check for updates", "No internet", null, "check"],
    ["off", {}, { kind: "off", message: "Quorvane is installed in /usr/bin." }, "Updates are off", "Quorvane is installed in /usr/bin.", null, null],
    ["newest", {}, { kind: "newest", atMs: 0 }, "You're up to date", "Quorvane 1.0.27 is the newest version.", null, "check"],
    ["none", {}, none, "Quorvane 1.0.27", "Quorvane updates itself when you aren't working: after End Work, or when it starts. Never during work.", null, "check"],
  ])("%s", (_, changes, check, headline, text, percent, button) => {
    const card = latestCard({ ...base, ...changes } as Status, check);
    expect({ headline: card.headline, text: card.text, percent: card.percent, button: card.button }).toEqual({ headline, text, percent, button });
  });

  it("checks once on opening, and says when it found nothing", async () => {
    vi.spyOn(Date, "now").mockReturnValue(1797240000000);
    program.answers.check_for_updates = { ok: null };
    renderScreen(UpdatesPage, calmStatus({ update: null, download: null, timeZone: "Asia/Kolkata" }));
    await settle();
    expect(sent("check_for_updates")).toHaveLength(1);
    expect(screen.getByText("You're up to date")).toBeTruthy();
    expect(screen.getByText("Checked at 2:50 pm.")).toBeTruthy();
    program.answers.check_for_updates = { error: { message: "No internet", code: null } };
    fireEvent.click(screen.getByRole("button", { name: "Check again" }));
    await settle();
    expect(screen.getByText("Couldn't check for updates")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Try again" })).toBeTruthy();
  });

  it("says why updates are off, and offers no check", async () => {
    const why = "Quorvane is installed in /usr/bin, which only an administrator can change; it gets new versions with the system's updates.";
    program.answers.check_for_updates = { error: { message: why, code: "UPDATES_OFF" } };
    renderScreen(UpdatesPage, calmStatus({ update: null, download: null }));
    await settle();
    expect(screen.getByText("Updates are off")).toBeTruthy();
    expect(screen.getByText(why)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Try again" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Check again" })).toBeNull();
  });

  it("does not check while a download runs, and offers the install once ready after work", async () => {
    const view = renderScreen(UpdatesPage, calmStatus({ phase: "working", download: { version: "1.1", percent: 30, failed: false } }));
    await settle();
    expect(sent("check_for_updates")).toEqual([]);
    expect(screen.getByRole("progressbar", { name: "Download" }).getAttribute("aria-valuenow")).toBe("30");
    expect(screen.getByText("30% downloaded")).toBeTruthy();
    view.update(calmStatus({ phase: "working", download: null, update: { version: "1.1", installing: false } }));
    expect(screen.queryByRole("button", { name: "Restart and update" })).toBeNull();
    view.update(calmStatus({ phase: "not_working", download: null, update: { version: "1.1", installing: false } }));
    program.answers.update_now = { error: { message: "Couldn't install", code: null } };
    fireEvent.click(screen.getByRole("button", { name: "Restart and update" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Couldn't install");
  });
});

// Long only by the number of its cases, each of them short.
describe("the preferences page", () => {
  const prefs = (changes: Partial<Status> = {}) =>
    calmStatus({ shortcuts: false, noteKey: false, noteKeyTypes: false, crashReports: true, taskToasts: false, aiSeats: [], ...changes });

  it.each<[HotKeyReach, RegExp | null]>([
    ["everywhere", null],
    ["desktop", /^Your desktop asks you to allow these keys the first time/],
    ["xWindows", /only while an X11 app's window is in front/],
    ["none", /never reach Quorvane/],
  ])("says under the shortcuts' switch where keys reach it: %s", (hotKeys, said) => {
    renderScreen(PreferencesPage, prefs({ system: "linux", hotKeys }));
    const card = screen.getByRole("switch", { name: "Use keyboard shortcuts in any app" }).closest("section") ?? document.body;
    const notes = [...card.querySelectorAll("p")].map((p) => p.textContent ?? "").filter((t) => /Wayland|desktop/.test(t));
    if (said) {
      expect(notes).toHaveLength(1);
      expect(notes[0]).toMatch(said);
    } else {
      expect(notes).toEqual([]);
    }
  });

  it.each<[ThemeChoice, string, ThemeChoice]>([
    ["system", "ArrowRight", "light"],
    ["light", "ArrowDown", "dark"],
    ["dark", "ArrowRight", "system"],
    ["system", "ArrowLeft", "dark"],
    ["dark", "ArrowUp", "light"],
    ["dark", "Home", "system"],
    ["system", "End", "dark"],
  ])("moves the appearance from %s with %s to %s", async (from, key, to) => {
    setThemeChoice(from);
    renderScreen(PreferencesPage, prefs());
    await settle();
    const radios = screen.getAllByRole("radio");
    // One stop for Tab: the chosen look.
    expect(radios.map((r) => r.tabIndex)).toEqual(radios.map((r) => (r.getAttribute("aria-checked") === "true" ? 0 : -1)));
    const chosen = radios.find((r) => r.getAttribute("aria-checked") === "true")!;
    chosen.focus();
    fireEvent.keyDown(chosen, { key });
    await settle();
    expect(readThemeChoice()).toBe(to);
    expect(document.activeElement).toBe(screen.getByRole("radio", { checked: true }));
    expect(document.activeElement?.textContent).toBe({ system: "System", light: "Light", dark: "Dark" }[to]);
  });

  it("sends each switch's command with the opposite of the status", async () => {
    program.answers.startup = { ok: true };
    renderScreen(PreferencesPage, prefs());
    await settle();
    for (const name of ["Use keyboard shortcuts in any app", "A quick note", "Send crash reports", "Show notifications"]) {
      fireEvent.click(screen.getByRole("switch", { name }));
    }
    await settle();
    expect(program.calls.filter((c) => c.command.startsWith("set_")).map((c) => [c.command, c.args])).toEqual([
      ["set_shortcuts", { on: true }],
      ["set_note_key", { on: true }],
      ["set_crash_reports", { on: false }],
      ["set_task_toasts", { on: true }],
    ]);
    // The switches wait for the next status.
    expect(screen.getByRole("switch", { name: "Use keyboard shortcuts in any app" }).getAttribute("aria-checked")).toBe("false");
  });

  it.each<[boolean, boolean, boolean]>([
    [true, false, true],
    [true, true, false],
    [false, false, false],
  ])("note key types a letter %s, on %s: locked %s", async (types, on, locked) => {
    renderScreen(PreferencesPage, prefs({ noteKeyTypes: types, noteKey: on }));
    await settle();
    expect((screen.getByRole("switch", { name: "A quick note" }) as HTMLButtonElement).disabled).toBe(locked);
  });

  it("asks for the login state, toggles it and shows a refusal in its card", async () => {
    let answer: (on: boolean) => void = () => {};
    vi.spyOn(bridge, "startup").mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    renderScreen(PreferencesPage, prefs());
    const login = () => screen.getByRole("switch", { name: /Open Quorvane when/ }) as HTMLButtonElement;
    expect(login().disabled).toBe(true);
    await act(async () => answer(false));
    expect(login().disabled).toBe(false);
    program.answers.set_startup = { ok: true };
    fireEvent.click(login());
    await settle();
    expect(sent("set_startup")).toEqual([{ on: true }]);
    expect(login().getAttribute("aria-checked")).toBe("true");
    program.answers.set_startup = { error: { message: "Not allowed", code: null } };
    fireEvent.click(login());
    await settle();
    expect(login().getAttribute("aria-checked")).toBe("true");
    expect(screen.getByRole("alert").textContent).toBe("Not allowed");
  });

  it("hides the login card when the state cannot be read", async () => {
    program.answers.startup = { error: "no login items here" };
    renderScreen(PreferencesPage, prefs());
    await settle();
    expect(screen.queryByRole("switch", { name: /Open Quorvane when/ })).toBeNull();
  });

  it("answers an AI seat and closes its row", async () => {
    renderScreen(PreferencesPage, prefs({ aiSeats: [{ toolId: "claude_code", answer: null }, { toolId: "mystery", answer: "own_plan" }] }));
    await settle();
    expect(screen.getByText("Claude Code")).toBeTruthy();
    expect(screen.getByText("mystery")).toBeTruthy();
    expect(screen.getByText("Not said yet")).toBeTruthy();
    fireEvent.click(screen.getAllByRole("button", { name: "Change" })[0]);
    fireEvent.click(screen.getByRole("button", { name: "Company API key" }));
    await settle();
    expect(sent("answer_ai_seat")).toEqual([{ toolId: "claude_code", answer: "company_api_key" }]);
    expect(screen.queryByRole("group", { name: "Who pays" })).toBeNull();
    expect(aiToolName("toString")).toBe("toString");
  });

  it.each<[string, Status["schedule"], string[]]>([
    ["with lunch", { reminders: true, startMs: 1797222600000, lunchMs: 1797237000000, endMs: 1797255000000 }, ["Start Work", "Lunch", "End of the day"]],
    ["without lunch", { reminders: true, startMs: 1797222600000, lunchMs: null, endMs: 1797255000000 }, ["Start Work", "End of the day"]],
    ["reminders off", { reminders: false, startMs: 0, lunchMs: null, endMs: 0 }, ["Your company has turned the work-day reminders off."]],
    ["a day off", null, ["Today is a day off for you (a weekend, a holiday or leave): no work-day reminders today."]],
  ])("reminders %s", async (_, schedule, texts) => {
    renderScreen(PreferencesPage, prefs({ schedule }));
    await settle();
    for (const text of texts) expect(screen.getByText(text)).toBeTruthy();
    expect(screen.queryByText("Lunch") !== null).toBe(texts.includes("Lunch"));
  });

  it("widens the notifications for those who decide", () => {
    expect(notificationText(undefined, "macos")).not.toContain("to decide");
    expect(notificationText("manager", "windows")).toContain(", leave and breaks to decide, and projects over budget:");
    expect(notificationText("manager", "windows")).toMatch(/ Click one to open it on the website\.$/);
  });
});

describe("the this-Mac page", () => {
  it("badges each permission and offers settings only for a needed one that is off", async () => {
    renderScreen(
      ThisMacPage,
      calmStatus({
        system: "macos",
        permissions: { inputMonitoring: false, accessibility: true, screenRecording: false },
        unusualChecks: true,
        screenshotsPerHour: 0,
      }),
    );
    expect(screen.getAllByRole("listitem").map((li) => li.querySelector("span + span")?.textContent)).toEqual(["Off", "Allowed", "Not needed"]);
    const buttons = screen.getAllByRole("button", { name: "Open System Settings" });
    expect(buttons).toHaveLength(1);
    fireEvent.click(buttons[0]);
    await settle();
    expect(sent("ask_permission")).toEqual([{ kind: "inputMonitoring" }]);
  });

  const linuxStatus = (accessibility: boolean, screenRecording: boolean) =>
    calmStatus({
      system: "linux",
      permissions: { inputMonitoring: true, accessibility, screenRecording },
      unusualChecks: true,
      screenshotsPerHour: 6,
    });
  const RESTART = "It's on. Browsers that were open before see it only when they start: close them and open them again.";

  it("on Linux turns the accessibility switch on and says to restart the browsers", async () => {
    const view = renderScreen(ThisMacPage, linuxStatus(false, false));
    expect(screen.getAllByRole("listitem").map((li) => li.querySelector("span")?.textContent)).toEqual([
      "Keyboard and mouse",
      "Accessibility switch",
      "Screenshots",
    ]);
    expect(screen.getByText("Your desktop doesn't let Quorvane take screenshots in this session.")).toBeTruthy();
    expect(screen.getAllByRole("button").map((b) => b.textContent)).not.toContain("Open System Settings");
    const turnOn = screen.getAllByRole("button", { name: "Turn on" });
    expect(turnOn).toHaveLength(1); // none for screenshots: nothing can ask for them
    fireEvent.click(turnOn[0]);
    await settle();
    expect(sent("ask_permission")).toEqual([{ kind: "accessibility" }]);
    view.update(linuxStatus(true, false));
    expect(screen.getByRole("status").textContent).toBe(RESTART);
    expect(screen.queryByRole("button", { name: "Turn on" })).toBeNull();
  });

  // The row says what the latest status says: never "It's on" beside an
  // "Off" badge and a "Turn on" button.
  it.each<[string, boolean | null, string, boolean, boolean]>([
    ["before the status after the ask", null, "Off", true, false],
    ["with a status that has it on", true, "Allowed", false, true],
    ["with a status that still has it off", false, "Off", true, false],
  ])("after Turn on, %s", async (_, after, badge, button, said) => {
    const view = renderScreen(ThisMacPage, linuxStatus(false, false));
    fireEvent.click(screen.getByRole("button", { name: "Turn on" }));
    await settle();
    if (after !== null) view.update(linuxStatus(after, false));
    const row = screen.getAllByRole("listitem")[1];
    expect(row.querySelector("span + span")?.textContent).toBe(badge);
    expect(within(row).queryByRole("button", { name: "Turn on" }) !== null).toBe(button);
    expect(within(row).queryByRole("status")?.textContent ?? null).toBe(said ? RESTART : null);
  });

  it("on Linux shows why the switch didn't turn on, and no restart note", async () => {
    program.answers.ask_permission = { error: "Couldn't turn that on: the desktop kept it off" };
    renderScreen(ThisMacPage, linuxStatus(false, true));
    fireEvent.click(screen.getByRole("button", { name: "Turn on" }));
    await settle();
    expect(screen.getByText("Couldn't turn that on: the desktop kept it off")).toBeTruthy();
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.queryByText("Your desktop doesn't let Quorvane take screenshots in this session.")).toBeNull();
  });
});

describe("the what's-new page", () => {
  it.each<[string, string[]]>([
    ["- Faster start\n\n * Fewer clicks  ", ["Faster start", "Fewer clicks"]],
    ["•Dark mode\r\nplain line", ["Dark mode", "plain line"]],
    ["  \n\n", []],
  ])("%j", (notes, lines) => {
    expect(noteLines(notes)).toEqual(lines);
  });

  it("marks the notes seen once and shows the fallback for blank notes", async () => {
    const view = renderScreen(WhatsNewPage, calmStatus({ whatsNew: { version: "1.1", notes: " \n", seen: false } }));
    await settle();
    view.update(calmStatus({ whatsNew: { version: "1.1", notes: " \n", seen: false }, workedSeconds: 9 }));
    await settle();
    expect(sent("dismiss_whats_new")).toHaveLength(1);
    expect(screen.getByText("What's new in 1.1")).toBeTruthy();
    expect(screen.getByText("Small fixes and improvements.")).toBeTruthy();
  });
});
