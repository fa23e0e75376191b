// The text rules of the account screens, the day views and the interrupts:
// pure functions of the status, so each rule is tested on its own.
import { errorText } from "../bridge/errors";
import type { Account, Status, Today, UnusualReason } from "../bridge/records";
import { durationText, minuteOfDay } from "../bridge/time";
import { type Approver, approverWords } from "./approver";

export { type Approver, approverOf } from "./approver";

// ---- Sign-in -------------------------------------------------------------

const BACKUP_CODE = /^[A-Za-z0-9]{5}-?[A-Za-z0-9]{5}$/;

/** Whether a typed backup code has the shape of one, spaces around it aside. */
export function isBackupCode(code: string): boolean {
  return BACKUP_CODE.test(code.trim());
}

export const SIGN_IN_TEXTS = {
  missing: "Enter your email and password.",
  sixDigits: "Enter the 6-digit code from your authenticator app.",
  backup: "Enter one of your backup codes, like abcde-12345.",
} as const;

const INVALID_FIELD_CODES = new Set(["INVALID_EMAIL_OR_PASSWORD", "INVALID_PASSWORD", "INVALID_EMAIL"]);

export type PlanNote = "plan" | "paused";

export interface SignInFailure {
  error: string;
  fieldInvalid: boolean;
  note: PlanNote | null;
}

function failureCode(failure: unknown): string | null {
  if (typeof failure === "object" && failure !== null && "code" in failure) {
    const code = (failure as { code: unknown }).code;
    return typeof code === "string" ? code : null;
  }
  return null;
}

/** How a refused sign-in shows: the sentence, the marked password field, or a plan note. */
export function signInFailure(failure: unknown): SignInFailure {
  const code = failureCode(failure);
  return {
    error: errorText(failure),
    fieldInvalid: code !== null && INVALID_FIELD_CODES.has(code),
    note: code === "not_on_plan" ? "plan" : code === "company_suspended" ? "paused" : null,
  };
}

// ---- Shared counters -----------------------------------------------------

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

/** "1 hour 5 minutes", "2 hours", "0 minutes". */
export function spokenDuration(minutes: number): string {
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  const parts: string[] = [];
  if (h > 0) parts.push(plural(h, "hour"));
  if (m > 0 || h === 0) parts.push(plural(m, "minute"));
  return parts.join(" ");
}

const pad2 = (n: number) => String(n).padStart(2, "0");

/** The big counter's main part and seconds: "1:05" and "09", or "5" and "09". */
export function bigCounterParts(ms: number): { main: string; seconds: string; minutes: number } {
  const t = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(t / 3600);
  const m = Math.floor(t / 60) % 60;
  return { main: h > 0 ? `${h}:${pad2(m)}` : String(m), seconds: pad2(t % 60), minutes: Math.floor(t / 60) };
}

/** "4:05" for a time left, rounded up to the whole second. */
export function timerText(ms: number): string {
  const s = Math.max(0, Math.ceil(ms / 1000));
  return `${Math.floor(s / 60)}:${pad2(s % 60)}`;
}

/** Whole minutes left, rounded up: what the timers' spoken labels count. */
export function minutesLeft(ms: number): number {
  return Math.max(0, Math.ceil(ms / 60_000));
}

export const minuteWord = (n: number) => (n === 1 ? "minute" : "minutes");

// ---- Not started ---------------------------------------------------------

/** "Good morning" below noon, "Good afternoon" below 5 pm, else "Good evening", in the status's zone. */
export function greeting(nowMs: number, zone: string): string {
  const minute = minuteOfDay(nowMs, zone);
  return `Good ${minute < 720 ? "morning" : minute < 1020 ? "afternoon" : "evening"}`;
}

/** The first word of the user's name as typed, or null. */
export function firstName(account: Account | null): string | null {
  const word = account?.user.name.trim().split(/\s+/)[0];
  return word ? word : null;
}

/** A project is still to choose: one is required and none was used last. */
export function projectToChoose(status: Pick<Status, "projectRequired" | "lastProject">): boolean {
  return status.projectRequired && status.lastProject === null;
}

// ---- Working -------------------------------------------------------------

export interface ReasonTexts {
  label: string;
  chip: string;
  explanation: string;
}

