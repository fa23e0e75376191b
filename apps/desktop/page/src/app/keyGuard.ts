// Keys meant for the view before. After Enter sends a request, the page
// closes and the next view's main button takes the focus: a second Enter
// (a double press, or Space just after) would land on that button and, say,
// end the day's work. So a view takes no Enter or Space for its first
// moments, and no key that was already down before it appeared (a held
// key's repeats and its release, which is when Space clicks).
import { useEffect, useLayoutEffect, useRef } from "react";
import { INPUT_GUARD_MS } from "../frame";

/** The keys that press the focused control (Enter also sends a form or a field's request). */
function activates(event: KeyboardEvent): boolean {
  return event.key === "Enter" || event.key === " ";
}

/** Space types a space in these; only their Enter acts. */
function typesText(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target instanceof HTMLTextAreaElement) return true;
  if (!(target instanceof HTMLInputElement)) return false;
  return !["button", "checkbox", "radio", "submit", "reset", "image", "file", "color", "range"].includes(target.type);
}

/**
 * Swallows, before the page's own handlers see them, the activating keys
 * pressed within INPUT_GUARD_MS of the view `key` appearing, and the
 * repeats and release of one pressed before it appeared.
 */
export function useKeyGuard(key: string) {
  // When the view appeared, and how many views appeared before it: a press
  // and the view can share a clock reading, never a count.
  const shown = useRef({ at: -Infinity, count: 0 });
  useLayoutEffect(() => {
    shown.current = { at: performance.now(), count: shown.current.count + 1 };
  }, [key]);

  useEffect(() => {
    // Where each key's press began, by its physical key; a swallowed press
    // also loses its keypress and release.
    const began = new Map<string, { at: number; view: number }>();
    const swallowed = new Set<string>();
    const idOf = (event: KeyboardEvent) => event.code || event.key;
    const swallow = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    // The press that sent a request can itself close the view before its
    // keypress (where a button takes Enter) or its release (Space) comes.
    const beganBefore = (id: string) => (began.get(id)?.view ?? Infinity) < shown.current.count;
    const onDown = (event: KeyboardEvent) => {
      if (!activates(event) || event.isComposing) return;
      if (event.key === " " && typesText(event.target)) return;
      const id = idOf(event);
      if (!event.repeat) began.set(id, { at: performance.now(), view: shown.current.count });
      // A repeat whose first press this page never saw began before.
      const start = began.get(id);
      if (!start || start.view < shown.current.count || start.at < shown.current.at + INPUT_GUARD_MS) {
        swallowed.add(id);
        swallow(event);
      }
    };
    const onPress = (event: KeyboardEvent) => {
      const id = idOf(event);
      if (swallowed.has(id) || beganBefore(id)) swallow(event);
    };
    const onUp = (event: KeyboardEvent) => {
      const id = idOf(event);
      const before = swallowed.delete(id) || beganBefore(id);
      began.delete(id);
      if (before) swallow(event);
    };
    window.addEventListener("keydown", onDown, true);
    window.addEventListener("keypress", onPress, true);
    window.addEventListener("keyup", onUp, true);
    return () => {
      window.removeEventListener("keydown", onDown, true);
      window.removeEventListener("keypress", onPress, true);
      window.removeEventListener("keyup", onUp, true);
    };
  }, []);
}
