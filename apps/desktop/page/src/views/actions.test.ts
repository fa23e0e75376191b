import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Status } from "../bridge/records";
import { fakeProgram } from "../testing/fakeProgram";
import { calmStatus } from "../testing/status";
import { actionWaits, perform, USER_ACTIONS, type ActionName } from "./actions";

let program: ReturnType<typeof fakeProgram>;
beforeEach(() => {
  program = fakeProgram();
});

type Outcome = { command: string; args: Record<string, unknown> } | { page: string };

describe("the user's actions", () => {
  // Each case: the action, the status it is pressed in, and what a press does.
  it.each<[string, ActionName, Partial<Status>, Outcome]>([
    ["Start Work starts on the last project", "startWork", { lastProject: "p1" }, { command: "start_work", args: { projectId: "p1", taskId: null } }],
    ["Start Work without a project where none is required", "startWork", { lastProject: null, projectRequired: false }, { command: "start_work", args: { projectId: null, taskId: null } }],
    ["Start Work where a project is required and none was used opens the project page", "startWork", { lastProject: null, projectRequired: true }, { page: "working-on" }],
    ["Start Work where a project is required and one was used starts", "startWork", { lastProject: "p2", projectRequired: true }, { command: "start_work", args: { projectId: "p2", taskId: null } }],
    ["End Work", "endWork", {}, { command: "end_work", args: {} }],
    ["Back to Work from a break", "backToWork", {}, { command: "back_to_work", args: {} }],
    ["Back to Work from a meeting", "endMeeting", {}, { command: "end_meeting", args: {} }],
    ["Take a Break opens its page", "takeBreak", {}, { page: "break" }],
    ["Start Meeting opens its page", "startMeeting", {}, { page: "meeting" }],
  ])("%s", async (_name, name, changes, outcome) => {
    const status = calmStatus(changes);
    const open = vi.fn();
    const run = vi.fn((call: () => Promise<unknown>) => () => void call());
    perform(USER_ACTIONS[name], { status, run, open })();
    await Promise.resolve();
    if ("page" in outcome) {
      expect(open).toHaveBeenCalledWith(outcome.page);
      expect(program.calls).toEqual([]);
    } else {
      expect(open).not.toHaveBeenCalled();
      expect(program.calls).toEqual([outcome]);
    }
    // Only an action held back by the status waits; a page of its own is what it does.
    expect(actionWaits(USER_ACTIONS[name], status)).toBe(name === "startWork" && "page" in outcome);
  });
});
