import { describe, expect, it } from "vitest";
import { generate } from "../../scripts/gen-commands.mjs";
import table from "./commands.json";

const command = (row: object) => ({ name: "x", args: [], runs: "main", result: "null", errors: "none", ...row });
const withCommands = (...rows: object[]) => ({ commands: rows, events: [], shellCommands: [] });

describe("the command table", () => {
  it("holds the page's 49 commands and 6 events", () => {
    expect(table.commands).toHaveLength(49);
    expect(table.events.map((e) => e.name)).toEqual([
      "status",
      "open-page",
      "action-error",
      "open-note",
      "close-note",
      "drop-note",
    ]);
    expect(() => generate(table)).not.toThrow();
  });

  it("names the eight server commands as the ones that run as tasks", () => {
    expect(table.commands.filter((c) => c.runs === "async").map((c) => c.name)).toEqual([
      "sign_in",
      "sign_out",
      "accept_privacy_notice",
      "timesheet",
      "sort_today",
      "submit_week",
      "answer_ai_seat",
      "check_for_updates",
    ]);
  });

  it.each([
    ["an unknown argument type", withCommands(command({ args: [{ key: "a", type: "txt" }] })), /unknown type "txt"/],
    ["a repeated argument key", withCommands(command({ args: [{ key: "a", type: "text" }, { key: "a", type: "flag" }] })), /repeated key "a"/],
    ["a repeated command", withCommands(command({}), command({})), /repeated name "x"/],
    ["a command not in snake_case", withCommands(command({ name: "startWork" })), /not snake_case/],
    ["an unknown way to run", withCommands(command({ runs: "thread" })), /unknown "runs"/],
    ["an unknown result type", withCommands(command({ result: "Stat" })), /unknown type "Stat"/],
    ["an event not in kebab-case", { commands: [], events: [{ name: "openPage", target: "all", payload: "text" }], shellCommands: [] }, /not kebab-case/],
    ["a shell command without its prefix", { commands: [], events: [], shellCommands: [{ name: "listen", args: [], result: "null" }] }, /"shell:" prefix/],
  ])("refuses %s", (_, bad, message) => {
    expect(() => generate(bad)).toThrow(message);
  });

  it("types optional arguments as missing or null and required ones as required", () => {
    const text = generate(withCommands(command({ name: "take_break", args: [{ key: "minutes", type: "whole?" }, { key: "note", type: "text" }] })));
    expect(text).toContain("take_break: { minutes?: number | null; note: string };");
  });
});
