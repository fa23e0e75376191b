// The user's actions on the day's screens, each written once: its words,
// its icon, when it can't be done yet (and the page that opens instead),
// and what it does. The screens only place them.
import { Coffee, Play, Square, Users, type LucideIcon } from "lucide-react";
import { bridge } from "../bridge/bridge";
import type { Status } from "../bridge/records";
import type { PageName, ViewProps } from "../common";
import { projectToChoose } from "./texts";

export interface UserAction {
  label: string;
  icon: LucideIcon;
  /** The page to open instead while the action can't be done yet; null when it can. */
  instead?: (status: Status) => PageName | null;
  /** What it does: a call to the program, or a page to open. */
  does: { call: (status: Status) => Promise<unknown> } | { page: PageName };
}

export const USER_ACTIONS = {
  // A project is chosen first where one is required and none was used last.
  startWork: {
    label: "Start Work",
    icon: Play,
    instead: (status) => (projectToChoose(status) ? "working-on" : null),
    does: { call: (status) => bridge.startWork(status.lastProject) },
  },
  endWork: { label: "End Work", icon: Square, does: { call: () => bridge.endWork() } },
  takeBreak: { label: "Take a Break", icon: Coffee, does: { page: "break" } },
  backToWork: { label: "Back to Work", icon: Play, does: { call: () => bridge.backToWork() } },
  endMeeting: { label: "Back to Work", icon: Play, does: { call: () => bridge.endMeeting() } },
  startMeeting: { label: "Start Meeting", icon: Users, does: { page: "meeting" } },
} as const satisfies Record<string, UserAction>;

export type ActionName = keyof typeof USER_ACTIONS;

/** Whether the action has to wait: a click opens another page instead. */
export function actionWaits(action: UserAction, status: Status): boolean {
  return (action.instead?.(status) ?? null) !== null;
}

/** The click handler of an action on a screen. */
export function perform(action: UserAction, { status, run, open }: Pick<ViewProps, "status" | "run" | "open">): () => void {
  const page = action.instead?.(status) ?? null;
  if (page !== null) return () => open(page);
  const does = action.does;
  if ("page" in does) return () => open(does.page);
  return run(() => does.call(status));
}

/** The action's icon as the day's buttons draw it. */
export function ActionIcon({ action }: { action: UserAction }) {
  const Icon = action.icon;
  return <Icon className="size-4" aria-hidden />;
}
