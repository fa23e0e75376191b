// The main window's root: it follows the status, polls the day summary,
// picks the one view to show with its navigation (useNavigation.ts), keeps
// the error line, and hands every screen the same view properties.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { bridge, type Unsubscribe } from "../bridge/bridge";
import { errorText, reportPageError, WINDOW_ERROR_EVENT } from "../bridge/errors";
import type { Status, Today } from "../bridge/records";
import { minutesOf, setLocaleFromCountry } from "../bridge/time";
import { useFollowSystemTheme } from "../bridge/theme";
import { Logo } from "../frame/brand";
import { AUTO_FOCUS_ATTRIBUTE } from "../frame/controls";
import { StatusBar } from "../frame/StatusBar";
import { WindowFrame } from "../frame/WindowFrame";
import { screens } from "../views/registry";
import { appClock } from "../common/clock";
import { liveCounter } from "../common/counter";
import { useKeyGuard } from "./keyGuard";
import { useNavigation } from "./useNavigation";
import { viewKey } from "./viewOrder";
import { earlyAnswer, firstStatus } from "./firstStatus";
import type { ScreenName, View, ViewProps } from "../common/viewProps";

/** Takes a status into the page: locale, clock and counter first, then the record. */
function applyStatus(next: Status) {
  setLocaleFromCountry(next.country);
  appClock.setNow(next.nowMs);
  liveCounter.apply(next);
}

/**
 * The latest status: the answer to `status`, then every "status" event. An
 * answer is dropped when an event came first, since the event is newer.
 */
export function useStatusFeed(): Status | null {
  // With the early answer already in, the first render draws the view it
  // shows instead of the loading view.
  const [status, setStatus] = useState<Status | null>(() => {
    const early = earlyAnswer();
    if (early) applyStatus(early);
    return early;
  });
  const drawnFirst = useRef(status);
  useEffect(() => {
    let gone = false;
    let eventSeen = false;
    let unsubscribe: Unsubscribe | null = null;
    // The counter walks on between statuses only while this page is there.
    const releaseCounter = liveCounter.hold();
    const take = (next: Status) => {
      applyStatus(next);
      setStatus(next);
    };
    // Set once the answer asked after listening is taken: the first answer,
    // asked before, may be older.
    let caughtUp = false;
    firstStatus().then(
      (next) => {
        if (!gone && !eventSeen && !caughtUp && next !== drawnFirst.current) take(next);
      },
      (failure) => {
        if (!gone) reportPageError(failure);
      },
    );
    bridge
      .onStatus((next) => {
        if (gone) return;
        eventSeen = true;
        take(next);
      })
      .then(
        (stop) => {
          if (gone) return stop();
          unsubscribe = stop;
          // A status published while the listener was still being set up
          // reached no one, and the next may come only with the next change:
          // ask once more, now that every later one comes as an event.
          if (eventSeen) return;
          bridge.status().then(
            (next) => {
              if (gone || eventSeen) return;
              caughtUp = true;
              take(next);
            },
            () => {},
          );
        },
        () => {},
      );
    return () => {
      gone = true;
      unsubscribe?.();
      releaseCounter();
    };
  }, []);
  return status;
}

export const TODAY_POLL_MS = 60_000;

const signedInAndConsented = (status: Status | null) => status?.account != null && !status.account.needsConsent;

/**
 * The day summary while someone is signed in and consented: at once, every
 * minute, and whenever the phase or the worked minutes change. A hidden
 * page skips its minutes and asks once when it is shown again.
 */
