import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import type { System } from "../../bridge/platform";
import { calmStatus } from "../../testing/status";
import { renderScreen } from "../testing/renderScreen";
import { NOTICE_SECTIONS, NOTICE_SUMMARY } from "../account/privacyNotice";
import { RecordedPage } from "./RecordedPage";
import { recordedRows, type RecordedSettings } from "./recorded";

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});
afterEach(cleanup);

const allOff: RecordedSettings = {
  system: "macos",
  screenshotsPerHour: 0,
  agentWorkMinutes: 0,
  unusualChecks: false,
  aiTokenReading: false,
  webWaitOn: false,
  machineWaitOn: false,
};
const row = (settings: Partial<RecordedSettings>, name: string) => {
  const found = recordedRows({ ...allOff, ...settings }).find((r) => r.name === name);
  if (!found) throw new Error(`no row ${name}`);
  return found;
};

describe("what is recorded, for the company's settings", () => {
  it("names the seven rows in order, the always-on ones on with everything off", () => {
    expect(recordedRows(allOff).map((r) => [r.name, r.on])).toEqual([
      ["Keyboard, mouse and touch", true],
      ["Apps and websites", true],
      ["Calls", true],
      ["Screenshots", false],
      ["AI agents", true],
      ["AI websites", false],
      ["Programs that work alone", false],
    ]);
  });

  it.each<[string, Partial<RecordedSettings>, string, boolean, string]>([
    ["screenshots at 4 an hour", { screenshotsPerHour: 4 }, "Screenshots", true,
      "About 4 an hour, at random times while you work at the Mac; never on a break, in a meeting or with the Mac locked. Chats and password managers are hidden."],
    ["screenshots off", {}, "Screenshots", false, "Your company doesn't take screenshots."],
    ["input checks on", { unusualChecks: true }, "Keyboard, mouse and touch", true,
      "Only that you used them, second by second: never which key, what you type or where the pointer is. Input a program makes doesn't count; macOS's keyboard and mouse watch runs only while you work."],
    ["input checks off", {}, "Keyboard, mouse and touch", true,
      "Only that you used them, second by second: never which key, what you type or where the pointer is. Your company counts any input, also a program's."],
    ["token reading with a paused limit", { aiTokenReading: true, agentWorkMinutes: 20 }, "AI agents", true,
      "Which agent (such as Claude Code) is working for you: by its program, and from its own log only each new step's kind, time, model and tokens (and whether your plan reached its limit), never what it was asked or answered. Up to 20 min of a pause count while it works for you."],
    ["no token reading and no paused time", {}, "AI agents", true,
      "Which agent (such as Claude Code) is working, by its program, never what it was asked. Your company doesn't count a pause while it works."],
    ["AI websites off", {}, "AI websites", false, "Your company doesn't count waits on AI websites."],
    ["programs off", {}, "Programs that work alone", false, "Your company doesn't count waits on programs that work alone."],
  ])("%s", (_, settings, name, on, line) => {
    expect(row(settings, name)).toEqual({ name, on, line });
  });

  it("switches the AI website and program rows on with their settings", () => {
    expect(row({ webWaitOn: true }, "AI websites")).toMatchObject({ on: true, line: expect.stringMatching(/^When you ask an AI website/) });
    expect(row({ machineWaitOn: true }, "Programs that work alone")).toMatchObject({ on: true, line: expect.stringMatching(/^When you hand a job/) });
  });

  it.each<[System, string, string]>([
    ["macos", "work at the Mac; never on a break, in a meeting or with the Mac locked.", "doesn't count; macOS's keyboard and mouse watch"],
    ["windows", "work at the PC; never on a break, in a meeting or with the PC locked.", "doesn't count; Windows' keyboard and mouse watch"],
    ["linux", "work at the PC; never on a break, in a meeting or with the PC locked.", "doesn't count; the X11 keyboard and mouse watch"],
  ])("names the computer and its system on %s", (system, screenshots, input) => {
    expect(row({ system, screenshotsPerHour: 2 }, "Screenshots").line).toContain(screenshots);
    expect(row({ system, unusualChecks: true }, "Keyboard, mouse and touch").line).toContain(input);
  });
});

describe("the recorded page", () => {
  it("shows the app's error above the rows, the rows with their badges and the whole privacy notice", () => {
    let closed = 0;
    render(
      <RecordedPage
        status={calmStatus({ screenshotsPerHour: 6, webWaitOn: false })}
        today={null}
        error="Couldn't reach the website."
        run={() => () => {}}
        open={() => {}}
        close={() => void closed++}
        setTyping={() => {}}
      />,
    );
    const failure = screen.getByText("Couldn't reach the website.");
    expect(failure.compareDocumentPosition(screen.getByText("On for your company")) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    const card = screen.getByText("On for your company").closest("section") ?? document.body;
    const screenshots = within(card).getByText("Screenshots").parentElement!;
    expect(screenshots.textContent).toBe("ScreenshotsOn");
    expect(within(card).getByText("AI websites").parentElement!.textContent).toBe("AI websitesOff");
    expect(screen.getByText(/^About 6 an hour/)).toBeTruthy();
    for (const item of NOTICE_SUMMARY) expect(screen.getByText(item)).toBeTruthy();
    for (const section of NOTICE_SECTIONS) expect(screen.getByText(section.heading)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(closed).toBe(1);
  });

  it("redraws with each status", () => {
    const view = renderScreen(RecordedPage, calmStatus({ screenshotsPerHour: 0 }));
    expect(screen.getByText("Your company doesn't take screenshots.")).toBeTruthy();
    view.update(calmStatus({ screenshotsPerHour: 3 }));
    expect(screen.queryByText("Your company doesn't take screenshots.")).toBeNull();
    expect(screen.getByText(/^About 3 an hour/)).toBeTruthy();
  });
});