export const UNUSUAL_REASONS: Readonly<Record<UnusualReason, ReasonTexts>> = {
  program_input: {
    label: "Input from a program",
    chip: "input from a program doesn't count",
    explanation: "The mouse or keyboard was used by a program, not by a person, so it didn't count as activity.",
  },
  machine_input: {
    label: "Machine-like input",
    chip: "machine-like input doesn't count",
    explanation:
      "The pointer moved, or keys or clicks came, the way a machine makes them (evenly, the same again and again, or at a steady beat), not the way a hand does, so it didn't count as activity.",
  },
  pointer_only: {
    label: "Only the pointer moved",
    chip: "only the pointer moved for 15 min",
    explanation:
      "Only the pointer moved, with no typing, click, scroll or touch for more than 15 minutes, so the time after that didn't count as activity.",
  },
  single_keys: {
    label: "Only single key presses",
    chip: "only single key presses for 15 min",
    explanation:
      "Only a key now and then was pressed (the pointer moving at most), with no typing, click, scroll or touch for more than 15 minutes, so the time after that didn't count as activity. A keyboard, or a gadget plugged in, can press a key by itself.",
  },
};

/** The reason's texts; a reason this page does not know counts as none. */
export function reasonTexts(reason: string | null): ReasonTexts | null {
  return reason !== null && Object.hasOwn(UNUSUAL_REASONS, reason) ? UNUSUAL_REASONS[reason as UnusualReason] : null;
}

/**
 * When the agent's current run began: the last agent span reaching the last
 * stretch's end, walked back over the spans that end exactly where it starts.
 * Null when there is no such run, or when a span of it is a wait.
 */
export function agentRunStart(today: Pick<Today, "stretches" | "agents"> | null): { startMs: number; remote: boolean } | null {
  if (!today || today.agents.length === 0) return null;
  const stretchEnd = today.stretches.length > 0 ? today.stretches[today.stretches.length - 1].toMs : null;
  const last = today.agents[today.agents.length - 1];
  if (last.mode === "wait" || (stretchEnd !== null && last.toMs < stretchEnd)) return null;
  let start = last.fromMs;
  for (let i = today.agents.length - 2; i >= 0; i--) {
    const span = today.agents[i];
    if (span.mode === "wait" || span.toMs !== start) break;
    start = span.fromMs;
  }
  return { startMs: start, remote: last.remote };
}

/** "{agent} is working", with " · for 45 min" when its run is known. */
export function agentLine(agent: string, nowMs: number, today: Pick<Today, "stretches" | "agents"> | null): string {
  const run = agentRunStart(today);
  if (!run) return `${agent} is working`;
  const minutes = Math.max(1, Math.round((nowMs - run.startMs) / 60_000));
  return `${agent} is working · for ${durationText(minutes)}`;
}

// ---- On a break ----------------------------------------------------------

/** The free break is used up: not an extra break and no free time left. */
export function freeBreakUsedUp(status: Pick<Status, "extraBreak" | "freeBreakLeftMs">): boolean {
  return !status.extraBreak && status.freeBreakLeftMs <= 0;
}

/** "5 min of free break time left" for 1 to 5 whole minutes on a break that isn't extra, else null. */
export function freeBreakCaption(status: Pick<Status, "extraBreak" | "freeBreakLeftMs">): string | null {
  const minutes = Math.floor(status.freeBreakLeftMs / 60_000);
  if (status.extraBreak || minutes < 1 || minutes > 5) return null;
  return `${durationText(minutes)} of free break time left`;
}

// ---- Work ended by itself ------------------------------------------------

/** The idle time in words: "45 minutes", "an hour", "2 hours", "1 hour 1 minute". */
export function idleWords(minutes: number): string {
  if (minutes < 60) return plural(minutes, "minute");
  if (minutes === 60) return "an hour";
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  if (m === 0) return `${h} hours`;
  return `${plural(h, "hour")} ${plural(m, "minute")}`;
}

const NOTHING_SINCE = "Nothing has been recorded since then.";
const STILL_WORKING = "Still working? Press Start Work: your day goes on from now.";

export function autoEndedTexts(
  ended: NonNullable<Status["autoEnded"]>,
  clock: string,
  device: string,
): { title: string; text: string; tip: string } {
  switch (ended.cause) {
    case "shutdown":
      return {
        title: `Your day ended when the ${device} shut down`,
        text: `At ${clock}, when it shut down, restarted or signed out. ${NOTHING_SINCE}`,
        tip: STILL_WORKING,
      };
    case "logged_out":
      return {
        title: `Your day ended when you signed out of the ${device}`,
        text: `At ${clock}, when your session on the ${device} ended. ${NOTHING_SINCE}`,
        tip: STILL_WORKING,
      };
    case "stopped":
      // Told to close by a signal, when the system said it was neither a power-off nor a sign-out (or couldn't say).
      return {
        title: "Your day ended when Quorvane was closed",
        text: `At ${clock}, when Quorvane was told to close without End Work. ${NOTHING_SINCE}`,
        tip: STILL_WORKING,
      };
    case "closed":
      return {
        title: "Your day ended while Quorvane was off",
        text: `At ${clock}. The ${device} turned off, or Quorvane was closed, without End Work. ${NOTHING_SINCE}`,
        tip: STILL_WORKING,
      };
    default:
      return {
        title: "Your day ended by itself",
        text: `At ${clock}, after ${idleWords(ended.idleMinutes)} without activity. ${NOTHING_SINCE}`,
        tip: "Next time you step away, press Take a Break: the day then stays open.",
      };
  }
}