export function useTodayPolling(status: Status | null): Today | null {
  const [today, setToday] = useState<Today | null>(null);
  const active = signedInAndConsented(status);
  const phase = status?.phase;
  const workedMinutes = status ? minutesOf(status.workedSeconds) : 0;
  const poll = useRef<(() => void) | null>(null);

  useEffect(() => {
    if (!active) {
      setToday(null);
      return;
    }
    let stopped = false;
    const fetchToday = () => {
      bridge.today().then(
        (next) => {
          if (!stopped) setToday(next);
        },
        () => {},
      );
    };
    poll.current = fetchToday;
    let missed = false;
    const timer = setInterval(() => {
      if (document.visibilityState === "hidden") missed = true;
      else fetchToday();
    }, TODAY_POLL_MS);
    const shown = () => {
      if (!missed || document.visibilityState === "hidden") return;
      missed = false;
      fetchToday();
    };
    document.addEventListener("visibilitychange", shown);
    return () => {
      stopped = true;
      poll.current = null;
      clearInterval(timer);
      document.removeEventListener("visibilitychange", shown);
    };
  }, [active]);

  useEffect(() => {
    poll.current?.();
  }, [active, phase, workedMinutes]);

  return active ? today : null;
}

export const ERROR_SHOWN_MS = 10_000;

function useErrorLine(): [string | null, (text: string | null) => void] {
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (error === null) return;
    const timer = setTimeout(() => setError(null), ERROR_SHOWN_MS);
    return () => clearTimeout(timer);
  }, [error]);
  return [error, setError];
}

function screenOf(view: View): ScreenName | null {
  switch (view.kind) {
    case "loading":
      return null;
    case "opened":
      return view.opened;
    case "base":
      return view.base;
    default:
      return view.kind;
  }
}

function LoadingView() {
  return (
    <WindowFrame>
      <div className="flex h-full items-center justify-center">
        <Logo size={48} />
        <span className="sr-only">Loading</span>
      </div>
    </WindowFrame>
  );
}

const VIEW_SELECTOR = "[data-view]";

/**
 * Whether the focus rests on a control of the shown view. A focus outside
 * it (the title bar's Close or Minimise, pressed with the pointer; the
 * status bar's project chip that opened a page) is no place for Enter to
 * land when the window or a view comes back.
 */
function focusInView(): boolean {
  const active = document.activeElement;
  if (!active || active === document.body || active === document.documentElement) return false;
  return active.closest(VIEW_SELECTOR) !== null;
}

/**
 * Focuses the shown view's main control, unless the person placed the
 * focus in the view: a field half filled in keeps it. The main control is
 * the first marked one that can act: with Start Work waiting for a
 * project, the way to choose one.
 */
function focusMainControl() {
  if (focusInView()) return;
  const marked = document.querySelectorAll<HTMLElement>(`${VIEW_SELECTOR} [${AUTO_FOCUS_ATTRIBUTE}]`);
  for (const main of marked) {
    if ((main as HTMLButtonElement).disabled) continue;
    main.focus({ preventScroll: true });
    if (document.activeElement === main) return;
  }
  // No main control to take it: at least leave no window button focused.
  const active = document.activeElement;
  if (active instanceof HTMLElement && active.closest(VIEW_SELECTOR) === null) active.blur();
}

/**
 * The control an action was started from, focused again once it can take
 * the focus: it was disabled while the action waited, and a refusal should
 * leave Enter ready to try again from the same place.
 */
function useReturnFocus() {
  const watching = useRef<MutationObserver | null>(null);
  const stop = useCallback(() => {
    watching.current?.disconnect();
    watching.current = null;
  }, []);
  useEffect(() => stop, [stop]);
  return useCallback(
    (control: HTMLElement | null) => {
      stop();
      if (!control || !control.isConnected) return;
      const disabled = () => (control as HTMLButtonElement).disabled === true;
      if (!disabled()) {
        control.focus({ preventScroll: true });
        return;
      }
      const observer = new MutationObserver(() => {
        if (!control.isConnected) return stop();
        if (disabled()) return;
        stop();
        control.focus({ preventScroll: true });
      });
      observer.observe(control, { attributes: true, attributeFilter: ["disabled"] });
      watching.current = observer;
    },
    [stop],
  );
}

