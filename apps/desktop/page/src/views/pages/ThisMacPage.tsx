// The three system permissions: which are allowed, which are needed.
import { useState } from "react";
import { Laptop } from "lucide-react";
import { bridge } from "../../bridge/bridge";
import { inSystemWords, systemText, type PerSystem } from "../../bridge/platform";
import type { Permissions } from "../../bridge/records";
import { Caption, ErrorLine, PageLayout, PrimaryButton } from "../../frame";
import type { ViewProps } from "../../common/viewProps";

const SETTINGS = "Open System Settings";

interface Row {
  kind: keyof Permissions;
  name: PerSystem;
  line: PerSystem;
  /** The button of a needed permission that is off; empty: the system gives the program no way to ask. */
  button: PerSystem;
  /** Said under a needed permission that is off and has no button. */
  noWay: PerSystem;
  /** Said once the person's ask turned it on. */
  turnedOn: PerSystem;
}

const same = (text: string): PerSystem => ({ macos: text, windows: text, linux: text });
const macAndWindows = (text: string, linux: string): PerSystem => ({ macos: text, windows: text, linux });

// Linux has no such settings: Accessibility is the desktop's accessibility
// switch, which Quorvane turns on when asked; screenshots are possible or not
// by the desktop session, and input is always seen.
const ROWS: readonly Row[] = [
  {
    kind: "inputMonitoring",
    name: macAndWindows("Input Monitoring", "Keyboard and mouse"),
    line: same("Tells your typing from a program's. Never which key."),
    button: macAndWindows(SETTINGS, ""),
    noWay: same(""),
    turnedOn: same(""),
  },
  {
    kind: "accessibility",
    name: macAndWindows("Accessibility", "Accessibility switch"),
    line: macAndWindows(
      "The website name in your browser's address bar. Never what's on the page.",
      "Your desktop's accessibility switch lets browsers tell Quorvane the website name in the address bar. Never what's on the page.",
    ),
    button: macAndWindows(SETTINGS, "Turn on"),
    noWay: same(""),
    turnedOn: macAndWindows(
      "",
      "It's on. Browsers that were open before see it only when they start: close them and open them again.",
    ),
  },
  {
    kind: "screenRecording",
    name: macAndWindows("Screen Recording", "Screenshots"),
    line: same("Only for screenshots, if your company turns them on. Chats and passwords are hidden."),
    button: macAndWindows(SETTINGS, ""),
    noWay: macAndWindows("", "Your desktop doesn't let Quorvane take screenshots in this session."),
    turnedOn: same(""),
  },
];

export function ThisMacPage({ status, run, error, close }: ViewProps) {
  // The permissions the person turned on here since the page opened; the
  // row says so once the status has it on too.
  const [turnedOn, setTurnedOn] = useState<readonly (keyof Permissions)[]>([]);
  const granted = status.permissions;
  const needed: Record<keyof Permissions, boolean> = {
    inputMonitoring: status.unusualChecks,
    accessibility: true,
    screenRecording: status.screenshotsPerHour > 0,
  };
  const words = (texts: PerSystem) => inSystemWords(texts, status.system);
  const after = systemText(status.system, "permissionsAfter");
  return (
    <PageLayout title={systemText(status.system, "permissionsTitle")} icon={Laptop} color="sky" onBack={close}>
      <p className="text-sm">{systemText(status.system, "permissionsIntro")}</p>
      <ul className="flex flex-col gap-3">
        {ROWS.map((row) => {
          const { kind } = row;
          const allowed = granted?.[kind] === true;
          const badge = allowed ? "Allowed" : needed[kind] ? "Off" : "Not needed";
          const button = words(row.button);
          const noWay = words(row.noWay);
          const done = words(row.turnedOn);
          return (
            <li key={kind} className="flex flex-col gap-1 rounded-2xl border border-neutral-200 p-3 dark:border-neutral-800">
              <div className="flex items-center justify-between gap-2">
                <span className="font-medium">{words(row.name)}</span>
                <span
                  className={`rounded-full px-2 py-0.5 text-xs ${badge === "Off" ? "bg-attention/10 text-attention" : "bg-neutral-100 text-neutral-600 dark:bg-neutral-800 dark:text-neutral-300"}`}
                >
                  {badge}
                </span>
              </div>
              <Caption>{words(row.line)}</Caption>
              {!allowed && needed[kind] && button && (
                <PrimaryButton
                  outline
                  className="mt-1 h-9"
                  onClick={run(
                    () => bridge.askPermission(kind),
                    () => setTurnedOn((kinds) => (kinds.includes(kind) ? kinds : [...kinds, kind])),
                  )}
                >
                  {button}
                </PrimaryButton>
              )}
              {!allowed && needed[kind] && !button && noWay && <Caption attention>{noWay}</Caption>}
              {allowed && turnedOn.includes(kind) && done && (
                <p role="status" className="text-sm font-medium">
                  {done}
                </p>
              )}
            </li>
          );
        })}
      </ul>
      {after && <Caption>{after}</Caption>}
      <ErrorLine text={error} />
    </PageLayout>
  );
}
