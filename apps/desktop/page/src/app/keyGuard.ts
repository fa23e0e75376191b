// Keys meant for the view before. After Enter sends a request, the page
// closes and the next view's main button takes the focus: a second Enter
// (a double press, Space just after, or the same key held down) would land
// on that button and, say, end the day's work. So a key presses a control
// only when the whole press, down and up, happened on the view in front,
// and began once that view had been there a moment; Enter then acts on its
// release, as Space does. A held key's repeats never press anything, whether
// or not the system marks them as repeats.
import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";

/**
 * How long after a view appears, in ms, a key press that begins is still
 * taken to be meant for the view before: longer than the gap of a quick
 * double press.
 */
export const KEY_GUARD_MS = 700;

/**
 * Set on the view once that time is over, from when its controls take
 * Enter and Space: what drives the page from outside waits for it rather
 * than for a time of its own.
 */
export const KEYS_READY_ATTRIBUTE = "data-keys-ready";

/** The keys that press the focused control (Enter also sends a form or a field's request). */
function activates(event: KeyboardEvent): boolean {
  return event.key === "Enter" || event.key === " ";
}

const TEXT_INPUTS_EXCEPT = ["button", "checkbox", "radio", "submit", "reset", "image", "file", "color", "range"];

/** Where the key types instead of pressing: Space in a one-line field, and any key in a text area. */
function typesText(target: EventTarget | null, key: string): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target instanceof HTMLTextAreaElement) return true;
  return key === " " && target instanceof HTMLInputElement && !TEXT_INPUTS_EXCEPT.includes(target.type);
}

/** The control a click presses, as Enter presses it in a browser. */
function pressesByClick(target: HTMLElement): boolean {
  if (target instanceof HTMLButtonElement) return true;
  if (target instanceof HTMLInputElement) return ["submit", "button", "reset", "image"].includes(target.type);
  return target instanceof HTMLAnchorElement && target.hasAttribute("href");
}

// Set while the guard hands a finished Enter to the page, so it lets it by.
let handingOver = false;

/**
 * Enter's own work, done at its release: the page's handlers see a keydown
 * first (a field that sends its request on Enter), then, unless one of them
 * took it, the browser's part: a button is clicked, a field sends its form.
 */
function pressWithEnter(target: HTMLElement, from: KeyboardEvent) {
  const again = new KeyboardEvent("keydown", {
    key: from.key,
    code: from.code,
    location: from.location,
    ctrlKey: from.ctrlKey,
    shiftKey: from.shiftKey,
    altKey: from.altKey,
    metaKey: from.metaKey,
    bubbles: true,
    cancelable: true,
    composed: true,
  });
  handingOver = true;
  let go: boolean;
  try {
    go = target.dispatchEvent(again);
  } finally {
    handingOver = false;
  }
  if (!go || !target.isConnected) return;
  if (pressesByClick(target)) {
    target.click();
  } else if (target instanceof HTMLInputElement && target.form) {
    const form = target.form;
    const submit = [...form.elements].find(
      (e): e is HTMLButtonElement | HTMLInputElement =>
        (e instanceof HTMLButtonElement || e instanceof HTMLInputElement) && e.type === "submit",
    );
    if (submit) {
      if (!submit.disabled) submit.click();
    } else {
      form.requestSubmit();
    }
  }
}

interface Press {
  /** The view it began on (how many views had appeared). */
  view: number;
  /** Whether it may press anything: it began once the view had settled. */
  takes: boolean;
  target: EventTarget | null;
}

/**
 * Holds Enter and Space back from the page's own handlers (it listens
 * before them) and lets a press act only as described at the top: on its
 * release, on the view it began on, not in the view's first KEY_GUARD_MS,
 * and never for a repeat. `key` names the view in front, `view` holds its
 * element.
 */
export function useKeyGuard(key: string, view: RefObject<HTMLElement | null>) {
  // When the view appeared, and how many views appeared before it: a press
  // and the view can share a clock reading, never a count.
  const shown = useRef({ at: -Infinity, count: 0 });
  useLayoutEffect(() => {
    shown.current = { at: performance.now(), count: shown.current.count + 1 };
    const element = view.current;
    if (!element) return;
    const timer = setTimeout(() => element.setAttribute(KEYS_READY_ATTRIBUTE, ""), KEY_GUARD_MS);
    return () => clearTimeout(timer);
  }, [key, view]);

  useEffect(() => {
    // The keys down now, by physical key. A key seen down again before its
    // release is a repeat, flagged or not.
    const down = new Map<string, Press>();
    const idOf = (event: KeyboardEvent) => event.code || event.key;
    const swallow = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    const onDown = (event: KeyboardEvent) => {
      if (handingOver || !activates(event) || event.isComposing || typesText(event.target, event.key)) return;
      const id = idOf(event);
      if (event.repeat || down.has(id)) return swallow(event);
      const now = shown.current;
      const press = { view: now.count, takes: performance.now() >= now.at + KEY_GUARD_MS, target: event.target };
      down.set(id, press);
      // Enter would act now; it waits for its release. Space only marks
      // its button pressed until then, which the browser does itself.
      if (event.key === "Enter" || !press.takes) swallow(event);
    };
    const onPress = (event: KeyboardEvent) => {
      const press = down.get(idOf(event));
      if (press && (event.key === "Enter" || !press.takes)) swallow(event);
    };
    const onUp = (event: KeyboardEvent) => {
      const id = idOf(event);
      const press = down.get(id);
      // A release whose press the page never saw (an input method's, or a
      // key already down when the window came up) presses nothing anyway.
      if (!press) return;
      down.delete(id);
      if (!press.takes || press.view !== shown.current.count) return swallow(event);
      const target = press.target;
      // Enter presses what it went down on, if that still has the keyboard.
      if (event.key === "Enter" && target instanceof HTMLElement && target === document.activeElement) {
        pressWithEnter(target, event);
      }
    };
    // A release that happens elsewhere never comes here.
    const forget = () => down.clear();
    window.addEventListener("keydown", onDown, true);
    window.addEventListener("keypress", onPress, true);
    window.addEventListener("keyup", onUp, true);
    window.addEventListener("blur", forget);
    return () => {
      window.removeEventListener("keydown", onDown, true);
      window.removeEventListener("keypress", onPress, true);
      window.removeEventListener("keyup", onUp, true);
      window.removeEventListener("blur", forget);
    };
  }, []);
}
