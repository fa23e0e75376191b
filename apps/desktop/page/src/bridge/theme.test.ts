import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyTheme, readThemeChoice, setThemeChoice, THEME_CHANGE_EVENT, THEME_KEY } from "./theme";

function systemDark(dark: boolean) {
  window.matchMedia = vi.fn((query: string) => ({ matches: dark && query === "(prefers-color-scheme: dark)" })) as never;
}

const windowTheme = () => ({ setWindowTheme: vi.fn((_theme: "light" | "dark" | null) => Promise.resolve(null)) });

beforeEach(() => {
  window.localStorage.clear();
  document.documentElement.className = "";
});

afterEach(() => vi.restoreAllMocks());

describe("readThemeChoice", () => {
  it.each([
    [null, "system"],
    ["light", "light"],
    ["dark", "dark"],
    ["system", "system"],
    ["Dark", "system"],
    ["purple", "system"],
  ])("stored %j reads as %s", (stored, choice) => {
    if (stored !== null) window.localStorage.setItem(THEME_KEY, stored);
    expect(readThemeChoice()).toBe(choice);
  });
});

describe("applyTheme", () => {
  it.each([
    ["system", true, true, null],
    ["system", false, false, null],
    ["light", true, false, "light"],
    ["dark", false, true, "dark"],
  ] as const)("%s with the system dark=%s is dark=%s and asks the window for %j", (choice, dark, isDark, asked) => {
    systemDark(dark);
    const to = windowTheme();
    applyTheme(choice, to);
    expect(document.documentElement.classList.contains("dark")).toBe(isDark);
    expect(document.documentElement.style.colorScheme).toBe(isDark ? "dark" : "light");
    expect(to.setWindowTheme).toHaveBeenCalledWith(asked);
  });

  it("ignores a window that refuses the theme", async () => {
    systemDark(false);
    expect(() => applyTheme("dark", { setWindowTheme: () => Promise.reject(new Error("denied")) })).not.toThrow();
    await Promise.resolve();
    expect(document.documentElement.classList.contains("dark")).toBe(true);
  });
});

describe("setThemeChoice", () => {
  it("stores a choice, removes it for system, and tells the other listeners", () => {
    systemDark(false);
    const changes = vi.fn();
    window.addEventListener(THEME_CHANGE_EVENT, changes);
    setThemeChoice("light", windowTheme());
    expect(window.localStorage.getItem(THEME_KEY)).toBe("light");
    setThemeChoice("system", windowTheme());
    expect(window.localStorage.getItem(THEME_KEY)).toBeNull();
    window.removeEventListener(THEME_CHANGE_EVENT, changes);
    expect(changes).toHaveBeenCalledTimes(2);
  });

  it("keeps the choice in memory when local storage refuses", () => {
    systemDark(false);
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    setThemeChoice("dark", windowTheme());
    expect(readThemeChoice()).toBe("dark");
    expect(document.documentElement.classList.contains("dark")).toBe(true);
  });
});
