import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, type ComponentType } from "react";
import { cleanup, fireEvent, screen } from "@testing-library/react";
import { bridge } from "../../bridge/bridge";
import type { ViewProps } from "../../common/viewProps";
import type { Project, RequestView, Status, Task } from "../../bridge/records";
import { fakeProgram } from "../../testing/fakeProgram";
import { account, calmStatus } from "../../testing/status";
import { renderScreen, settle } from "../testing/renderScreen";
import { BreakPage, freeMinutes } from "./BreakPage";
import { BREAK_HINT_KEY, readBreakHintCount } from "./breakHint";
import { MeetingPage, meetingFootnote } from "./MeetingPage";
import { projectMatches, WorkingOnPage } from "./WorkingOnPage";

let program: ReturnType<typeof fakeProgram>;
beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  program = fakeProgram();
  localStorage.clear();
});
afterEach(cleanup);

const sent = () => program.calls.map(({ command, args }) => ({ command, args }));
const MIN = 60_000;
// 2:50 pm in Kolkata.
const NOW = 1797240000000;

const role = (r: string, approver = "manager"): Status["account"] => ({
  ...account()!,
  user: { ...account()!.user, role: r },
  approver,
});

const request = (changes: Partial<RequestView>): RequestView => ({
  id: "r-1",
  kind: "extra_break",
  status: "approved",
  source: "asked",
  used: false,
  note: null,
  startedMs: null,
  endedMs: null,
  ...changes,
});

const tileTitles = () =>
  screen
    .queryAllByRole("button")
    .map((b) => b.querySelector("span")?.textContent)
    .filter((t): t is string => !!t);

const breakStatus = (freeMs: number, changes: Partial<Status> = {}) =>
  calmStatus({ nowMs: NOW, timeZone: "Asia/Kolkata", freeBreakLeftMs: freeMs, requests: [], account: role("member"), ...changes });