// ---- Interrupts ----------------------------------------------------------

export function meetingApprovalLine(autoMinutes: number, approver: Approver): string {
  if (approver === "self") return "It counts as a meeting.";
  if (autoMinutes > 0) {
    return `It counts as a meeting. Up to ${durationText(autoMinutes)} of meetings a day count without approval.`;
  }
  return `${approverWords(approver, true)} can approve it as a meeting.`;
}

export function breakReviewLine(approver: Approver): string | null {
  if (approver === "self") return null;
  return `Your free break time is used up, so ${approverWords(approver)} reviews this break.`;
}

export type SeatAnswer = NonNullable<Status["aiSeats"][number]["answer"]>;

export const SEAT_ANSWERS: readonly { answer: SeatAnswer; label: string }[] = [
  { answer: "company_seat", label: "The company's seat" },
  { answer: "own_plan", label: "My own plan" },
  { answer: "company_api_key", label: "Company API key" },
];

export const AI_TOOL_NAMES: Readonly<Record<string, string>> = {
  chatgpt: "ChatGPT",
  claude: "Claude",
  gemini: "Gemini",
  copilot: "Microsoft Copilot",
  perplexity: "Perplexity",
  grok: "Grok",
  deepseek: "DeepSeek",
  meta_ai: "Meta AI",
  mistral: "Mistral Le Chat",
  qwen: "Qwen",
  kimi: "Kimi",
  poe: "Poe",
  sarvam: "Sarvam",
  krutrim: "Krutrim",
  local_models: "Local models",
  cursor: "Cursor",
  windsurf: "Windsurf",
  kiro: "Kiro",
  antigravity: "Antigravity",
  claude_code: "Claude Code",
  codex: "Codex",
  copilot_cli: "GitHub Copilot CLI",
  gemini_cli: "Gemini CLI",
  opencode: "OpenCode",
  cline: "Cline",
  roo_code: "Roo Code",
  kilo_code: "Kilo Code",
  qwen_code: "Qwen Code",
  kimi_cli: "Kimi CLI",
  pi: "Pi",
  grok_build: "Grok Build",
  goose: "Goose",
  kiro_cli: "Kiro CLI",
  cursor_agent: "Cursor Agent CLI",
  droid: "Factory Droid",
  aider: "Aider",
  antigravity_agent: "Antigravity Agent",
  devin: "Devin",
  jules: "Jules",
  midjourney: "Midjourney",
  adobe_firefly: "Adobe Firefly",
  leonardo: "Leonardo",
  ideogram: "Ideogram",
  runway: "Runway",
  elevenlabs: "ElevenLabs",
  heygen: "HeyGen",
  synthesia: "Synthesia",
  jasper: "Jasper",
  copy_ai: "Copy.ai",
  writesonic: "Writesonic",
  quillbot: "QuillBot",
  gamma: "Gamma",
  otter: "Otter",
  fireflies: "Fireflies",
  tldv: "tl;dv",
  notebooklm: "NotebookLM",
  phind: "Phind",
  you_com: "You.com",
  hugging_face: "Hugging Face",
  openai_platform: "OpenAI Platform",
  anthropic_console: "Anthropic Console",
  v0: "v0",
  bolt: "Bolt",
  lovable: "Lovable",
  google_labs: "Google Labs",
};

/** The tool's name, or its id when this page does not know it. */
export function toolName(id: string): string {
  return Object.hasOwn(AI_TOOL_NAMES, id) ? AI_TOOL_NAMES[id] : id;
}

/** The end-of-day prompt's line, or null. */
export function endOfDayLine(scheduleEnd: string | null, starFinishes: boolean): string | null {
  const parts: string[] = [];
  if (scheduleEnd !== null) parts.push(`Your work day ends at ${scheduleEnd}.`);
  if (starFinishes) parts.push("End Work to finish your star.");
  return parts.length > 0 ? parts.join(" ") : null;
}
