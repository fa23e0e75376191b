// The page's one way to the application: a method per command and the event
// subscriptions. Every method hands back the transport's promise unchanged;
// callers decide what a failure means.
import type { CommandArgs, CommandName, CommandResults, EventName, ShellArgs, ShellCommandName, ShellResults } from "./commands.gen";
import type { Draft, NoteInput, Prompt, SortItem, Status } from "./records";
import { type BridgeEvent, type Transport, webkitTransport } from "./transport";

type ArgList<A> = A extends void ? [] : [A];

export type Unsubscribe = () => void;

/** The label of the window this page runs in. */
export function windowLabel(search: string = window.location.search): "main" | "note" {
  return new URLSearchParams(search).get("window") === "note" ? "note" : "main";
}

export function createBridge(transport: Transport) {
  function invoke<K extends CommandName>(command: K, ...args: ArgList<CommandArgs[K]>): Promise<CommandResults[K]> {
    return transport.invoke(command, args[0] as object | undefined) as Promise<CommandResults[K]>;
  }

  function shell<K extends ShellCommandName>(command: K, ...args: ArgList<ShellArgs[K]>): Promise<ShellResults[K]> {
    return transport.invoke(command, args[0] as object | undefined) as Promise<ShellResults[K]>;
  }

  /** Subscribes to an application event; the promise gives the unsubscribe function. */
  async function listen<T = unknown>(event: EventName, handler: (event: BridgeEvent<T>) => void): Promise<Unsubscribe> {
    const callback = transport.register(event, handler as (event: BridgeEvent) => void);
    let eventId: number;
    try {
      eventId = await shell("shell:listen", { event, target: "any", handler: callback });
    } catch (failure) {
      transport.unregister(callback);
      throw failure;
    }
    transport.setEventId(callback, eventId);
    return () => {
      transport.unregister(callback);
      void shell("shell:unlisten", { event, eventId }).catch(() => {});
    };
  }

  return {
    status: () => invoke("status"),
    askPermission: (kind: string) => invoke("ask_permission", { kind }),
    today: () => invoke("today"),
    signIn: (email: string, password: string, code?: string) =>
      invoke("sign_in", code === undefined ? { email, password } : { email, password, code }),
    signOut: () => invoke("sign_out"),
    acceptPrivacyNotice: (version: number) => invoke("accept_privacy_notice", { noticeVersion: version }),
    answerAiSeat: (toolId: string, answer: string | null) => invoke("answer_ai_seat", { toolId, answer }),
    startWork: (projectId: string | null = null, taskId: string | null = null) =>
      invoke("start_work", { projectId, taskId }),
    setProject: (projectId: string | null, taskId: string | null = null) => invoke("set_project", { projectId, taskId }),
    setTaskToasts: (on: boolean) => invoke("set_task_toasts", { on }),
    takeBreak: (minutes: number | null = null, lunch = false) => invoke("take_break", { minutes, lunch }),
    takeApprovedBreak: (requestId: string) => invoke("take_approved_break", { requestId }),
    askForBreak: (note: string) => invoke("ask_for_break", { note }),
    urgentBreak: (note: string) => invoke("urgent_break", { note }),
    startMeeting: (note: string, minutes: number | null = null) => invoke("start_meeting", { note, minutes }),
    endMeeting: () => invoke("end_meeting"),
    answerQuestion: (answer: string, note = "") => invoke("answer_question", { answer, note }),
    backToWork: () => invoke("back_to_work"),
    endWork: () => invoke("end_work"),
    endWorkAndQuit: () => invoke("end_work_and_quit"),
    quit: () => invoke("quit"),
    checkForUpdates: () => invoke("check_for_updates"),
    updateNow: () => invoke("update_now"),
    dismissWhatsNew: () => invoke("dismiss_whats_new"),
    dismissAnswer: () => invoke("dismiss_answer"),
    dismissAutoEnd: () => invoke("dismiss_auto_end"),
    syncNow: () => invoke("sync_now"),
    openMoreMenu: (x: number, y: number) => invoke("open_more_menu", { x, y }),
    windowReady: () => invoke("window_ready"),
    hideWindow: () => invoke("hide_window"),
    minimizeWindow: () => invoke("minimize_window"),
    answerPrompt: (prompt: Prompt, choice: string) => invoke("answer_prompt", { prompt, choice }),
    setShortcuts: (on: boolean) => invoke("set_shortcuts", { on }),
    setCrashReports: (on: boolean) => invoke("set_crash_reports", { on }),
    reportWindowError: (message: string, stack: string | null) => invoke("report_window_error", { message, stack }),
    startup: () => invoke("startup"),
    setStartup: (on: boolean) => invoke("set_startup", { on }),
    keepByClock: (keep: boolean) => invoke("keep_by_clock", { keep }),
    openDashboard: (page: string | null) => invoke("open_dashboard", { page }),
    timesheet: () => invoke("timesheet"),
    sortToday: (date: string, item: SortItem, projectId: string | null) =>
      invoke("sort_today", { date, kind: item.kind, name: item.name, projectId }),
    submitWeek: (week: string) => invoke("submit_week", { week }),
    noteSetup: () => invoke("note_setup"),
    noteReady: () => invoke("note_ready"),
    openNote: () => invoke("open_note"),
    closeNote: (draft: Draft | null) => invoke("close_note", { draft }),
    discardNoteDraft: () => invoke("discard_note_draft"),
    saveNote: (note: NoteInput) => invoke("save_note", { note }),
    setNoteKey: (on: boolean) => invoke("set_note_key", { on }),

    listen,
    onStatus: (handler: (status: Status) => void) => listen<Status>("status", (e) => handler(e.payload)),
    onOpenPage: (handler: (page: string) => void) => listen<string>("open-page", (e) => handler(e.payload)),
    onActionError: (handler: (message: string) => void) => listen<string>("action-error", (e) => handler(e.payload)),

    /** The window's own appearance; null follows the system. */
    setWindowTheme: (theme: "light" | "dark" | null) => shell("shell:set_theme", { theme }),
    startDragging: () => shell("shell:start_dragging"),
    toggleMaximize: () => shell("shell:toggle_maximize"),
    /** The clipboard's picture, of the types given (best first), sent whole only up to maxBytes; null: none. */
    clipboardPicture: (types: readonly string[], maxBytes: number) => shell("shell:clipboard_picture", { types, maxBytes }),
  };
}

export type Bridge = ReturnType<typeof createBridge>;

export const bridge: Bridge = createBridge(webkitTransport());
