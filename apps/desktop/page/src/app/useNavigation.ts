// The main window's navigation: the page the user opened, whether its text
// fields hold text, the interrupt it was opened over, and the rules that
// forget it. The view order (viewOrder.ts) then picks the one view to show.
import { useCallback, useEffect, useRef, useState } from "react";
import { bridge } from "../bridge/bridge";
import type { Status, Today } from "../bridge/records";
import { CLOSED, interruptKey, pickView, type Navigation } from "./viewOrder";
import type { View, ViewProps } from "../common/viewProps";

export interface Navigating extends Pick<ViewProps, "open" | "close" | "setTyping"> {
  /** The one view to show. */
  view: View;
}

/**
 * Navigation over the status and the day summary. Opening and closing a
 * page clear the error line through `setError`, which must keep its
 * identity across renders (a state setter does).
 */
export function useNavigation(status: Status | null, today: Today | null, setError: (text: string | null) => void): Navigating {
  const [nav, setNav] = useState<Navigation>(CLOSED);
  const statusRef = useRef(status);
  statusRef.current = status;
  const view = pickView(status, today, nav);
  const currentInterrupt = status ? interruptKey(status) : null;

  const open = useCallback(
    (page: string) => {
      setError(null);
      const now = statusRef.current;
      setNav({ opened: page, typing: false, over: now ? interruptKey(now) : null });
    },
    [setError],
  );
  const close = useCallback(() => {
    setError(null);
    setNav(CLOSED);
  }, [setError]);
  const setTyping = useCallback((flag: boolean) => {
    setNav((n) => (n.typing === flag ? n : { ...n, typing: flag }));
  }, []);

  // A page the view order no longer chooses is forgotten, not postponed.
  useEffect(() => {
    if (nav.opened !== null && view.kind !== "opened" && view.kind !== "loading") setNav(CLOSED);
  }, [nav.opened, view.kind]);

  // A new interrupt no longer gives way to the open page.
  useEffect(() => {
    if (nav.over !== null && nav.over !== currentInterrupt) setNav((n) => ({ ...n, over: null }));
  }, [nav.over, currentInterrupt]);

  // A new automatic end of work starts from the day view, unless the user is typing.
  const endedMs = status?.autoEnded?.endedMs ?? null;
  const lastEnded = useRef(endedMs);
  useEffect(() => {
    if (endedMs === lastEnded.current) return;
    lastEnded.current = endedMs;
    if (endedMs !== null) setNav((n) => (n.typing ? n : CLOSED));
  }, [endedMs]);

  // Escape closes the open page, or hides the window.
  const opened = nav.opened !== null;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      if (opened) close();
      else void bridge.hideWindow().catch(() => {});
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [opened, close]);

  return { view, open, close, setTyping };
}
