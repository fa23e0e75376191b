// Light, dark or the system's appearance, shared by both windows through
// local storage.
import { useEffect, useState } from "react";
import { bridge as appBridge, type Bridge } from "./bridge";

export type ThemeChoice = "system" | "light" | "dark";

export const THEME_CHOICES: readonly { value: ThemeChoice; label: string }[] = [
  { value: "system", label: "System" },
  { value: "light", label: "Light" },
  { value: "dark", label: "Dark" },
];

export const THEME_KEY = "tracker-theme";
export const THEME_CHANGE_EVENT = "tracker-theme-change";
const DARK_QUERY = "(prefers-color-scheme: dark)";

// Where local storage refuses a write, the choice lives here for the rest of
// the page's life.
let remembered: ThemeChoice | null = null;

function isChoice(value: unknown): value is ThemeChoice {
  return value === "system" || value === "light" || value === "dark";
}

export function readThemeChoice(): ThemeChoice {
  try {
    const stored = window.localStorage.getItem(THEME_KEY);
    return isChoice(stored) ? stored : "system";
  } catch {
    return remembered ?? "system";
  }
}

function systemIsDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
}

export function applyTheme(choice: ThemeChoice, to: Pick<Bridge, "setWindowTheme"> = appBridge): void {
  const dark = choice === "dark" || (choice === "system" && systemIsDark());
  const root = document.documentElement;
  root.classList.toggle("dark", dark);
  root.style.colorScheme = dark ? "dark" : "light";
  try {
    to.setWindowTheme(choice === "system" ? null : choice).catch(() => {});
  } catch {
    // The window keeps its appearance; the page already shows the choice.
  }
}

export function setThemeChoice(choice: ThemeChoice, to: Pick<Bridge, "setWindowTheme"> = appBridge): void {
  try {
    if (choice === "system") window.localStorage.removeItem(THEME_KEY);
    else window.localStorage.setItem(THEME_KEY, choice);
    remembered = null;
  } catch {
    remembered = choice;
  }
  applyTheme(choice, to);
  window.dispatchEvent(new Event(THEME_CHANGE_EVENT));
}

/** The current choice, kept fresh when either window changes it. */
export function useThemeChoice(): { choice: ThemeChoice; setChoice: (choice: ThemeChoice) => void } {
  const [choice, setState] = useState(readThemeChoice);
  useEffect(() => {
    const reread = () => setState(readThemeChoice());
    window.addEventListener(THEME_CHANGE_EVENT, reread);
    return () => window.removeEventListener(THEME_CHANGE_EVENT, reread);
  }, []);
  return { choice, setChoice: setThemeChoice };
}

/** While mounted, follows the system's appearance when the choice is "system". */
export function useFollowSystemTheme(): void {
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const query = window.matchMedia(DARK_QUERY);
    const follow = () => {
      const choice = readThemeChoice();
      if (choice === "system") applyTheme(choice);
    };
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, []);
}
