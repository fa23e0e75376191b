import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { Project, Status } from "../bridge/records";
import { calmStatus } from "../testing/status";
import { fakeProgram } from "../testing/fakeProgram";
import { INPUT_GUARD_MS, InterruptLayout } from "./layouts";
import { PrimaryButton } from "./controls";
import { chipTexts, projectLabel, projectPlace, sameBar, StatusBar, stateText } from "./StatusBar";
import { TitleBar } from "./WindowFrame";
import { animationSteps } from "../common/animation";

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const project = (id: string, name: string, space: string | null, client: string | null = null): Project => ({
  id,
  name,
  space,
  client,
  color: "teal",
  readOnly: false,
});

describe("the state pill", () => {
  it.each<[Status["phase"], boolean, boolean, string]>([
    ["not_working", false, false, "Not working"],
    ["working", false, false, "Working"],
    ["in_meeting", false, false, "In a meeting"],
    ["on_break", false, false, "On a break"],
    ["on_break", false, true, "Lunch"],
    ["on_break", true, true, "Extra break"],
  ])("%s, extra %s, lunch %s", (phase, extraBreak, breakIsLunch, text) => {
    expect(stateText({ phase, extraBreak, breakIsLunch })).toBe(text);
  });
});

describe("project names", () => {
  const web = project("p1", "Website", "Marketing");
  const webToo = project("p2", " website ", "Sales", "Acme");
  const app = project("p3", "App", "Mobile");

  it("adds the place only when another project has the same name", () => {
    expect(projectLabel([web, webToo, app], web)).toBe("Website · Marketing");
    expect(projectLabel([web, webToo, app], webToo)).toBe(" website  · Sales · Acme");
    expect(projectLabel([web, app], web)).toBe("Website");
    expect(projectLabel([web, project("p1", "Website", "Other")], web)).toBe("Website");
  });

  it("joins the space and client that are there", () => {
    expect(projectPlace(project("p", "A", null, "Acme"))).toBe("Acme");
    expect(projectPlace(project("p", "A", " ", null))).toBeNull();
    // A record from an older program may have no space key at all.
    expect(projectPlace({ client: "Acme" } as Project)).toBe("Acme");
  });

  it.each<[string, Partial<Status>, { label: string; name: string; tooltip: string }]>([
    [
      "a project with a place",
      { projects: [web, app], currentProject: web, currentTask: null },
      { label: "Website", name: "Working on: Website. Change", tooltip: "Website · Marketing" },
    ],
    [
      "a task",
      { projects: [web], currentProject: web, currentTask: { id: "t", projectId: "p1", number: 12, title: "Fix menu" } },
      { label: "Website · #12 Fix menu", name: "Working on: Website · #12 Fix menu. Change", tooltip: "Website · #12 Fix menu" },
    ],
    [
      "a task without a project",
      { projects: [web], currentProject: null, currentTask: { id: "t", projectId: "p1", number: 3, title: "Call" } },
      { label: "Project · #3 Call", name: "Working on: Project · #3 Call. Change", tooltip: "Project · #3 Call" },
    ],
    ["nothing chosen", { projects: [web], currentProject: null, currentTask: null }, { label: "Automatic", name: "Working on: Automatic. Change", tooltip: "Automatic" }],
  ])("chip: %s", (_name, changes, texts) => {
    expect(chipTexts(calmStatus(changes))).toEqual(texts);
  });
});

