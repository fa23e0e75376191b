// Writes src/bridge/commands.gen.ts from src/bridge/commands.json, the one
// table of page commands and events that the program's command layer reads
// too. Run before type checks, tests and builds; the output is not committed.
import { readFileSync, writeFileSync, existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const tablePath = join(root, "src/bridge/commands.json");
const outPath = join(root, "src/bridge/commands.gen.ts");

// Argument and result types of the table and their TypeScript forms; a
// trailing "?" marks a value that may be missing or null.
const VALUE_TYPES = {
  text: "string",
  flag: "boolean",
  whole: "number",
  number: "number",
  null: "null",
  json: "unknown",
  Prompt: "Prompt",
  NoteInput: "NoteInput",
  Draft: "Draft",
  Status: "Status",
  Today: "Today",
  NoteSetup: "NoteSetup",
  SignInResult: "SignInResult",
};
const RUNS = new Set(["main", "async"]);
const ERRORS = new Set(["CommandError", "text", "none"]);
const TARGETS = new Set(["all", "note"]);

function fail(message) {
  throw new Error(`${tablePath}: ${message}`);
}

function typeOf(name, where) {
  const optional = name.endsWith("?");
  const base = optional ? name.slice(0, -1) : name;
  if (!(base in VALUE_TYPES)) fail(`${where}: unknown type "${name}"`);
  return { ts: VALUE_TYPES[base], optional };
}

function argsType(args, where) {
  if (!Array.isArray(args)) fail(`${where}: "args" is not a list`);
  if (args.length === 0) return "void";
  const keys = new Set();
  const fields = args.map(({ key, type }) => {
    if (typeof key !== "string" || keys.has(key)) fail(`${where}: bad or repeated key "${key}"`);
    keys.add(key);
    const t = typeOf(type, `${where}.${key}`);
    return t.optional ? `${key}?: ${t.ts} | null` : `${key}: ${t.ts}`;
  });
  return `{ ${fields.join("; ")} }`;
}

function resultType(name, where) {
  const t = typeOf(name, where);
  return t.optional ? `${t.ts} | null` : t.ts;
}

function uniqueNames(rows, what) {
  const seen = new Set();
  for (const row of rows) {
    if (typeof row.name !== "string" || seen.has(row.name)) fail(`${what}: bad or repeated name "${row.name}"`);
    seen.add(row.name);
  }
}

export function generate(table) {
  const { commands, events, shellCommands } = table;
  uniqueNames(commands, "commands");
  uniqueNames(events, "events");
  uniqueNames(shellCommands, "shellCommands");
  for (const c of commands) {
    if (!/^[a-z]+(_[a-z]+)*$/.test(c.name)) fail(`command "${c.name}" is not snake_case`);
    if (!RUNS.has(c.runs)) fail(`command "${c.name}": unknown "runs" ${c.runs}`);
    if (!ERRORS.has(c.errors)) fail(`command "${c.name}": unknown "errors" ${c.errors}`);
  }
  for (const e of events) {
    if (!/^[a-z]+(-[a-z]+)*$/.test(e.name)) fail(`event "${e.name}" is not kebab-case`);
    if (!TARGETS.has(e.target)) fail(`event "${e.name}": unknown target ${e.target}`);
  }
  for (const s of shellCommands) {
    if (!s.name.startsWith("shell:")) fail(`shell command "${s.name}" lacks the "shell:" prefix`);
  }

  const lines = [
    "// Generated from commands.json by scripts/gen-commands.mjs; do not edit.",
    'import type { Draft, NoteInput, NoteSetup, Prompt, SignInResult, Status, Today } from "./records";',
    "",
    "/** Argument object of each application command (void: none). */",
    "export interface CommandArgs {",
    ...commands.map((c) => `  ${c.name}: ${argsType(c.args, c.name)};`),
    "}",
    "",
    "/** Success value of each application command. */",
    "export interface CommandResults {",
    ...commands.map((c) => `  ${c.name}: ${resultType(c.result, c.name)};`),
    "}",
    "",
    "export type CommandName = keyof CommandArgs;",
    "",
    `export const COMMAND_NAMES: readonly CommandName[] = ${JSON.stringify(commands.map((c) => c.name))};`,
    "",
    "/** Payload of each application event. */",
    "export interface EventPayloads {",
    ...events.map((e) => `  "${e.name}": ${resultType(e.payload, e.name)};`),
    "}",
    "",
    "export type EventName = keyof EventPayloads;",
    "",
    `export const EVENT_NAMES: readonly EventName[] = ${JSON.stringify(events.map((e) => e.name))};`,
    "",
    "/** Argument object of each of the shell's own commands the page may call. */",
    "export interface ShellArgs {",
    ...shellCommands.map((s) => `  "${s.name}": ${argsType(s.args, s.name)};`),
    "}",
    "",
    "export interface ShellResults {",
    ...shellCommands.map((s) => `  "${s.name}": ${resultType(s.result, s.name)};`),
    "}",
    "",
    "export type ShellCommandName = keyof ShellArgs;",
    "",
  ];
  return lines.join("\n");
}

/** Writes the types; unchanged output keeps its time stamp, so builds that depend on it stay done. */
export function writeCommandTypes() {
  const text = generate(JSON.parse(readFileSync(tablePath, "utf8")));
  if (!existsSync(outPath) || readFileSync(outPath, "utf8") !== text) writeFileSync(outPath, text);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) writeCommandTypes();