// Long only by the number of its cases, each of them short.
describe("the break page", () => {
  it.each<[string, number, string[], string | null]>([
    ["an hour", 60 * MIN, ["15 min", "30 min", "Lunch", "No limit"], "15 min"],
    ["20 minutes", 20 * MIN, ["15 min", "Lunch", "No limit"], "15 min"],
    ["exactly 15 minutes", 15 * MIN, ["Lunch", "No limit"], "Lunch"],
    ["exactly 30 minutes", 30 * MIN, ["15 min", "Lunch", "No limit"], "15 min"],
    ["one minute", MIN, ["Lunch", "No limit"], "Lunch"],
  ])("with %s free offers its tiles", (_, freeMs, titles, focused) => {
    renderScreen(BreakPage, breakStatus(freeMs));
    expect(tileTitles().filter((t) => t !== "Back")).toEqual(titles);
    expect(document.activeElement?.querySelector("span")?.textContent ?? null).toBe(focused);
    expect(screen.queryByText(/free break time is used up/)).toBeNull();
  });

  it("counts less than a minute as none and shows the request form", () => {
    expect(freeMinutes(59_999)).toBe(0);
    expect(freeMinutes(-5)).toBe(0);
    expect(freeMinutes(Number.NaN)).toBe(0);
    renderScreen(BreakPage, breakStatus(59_999));
    expect(screen.getByText("Your free break time is used up today.")).toBeTruthy();
    expect(screen.getByRole("textbox", { name: "Reason for your manager" })).toBe(document.activeElement);
  });

  it("sends each tile's break and closes, telling the lunch its minutes and the time it ends", async () => {
    const view = renderScreen(BreakPage, breakStatus(20 * MIN));
    expect(screen.getByText("20 min of free break time left today.")).toBeTruthy();
    expect(screen.getByText("until 3:05 pm")).toBeTruthy();
    fireEvent.click(screen.getByText("Lunch"));
    await settle();
    fireEvent.click(screen.getByText("No limit"));
    await settle();
    expect(sent()).toEqual([
      { command: "take_break", args: { minutes: 20, lunch: true } },
      { command: "take_break", args: { minutes: null, lunch: false } },
    ]);
    expect(view.log.closed).toBe(2);
  });

  it("keeps the page open with the error when the break is refused", async () => {
    program.answers.take_break = { error: { message: "You're not working", code: null } };
    const view = renderScreen(BreakPage, breakStatus(60 * MIN));
    fireEvent.click(screen.getByText("30 min"));
    await settle();
    expect(screen.getByRole("alert").textContent).toContain("You're not working");
    expect(view.log.closed).toBe(0);
    // A refused break is not a break taken: the hint count stays.
    expect(localStorage.getItem(BREAK_HINT_KEY)).toBeNull();
  });

  it("puts an unused approved break first, with its note, and takes it by id", async () => {
    const status = breakStatus(60 * MIN, {
      requests: [request({ id: "used", used: true }), request({ id: "r-7", note: "Doctor" })],
    });
    renderScreen(BreakPage, status);
    expect(tileTitles().filter((t) => t !== "Back")).toEqual(["Approved break", "15 min", "30 min", "Lunch", "No limit"]);
    expect(screen.getByText("“Doctor”")).toBeTruthy();
    expect(document.activeElement?.textContent).toContain("Approved break");
    fireEvent.click(screen.getByText("Approved break"));
    await settle();
    expect(sent()).toEqual([{ command: "take_approved_break", args: { requestId: "r-7" } }]);
  });

  it("words the approved tile by the approver", () => {
    const line = (acc: Status["account"]) => {
      cleanup();
      renderScreen(BreakPage, breakStatus(0, { account: acc, requests: [request({})] }));
      return screen.getByText("Approved break").nextSibling?.textContent;
    };
    expect(line(role("owner"))).toBe("Approved");
    expect(line(role("member", "owner"))).toBe("The owner approved it");
    expect(line(role("member", "manager"))).toBe("Your manager approved it");
  });

  it("asks the approver, or takes an urgent break, with the reason as typed", async () => {
    const view = renderScreen(
      BreakPage,
      breakStatus(0, { requests: [request({ status: "pending", note: "Bank" }), request({ id: "d", status: "declined" })] }),
    );
    expect(screen.getByText("Waiting for your manager: “Bank”.")).toBeTruthy();
    const field = screen.getByRole("textbox");
    fireEvent.change(field, { target: { value: " bank visit " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await settle();
    fireEvent.click(screen.getByText("Take an urgent break"));
    await settle();
    expect(sent()).toEqual([
      { command: "ask_for_break", args: { note: " bank visit " } },
      { command: "urgent_break", args: { note: " bank visit " } },
    ]);
    expect(view.log.typing).toEqual([true]);
    expect(view.log.closed).toBe(2);
  });

  it("offers the owner one button, which takes the break at once", async () => {
    renderScreen(BreakPage, breakStatus(0, { account: role("owner"), requests: [request({ status: "pending" })] }));
    expect(screen.queryByText(/Waiting for/)).toBeNull();
    expect(screen.queryByText("Take an urgent break")).toBeNull();
    expect(screen.getByRole("textbox", { name: "What is it for?" })).toBeTruthy();
    fireEvent.click(screen.getByText("Take a break"));
    await settle();
    expect(sent()).toEqual([{ command: "urgent_break", args: { note: "" } }]);
    expect(screen.getByText("It starts now. As the owner, your breaks are approved at once.")).toBeTruthy();
  });

  it("cuts the reason at 300 characters", () => {
    renderScreen(BreakPage, breakStatus(0));
    const field = screen.getByRole("textbox") as HTMLInputElement;
    expect(field.maxLength).toBe(300);
    fireEvent.change(field, { target: { value: "x".repeat(301) } });
    expect(field.value).toHaveLength(300);
  });

  it("follows a new status while open", () => {
    const view = renderScreen(BreakPage, breakStatus(60 * MIN));
    view.update(breakStatus(0));
    expect(screen.getByText("Your free break time is used up today.")).toBeTruthy();
  });

  describe("the lock hint", () => {
    it.each<[string | null, number]>([
      [null, 0],
      ["2", 2],
      ["abc", 0],
      ["", 0],
      ["7", 7],
    ])("reads %s as %d", (stored, count) => {
      if (stored !== null) localStorage.setItem(BREAK_HINT_KEY, stored);
      expect(readBreakHintCount()).toBe(count);
    });

    it("hides itself when storage cannot be read", () => {
      expect(
        readBreakHintCount(() => {
          throw new Error("denied");
        }),
      ).toBe(3);
    });

    it("counts breaks taken from the page and stops after three", async () => {
      localStorage.setItem(BREAK_HINT_KEY, "2");
      renderScreen(BreakPage, breakStatus(60 * MIN));
      expect(screen.getByText(/and go\. When you unlock it, the app asks if you're back\./)).toBeTruthy();
      fireEvent.click(screen.getByText("15 min"));
      await settle();
      expect(localStorage.getItem(BREAK_HINT_KEY)).toBe("3");
      cleanup();
      renderScreen(BreakPage, breakStatus(60 * MIN));
      expect(screen.queryByText(/and go\./)).toBeNull();
      fireEvent.click(screen.getByText("15 min"));
      await settle();
      expect(localStorage.getItem(BREAK_HINT_KEY)).toBe("3");
    });
  });
});

describe("the meeting page", () => {
  const meetingStatus = (changes: Partial<Status> = {}) =>
    calmStatus({ meetingNotes: [], meetingAutoMinutes: 0, account: role("member"), ...changes });

  it("starts a one-hour meeting by default with the text as typed", async () => {
    const view = renderScreen(MeetingPage, meetingStatus());
    const field = screen.getByRole("textbox");
    expect(field.getAttribute("placeholder")).toBe("For example: client visit in cabin 2");
    expect(document.activeElement).toBe(field);
    expect(screen.getByRole("button", { name: "1 hour" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.change(field, { target: { value: "Client visit" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "I'll end it" }));
    fireEvent.change(field, { target: { value: "" } });
    fireEvent.click(screen.getByRole("button", { name: "Start Meeting" }));
    await settle();
    expect(sent()).toEqual([
      { command: "start_meeting", args: { note: "Client visit", minutes: 60 } },
      { command: "start_meeting", args: { note: "", minutes: null } },
    ]);
    expect(view.log.typing).toEqual([true, false]);
    expect(view.log.closed).toBe(2);
  });

  it("copies a recent description into the field and clears the typing flag", () => {
    const view = renderScreen(MeetingPage, meetingStatus({ meetingNotes: ["Standup", "Client visit"] }));
    const standup = screen.getByRole("button", { name: "Standup" });
    expect(document.activeElement).toBe(standup);
    expect(screen.getByRole("textbox").getAttribute("placeholder")).toBe("Or type a new one");
    fireEvent.click(screen.getByRole("button", { name: "Client visit" }));
    expect((screen.getByRole("textbox") as HTMLInputElement).value).toBe("Client visit");
    expect(screen.getByRole("button", { name: "Client visit" }).getAttribute("aria-pressed")).toBe("true");
    expect(view.log.typing).toEqual([false]);
  });

  it("cuts the description at 300 characters", () => {
    renderScreen(MeetingPage, meetingStatus());
    const field = screen.getByRole("textbox") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "m".repeat(301) } });
    expect(field.value).toHaveLength(300);
  });

  it.each<[string, ReturnType<typeof import("../approver").approverOf>, number, string]>([
    ["the owner", "self", 90, "Your meetings count as work: as the owner, they're approved at once."],
    ["a free allowance", "manager", 90, "Up to 1 h 30 min of meetings a day count as work without approval; more waits for your manager."],
    ["no allowance", "owner", 0, "It counts as work once the owner approves it."],
  ])("words the footnote for %s", (_, approver, minutes, text) => {
    expect(meetingFootnote(approver, minutes)).toBe(text);
  });
});

describe("a request typed on a page", () => {
  // A second Enter or press while the first request runs would be a second
  // request to the manager.
  it.each<[string, ComponentType<ViewProps>, Status, "askForBreak" | "urgentBreak" | "startMeeting", string, "Enter" | "press"]>([
    ["a break asked for", BreakPage, breakStatus(0), "askForBreak", "Ask for a break", "Enter"],
    ["an urgent break", BreakPage, breakStatus(0), "urgentBreak", "Take an urgent break", "press"],
    ["a break the owner takes", BreakPage, breakStatus(0, { account: role("owner") }), "urgentBreak", "Take a break", "Enter"],
    ["a meeting", MeetingPage, calmStatus({ meetingNotes: [] }), "startMeeting", "Start Meeting", "Enter"],
  ])("sends %s once while it runs, and again after a refusal", async (_, Page, status, command, button, way) => {
    let answer: { resolve: () => void; reject: (e: unknown) => void } | null = null;
    const call = vi.spyOn(bridge, command).mockImplementation(
      () => new Promise<null>((resolve, reject) => (answer = { resolve: () => resolve(null), reject })),
    );
    const view = renderScreen(Page, status);
    const field = screen.getByRole("textbox");
    fireEvent.change(field, { target: { value: "Bank visit" } });
    const press = () =>
      way === "Enter" ? fireEvent.keyDown(field, { key: "Enter" }) : fireEvent.click(screen.getByRole("button", { name: button }));
    press();
    press();
    fireEvent.click(screen.getByRole("button", { name: button }));
    expect(call).toHaveBeenCalledTimes(1);
    expect((screen.getByRole("button", { name: button }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => answer!.reject({ message: "Refused", code: null }));
    expect(screen.getByText("Refused")).toBeTruthy();
    press();
    expect(call).toHaveBeenCalledTimes(2);
    await act(async () => answer!.resolve());
    expect(view.log.closed).toBe(1);
    call.mockRestore();
  });
});

// Long only by the number of its cases, each of them short.
describe("the working-on page", () => {
  const project = (id: string, name: string, client: string | null = null, readOnly = false): Project => ({
    id,
    name,
    space: null,
    client,
    color: null,
    readOnly,
  });
  const task = (id: string, projectId: string, number: number, parentNumber: number | null = null): Task => ({
    id,
    projectId,
    title: `Task ${id}`,
    number,
    parentNumber,
  });
  const projects = (n: number) => Array.from({ length: n }, (_, i) => project(`p${i}`, `Project ${i}`));
  const rows = () => screen.getAllByRole("listitem").map((li) => li.textContent);

  it.each([
    [8, false],
    [9, true],
  ])("with %d projects shows a search field: %s", (n, shown) => {
    renderScreen(WorkingOnPage, calmStatus({ projects: projects(n), projectRequired: false }));
    expect(screen.queryByRole("textbox", { name: "Find a project" }) !== null).toBe(shown);
  });

  it("matches every word of the query in the name or the place, spaces aside", () => {
    const site = project("s", "Website", "Acme Corp");
    expect(projectMatches(site, "  web   acme ")).toBe(true);
    expect(projectMatches(site, "WEB corp")).toBe(true);
    expect(projectMatches(site, "web globex")).toBe(false);
    expect(projectMatches(site, "")).toBe(true);
  });

  it("offers Automatic only when no project is required and nothing is searched", () => {
    const list = [...projects(8), project("w", "Website", "Acme")];
    renderScreen(WorkingOnPage, calmStatus({ projects: list, projectRequired: false, phase: "not_working", lastProject: null }));
    expect(rows()[0]).toContain("Automatic");
    expect(document.activeElement?.textContent).toContain("Automatic");
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "web  acme" } });
    expect(rows()).toEqual(["WebsiteAcme"]);
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "nothing" } });
    expect(screen.getByText("No project matches your search.")).toBeTruthy();
    cleanup();
    renderScreen(WorkingOnPage, calmStatus({ projects: list, projectRequired: true }));
    expect(rows().some((r) => r?.includes("Automatic"))).toBe(false);
  });

  it("shows the chosen project's tasks while working and sets the picked row", async () => {
    const list = [project("a", "Alpha", null, true), project("b", "Beta")];
    const view = renderScreen(
      WorkingOnPage,
      calmStatus({
        phase: "working",
        projects: list,
        projectRequired: false,
        currentProject: list[0],
        currentTask: null,
        tasks: [task("t1", "a", 4), task("t2", "a", 5, 4), task("t3", "b", 9)],
      }),
    );
    expect(rows()).toEqual(["AutomaticCompany rules decide", "AlphaRead-only", "Which task?", "Task t1#4", "Task t2#5 · subtask of #4", "Beta"]);
    expect(screen.getByLabelText("Chosen").closest("li")?.textContent).toBe("AlphaRead-only");
    expect(screen.getByText("Read-only").getAttribute("title")).toBe("Read-only on your company's plan. Your time can still go on it.");
    expect(screen.getByText(/Pick a task to count this time/)).toBeTruthy();
    expect(document.activeElement?.textContent).toContain("Alpha");
    // The chosen row again: only closes.
    fireEvent.click(screen.getByText("Alpha"));
    await settle();
    expect(sent()).toEqual([]);
    expect(view.log.closed).toBe(1);
    fireEvent.click(screen.getByText("Task t2"));
    await settle();
    fireEvent.click(screen.getByText("Automatic"));
    await settle();
    expect(sent()).toEqual([
      { command: "set_project", args: { projectId: "a", taskId: "t2" } },
      { command: "set_project", args: { projectId: null, taskId: null } },
    ]);
  });

  it("focuses the chosen project's row, also while one of its tasks is chosen", () => {
    const list = [project("a", "Alpha"), project("b", "Beta")];
    renderScreen(
      WorkingOnPage,
      calmStatus({ phase: "working", projects: list, projectRequired: false, currentProject: list[1], currentTask: task("t3", "b", 9), tasks: [task("t3", "b", 9)] }),
    );
    expect(document.activeElement?.textContent).toBe("Beta");
  });

  it("keeps interrupts back while a search is typed, and the focus in the field", () => {
    const list = [...projects(8), project("w", "Website")];
    const view = renderScreen(WorkingOnPage, calmStatus({ phase: "working", projects: list, projectRequired: false, currentProject: list[8] }));
    const field = screen.getByRole("textbox", { name: "Find a project" });
    field.focus();
    fireEvent.change(field, { target: { value: "proj" } });
    fireEvent.change(field, { target: { value: "web" } });
    fireEvent.change(field, { target: { value: " " } });
    expect(view.log.typing).toEqual([true, true, false]);
    expect(document.activeElement).toBe(field);
  });

  it("takes the last project when not working and shows no tasks", async () => {
    const list = [project("a", "Alpha"), project("b", "Beta")];
    const view = renderScreen(
      WorkingOnPage,
      calmStatus({ phase: "not_working", projects: list, lastProject: "b", tasks: [task("t3", "b", 9)], projectRequired: true }),
    );
    expect(screen.queryByText("Which task?")).toBeNull();
    fireEvent.click(screen.getByText("Beta"));
    await settle();
    expect(sent()).toEqual([]);
    expect(view.log.closed).toBe(1);
  });
});
