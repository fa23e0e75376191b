// How the page reaches the program. A command is one script message of JSON
// text {"command", "args"} posted to the handler "quorvane"; the program
// replies with JSON text, {"ok": result} or {"error": failure}. Text both
// ways keeps key order and large integers exact. Events come back as calls
// of window.__quorvane._emit(name, payload) made by the program.

export const MESSAGE_HANDLER = "quorvane";

/** One event as a `listen` handler receives it. */
export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler = (event: BridgeEvent) => void;

export interface Transport {
  /** Runs one command; rejects with the program's failure value. */
  invoke(command: string, args: object | undefined): Promise<unknown>;
  /** Registers a page callback for an event; gives the callback's id. */
  register(event: string, handler: EventHandler): number;
  /** Tells the callback the listener id the program gave it. */
  setEventId(callback: number, eventId: number): void;
  unregister(callback: number): void;
}

interface ScriptMessageHandler {
  postMessage(message: string): Promise<unknown>;
}

interface PageHooks {
  _emit(event: string, payload: unknown): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, ScriptMessageHandler | undefined> };
    __quorvane?: PageHooks;
  }
}

/** Reads the program's reply text: the result, or a thrown failure value. */
export function readReply(reply: unknown): unknown {
  if (typeof reply !== "string") throw "The app's answer couldn't be read.";
  let parsed: unknown;
  try {
    parsed = JSON.parse(reply);
  } catch {
    throw "The app's answer couldn't be read.";
  }
  if (parsed !== null && typeof parsed === "object") {
    if ("error" in parsed) throw (parsed as { error: unknown }).error;
    if ("ok" in parsed) return (parsed as { ok: unknown }).ok;
  }
  throw "The app's answer couldn't be read.";
}

/** The page-side bookkeeping of event callbacks, shared by every transport. */
export class Callbacks {
  private next = 1;
  private readonly entries = new Map<number, { event: string; eventId: number; handler: EventHandler }>();

  register(event: string, handler: EventHandler): number {
    const id = this.next++;
    this.entries.set(id, { event, eventId: 0, handler });
    return id;
  }

  setEventId(callback: number, eventId: number): void {
    const entry = this.entries.get(callback);
    if (entry) entry.eventId = eventId;
  }

  unregister(callback: number): void {
    this.entries.delete(callback);
  }

  emit(event: string, payload: unknown): void {
    // A handler may unsubscribe others while we run: walk a copy.
    for (const entry of [...this.entries.values()]) {
      if (entry.event !== event) continue;
      try {
        entry.handler({ event, id: entry.eventId, payload });
      } catch (failure) {
        failedOutside(failure);
      }
    }
  }
}

/**
 * A failure in a handler the program called: thrown back to the program's
 * call, it would go unseen by the page. It goes where an uncaught error of
 * the page's own goes, the window's "error" event.
 */
function failedOutside(failure: unknown): void {
  if (typeof window.reportError === "function") return window.reportError(failure);
  let message = "";
  try {
    message = failure instanceof Error ? failure.message : String(failure);
  } catch {
    // A value without a text still goes.
  }
  window.dispatchEvent(new ErrorEvent("error", { error: failure, message }));
}

/** The transport of the real window: WebKit script messages with reply. */
export function webkitTransport(win: Window = window): Transport {
  const callbacks = new Callbacks();
  win.__quorvane = { _emit: (event, payload) => callbacks.emit(event, payload) };
  return {
    invoke(command, args) {
      const handler = win.webkit?.messageHandlers?.[MESSAGE_HANDLER];
      if (!handler) return Promise.reject("This window isn't connected to the app.");
      return handler.postMessage(JSON.stringify({ command, args: args ?? {} })).then(readReply);
    },
    register: (event, handler) => callbacks.register(event, handler),
    setEventId: (callback, eventId) => callbacks.setEventId(callback, eventId),
    unregister: (callback) => callbacks.unregister(callback),
  };
}
