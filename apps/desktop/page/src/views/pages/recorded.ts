// What the application records for the company's settings, one row per kind
// of reading, each on or off with its one line.
import { deviceWord, systemText } from "../../bridge/platform";
import type { Status } from "../../bridge/records";

export interface RecordedRow {
  name: string;
  on: boolean;
  line: string;
}

export type RecordedSettings = Pick<
  Status,
  "system" | "screenshotsPerHour" | "agentWorkMinutes" | "unusualChecks" | "aiTokenReading" | "webWaitOn" | "machineWaitOn"
>;

const INPUT_ONLY = "Only that you used them, second by second: never which key, what you type or where the pointer is.";

/** The seven rows, in the words of the settings' system. */
export function recordedRows(settings: RecordedSettings): RecordedRow[] {
  const device = deviceWord(settings.system);
  const rate = settings.screenshotsPerHour;
  const pause = settings.agentWorkMinutes;
  return [
    {
      name: "Keyboard, mouse and touch",
      on: true,
      line: settings.unusualChecks
        ? `${INPUT_ONLY} Input a program makes doesn't count; ${systemText(settings.system, "inputWatch")} runs only while you work.`
        : `${INPUT_ONLY} Your company counts any input, also a program's.`,
    },
    {
      name: "Apps and websites",
      on: true,
      line: "The app's name and the website's name only (github.com): never window titles, full addresses or what's on the page.",
    },
    {
      name: "Calls",
      on: true,
      line: "Only whether a calling app or call website uses the microphone, or plays sound for more than a moment, so call time counts as a meeting, also one you only listen to. Never the sound itself; music or videos elsewhere never count.",
    },
    {
      name: "Screenshots",
      on: rate > 0,
      line:
        rate > 0
          ? `About ${rate} an hour, at random times while you work at the ${device}; never on a break, in a meeting or with the ${device} locked. Chats and password managers are hidden.`
          : "Your company doesn't take screenshots.",
    },
    {
      name: "AI agents",
      on: true,
      line: `${
        settings.aiTokenReading
          ? "Which agent (such as Claude Code) is working for you: by its program, and from its own log only each new step's kind, time, model and tokens (and whether your plan reached its limit), never what it was asked or answered."
          : "Which agent (such as Claude Code) is working, by its program, never what it was asked."
      } ${pause > 0 ? `Up to ${pause} min of a pause count while it works for you.` : "Your company doesn't count a pause while it works."}`,
    },
    {
      name: "AI websites",
      on: settings.webWaitOn,
      line: settings.webWaitOn
        ? "When you ask an AI website your company approved (such as ChatGPT) and wait while it answers, the wait counts like an agent's work, only with proof: you acted there yourself, it stays in front and the answer is still arriving. Only how long your browser spent drawing is read, never the page or the words."
        : "Your company doesn't count waits on AI websites.",
    },
    {
      name: "Programs that work alone",
      on: settings.machineWaitOn,
      line: settings.machineWaitOn
        ? "When you hand a job to a program that works alone (a render in Blender, an export) and wait, the wait counts while it keeps computing: by the program's name and how busy it is, never what it works on. A program sitting open and idle never counts."
        : "Your company doesn't count waits on programs that work alone.",
    },
  ];
}