/** The control a click or key press came from, else the focused element. */
function pressedControl(event: unknown): HTMLElement | null {
  const target = (event as { currentTarget?: unknown } | undefined)?.currentTarget;
  if (target instanceof HTMLElement) return target;
  const active = document.activeElement;
  return active instanceof HTMLElement && active !== document.body ? active : null;
}

export function App() {
  useFollowSystemTheme();
  const status = useStatusFeed();
  const today = useTodayPolling(status);
  const [error, setError] = useErrorLine();
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const { view, open, close, setTyping } = useNavigation(status, today, setError);
  const key = viewKey(view);

  const returnFocus = useReturnFocus();
  const run = useCallback(
    (action: () => Promise<unknown>, after?: (value: unknown) => void) => (event?: unknown) => {
      const pressed = pressedControl(event);
      setError(null);
      action().then(
        (value) => {
          if (alive.current) after?.(value);
        },
        (failure) => {
          if (!alive.current) return;
          setError(errorText(failure));
          returnFocus(pressed);
        },
      );
    },
    [setError, returnFocus],
  );

  // The application's own events.
  useEffect(() => {
    let gone = false;
    const stops: Unsubscribe[] = [];
    const keep = (subscription: Promise<Unsubscribe>) =>
      subscription.then(
        (stop) => (gone ? stop() : stops.push(stop)),
        () => {},
      );
    keep(bridge.onOpenPage((page) => !gone && open(page)));
    keep(bridge.onActionError((text) => !gone && setError(text)));
    const onWindowError = (event: Event) => setError((event as CustomEvent<string>).detail);
    window.addEventListener(WINDOW_ERROR_EVENT, onWindowError);
    return () => {
      gone = true;
      window.removeEventListener(WINDOW_ERROR_EVENT, onWindowError);
      for (const stop of stops) stop();
    };
  }, [open, setError]);

  // The window gaining focus, or shown again, with no focus in the view
  // focuses the view's main control.
  useEffect(() => {
    const shown = () => {
      if (document.visibilityState === "visible") focusMainControl();
    };
    window.addEventListener("focus", focusMainControl);
    document.addEventListener("visibilitychange", shown);
    return () => {
      window.removeEventListener("focus", focusMainControl);
      document.removeEventListener("visibilitychange", shown);
    };
  }, []);

  // So does a new view: the control an action was started from went with
  // the view before, and the next Tab would start from where it was.
  useEffect(focusMainControl, [key]);
  // And so does a refusal: the button it came from was disabled while it
  // waited, which left the focus nowhere, and Enter could not try again.
  useEffect(() => {
    if (error !== null) focusMainControl();
  }, [error]);
  // Its first Enter and Space were meant for the view before.
  const viewElement = useRef<HTMLDivElement>(null);
  useKeyGuard(key, viewElement);

  // The window is shown once, when there is something to show.
  const ready = useRef(false);
  useEffect(() => {
    if (ready.current || view.kind === "loading") return;
    ready.current = true;
    void bridge.windowReady().catch(() => {});
  }, [view.kind]);

  const props = useMemo<ViewProps | null>(
    () => (status ? { status, today, run, error, open, close, setTyping } : null),
    [status, today, run, error, open, close, setTyping],
  );

  const openWorkingOn = useCallback(() => open("working-on"), [open]);

  const screen = screenOf(view);
  if (!props || screen === null) return <LoadingView />;
  const Screen = screens[screen];
  const drawn = (
    <div key={key} ref={viewElement} className="h-full animate-view-in" data-view={key}>
      <Screen {...props} />
    </div>
  );
  // The sign-in and consent screens place themselves in the frame.
  if (view.kind === "sign-in" || view.kind === "consent") return drawn;
  const top = signedInAndConsented(status) ? <StatusBar status={props.status} onProject={openWorkingOn} /> : null;
  return <WindowFrame top={top}>{drawn}</WindowFrame>;
}