describe("StatusBar", () => {
  it("asks for a project when one is required, and the chip opens the project page", () => {
    const onProject = vi.fn();
    render(<StatusBar status={calmStatus({ projectRequired: true, currentProject: null })} onProject={onProject} />);
    fireEvent.click(screen.getByRole("button", { name: /Choose a project/ }));
    expect(onProject).toHaveBeenCalledOnce();
  });

  it("has no chip without onProject or projects, and says when screenshots are on", () => {
    const { rerender } = render(<StatusBar status={calmStatus({ screenshotsPerHour: 6 })} />);
    expect(screen.queryByRole("button")).toBeNull();
    expect(screen.getByRole("img").getAttribute("aria-label")).toBe(
      "Screenshots are on: about 6 an hour, at random times while you work at the PC. Chats and password managers are hidden.",
    );
    rerender(<StatusBar status={calmStatus({ projects: [] })} onProject={() => {}} />);
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("says why when screenshots stopped coming while they are on, and nothing of it otherwise", () => {
    const stopped = { counts: { accessibilitySwitch: 5 }, stopped: "No screenshots for 10 minutes: the desktop's accessibility switch doesn't answer" };
    const { rerender } = render(<StatusBar status={calmStatus({ screenshotsPerHour: 6, screenshotSkips: stopped })} />);
    expect(screen.getByRole("img").getAttribute("aria-label")).toBe(
      "No screenshots for 10 minutes: the desktop's accessibility switch doesn't answer.",
    );
    rerender(<StatusBar status={calmStatus({ screenshotsPerHour: 0, screenshotSkips: stopped })} />);
    expect(screen.queryByRole("img")).toBeNull();
    rerender(<StatusBar status={calmStatus({ screenshotsPerHour: 6, screenshotSkips: { counts: { accessibilitySwitch: 5 }, stopped: null } })} />);
    expect(screen.getByRole("img").getAttribute("aria-label")).toMatch(/^Screenshots are on/);
  });

  it("shows the badge's words in a tooltip of the page's own, not the system's", () => {
    const stopped = { counts: { typing: 12 }, stopped: "No screenshots for 12 minutes: an address is being typed in a browser window" };
    const { container } = render(<StatusBar status={calmStatus({ screenshotsPerHour: 6, screenshotSkips: stopped })} />);
    const badge = screen.getByRole("img");
    // The system's tooltip is as wide as its text and may reach past the window.
    expect(badge.getAttribute("title")).toBeNull();
    const tooltip = container.querySelector("[data-tooltip]");
    expect(tooltip?.textContent).toBe(badge.getAttribute("aria-label"));
    expect(tooltip?.getAttribute("aria-hidden")).toBe("true");
  });

  it("steps the live dot's halo 50 ms after each tick, sets the grid the slides step on, and takes it away when it stops", () => {
    const halo = { startTime: null as number | null };
    vi.spyOn(HTMLElement.prototype, "getAnimations").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("animate-qv-breathe") ? [halo as unknown as Animation] : [];
    });
    vi.spyOn(document, "timeline", "get").mockReturnValue({ currentTime: 10_000 } as DocumentTimeline);
    // The clock 130 ms past the whole second: the tick was 128 ms ago.
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(Date.UTC(2024, 5, 3, 4, 30, 0, 130));
    try {
      const { rerender } = render(<StatusBar status={calmStatus({ phase: "working" })} />);
      expect(halo.startTime).toBe(10_000 - 78);
      expect(animationSteps.grid()).toBe(halo.startTime);
      rerender(<StatusBar status={calmStatus({ phase: "on_break" })} />);
      expect(animationSteps.grid()).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  const open = () => {};
  it.each<[string, Partial<Status>, boolean]>([
    ["the time and the worked seconds moved on", { nowMs: 1, workedSeconds: 999 }, true],
    ["the same projects in a new list", { projects: calmStatus().projects.map((p) => ({ ...p })) }, true],
    ["a new phase", { phase: "on_break" }, false],
    ["a renamed project", { projects: [project("p1", "Renamed", null)] }, false],
    ["another current project", { currentProject: project("p9", "Other", null) }, false],
    ["screenshots now on", { screenshotsPerHour: 12 }, false],
    ["screenshots stopped", { screenshotSkips: { counts: { typing: 3 }, stopped: "No screenshots for 10 minutes: x" } }, false],
  ])("is drawn again only for a status that changes what it shows: %s", (_, changes, same) => {
    const before = { status: calmStatus(), onProject: open };
    expect(sameBar(before, { status: calmStatus(changes), onProject: open })).toBe(same);
    expect(sameBar(before, { status: calmStatus(), onProject: () => {} })).toBe(false);
  });
});

describe("PrimaryButton", () => {
  it("takes the first click of a double click only", () => {
    const onClick = vi.fn();
    render(<PrimaryButton onClick={onClick}>End Work</PrimaryButton>);
    const button = screen.getByRole("button", { name: "End Work" });
    fireEvent.click(button, { detail: 1 });
    fireEvent.click(button, { detail: 2 });
    fireEvent.click(button, { detail: 3 });
    expect(onClick).toHaveBeenCalledOnce();
  });
});

describe("InterruptLayout", () => {
  it.each<[number, boolean]>([
    [0, false],
    [300, false],
    [INPUT_GUARD_MS - 1, false],
    [INPUT_GUARD_MS, true],
    [500, true],
  ])("a click %i ms after it appeared is handled: %s", (after, handled) => {
    const clock = vi.spyOn(performance, "now").mockReturnValue(10_000);
    const onClick = vi.fn();
    render(
      <InterruptLayout actions={<PrimaryButton onClick={onClick}>Yes</PrimaryButton>}>
        <p>Were you working?</p>
      </InterruptLayout>,
    );
    clock.mockReturnValue(10_000 + after);
    fireEvent.click(screen.getByRole("button", { name: "Yes" }), { detail: 1 });
    expect(onClick).toHaveBeenCalledTimes(handled ? 1 : 0);
  });
});

describe("TitleBar", () => {
  it("off the Mac hides, minimises and opens the menu below the More button", async () => {
    const program = fakeProgram();
    render(<TitleBar mac={false} />);
    const more = screen.getByRole("button", { name: "More" });
    more.getBoundingClientRect = () => ({ left: 250, bottom: 40 }) as DOMRect;
    await act(async () => {
      fireEvent.click(more);
      fireEvent.click(screen.getByRole("button", { name: "Minimise" }));
      fireEvent.click(screen.getByRole("button", { name: "Close" }));
    });
    expect(program.calls).toEqual([
      { command: "open_more_menu", args: { x: 250, y: 40 } },
      { command: "minimize_window", args: {} },
      { command: "hide_window", args: {} },
    ]);
  });

  it("on the Mac leaves the window buttons to the system", () => {
    render(<TitleBar mac />);
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Minimise" })).toBeNull();
    expect(screen.getByRole("button", { name: "More" })).toBeTruthy();
  });

  it("puts a failing menu on the error line", async () => {
    const program = fakeProgram();
    program.answers.open_more_menu = { error: { message: "The menu is busy", code: null } };
    const heard = vi.fn();
    window.addEventListener("qv-window-error", (e) => heard((e as CustomEvent).detail), { once: true });
    render(<TitleBar mac />);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "More" }));
    });
    expect(heard).toHaveBeenCalledWith("The menu is busy");
  });
});
