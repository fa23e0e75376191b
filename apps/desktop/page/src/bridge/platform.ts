// Words that depend on the machine. The status names the system the program
// runs on ("system"); the few things drawn without a status at hand (the
// title bar's layout, the note window's key hint) go by the user agent, which
// tells a Mac from the rest, the only difference they have.

export function isMacAgent(userAgent: string): boolean {
  return userAgent.includes("Macintosh");
}

export const isMac = isMacAgent(navigator.userAgent);

/** The modifier keys of the hot keys as the page shows them. */
export const hotKeyModifiers = isMac ? "⌃ ⌥" : "Ctrl Alt";

/** The systems the program runs on, as the status names them. */
export type System = "macos" | "windows" | "linux";

export const SYSTEMS: readonly System[] = ["macos", "windows", "linux"];

/** One text in each system's words. */
export type PerSystem = Readonly<Record<System, string>>;

// The permissions page is the Mac's: Windows reports no permissions, so
// there it keeps the Mac's words as it always had them.
const PERMISSIONS_INTRO = "macOS asks you to allow these in System Settings. Quorvane works without them, with less.";
const PERMISSIONS_AFTER = "After you switch one on, macOS may ask to quit and open Quorvane again: do, it keeps your day.";

/** Every page text that names the system or a part of it, one wording per system. */
export const SYSTEM_TEXTS = {
  /** The computer, as "away from the {device}" and "this {device}" name it. */
  device: { macos: "Mac", windows: "PC", linux: "PC" },
  /** The page of the three permissions, and its entry in the pop-up menu. */
  permissionsTitle: { macos: "This Mac", windows: "This Mac", linux: "This PC" },
  permissionsIntro: {
    macos: PERMISSIONS_INTRO,
    windows: PERMISSIONS_INTRO,
    linux: "Your desktop decides what Quorvane may read. Quorvane works without these, with less.",
  },
  /** Empty: no footnote. */
  permissionsAfter: { macos: PERMISSIONS_AFTER, windows: PERMISSIONS_AFTER, linux: "" },
  closeHintAsk: {
    macos: "Windows put its icon under ^ by the clock. Keep it next to the clock, so you always see when work is recorded?",
    windows: "Windows put its icon under ^ by the clock. Keep it next to the clock, so you always see when work is recorded?",
    linux: "Your desktop may tuck its icon away in the panel. Keep it next to the clock, so you always see when work is recorded?",
  },
  closeHintFind: {
    macos: "Find the star in the menu bar at the top right of the screen, or click Quorvane in the Dock, to open this window again.",
    windows: "Find it in the tray by the clock, under ^ if you don't see it there. Click it to open this window again.",
    linux: "Find its star among the status icons in your panel, by the clock. Click it to open this window again.",
  },
  loginTitle: { macos: "Open at login", windows: "Start with Windows", linux: "Open at login" },
  loginSwitch: {
    macos: "Open Quorvane when you log in",
    windows: "Open Quorvane when Windows starts",
    linux: "Open Quorvane when you log in",
  },
  loginElsewhere: {
    macos: "System Settings › General › Login Items",
    windows: "Windows' Task Manager",
    linux: "your desktop's startup applications",
  },
  attention: {
    macos: "its Dock icon bounces",
    windows: "its taskbar button flashes",
    linux: "your panel shows that it asks for your attention",
  },
  crashSystem: { macos: "macOS", windows: "Windows", linux: "Linux" },
  /** Clicking a notification opens the website only where the system sends the click back. */
  notificationClick: { macos: "", windows: " Click one to open it on the website.", linux: "" },
  lockAndGo: { macos: "Lock your Mac (⌃⌘Q) and go.", windows: "Lock your PC and go.", linux: "Lock your PC and go." },
  inputWatch: {
    macos: "macOS's keyboard and mouse watch",
    windows: "Windows' keyboard and mouse watch",
    linux: "the X11 keyboard and mouse watch",
  },
} as const satisfies Record<string, PerSystem>;

export type SystemTextKey = keyof typeof SYSTEM_TEXTS;

/** The text in the system's words; a system this page doesn't know reads as Windows, the page's old default. */
export function inSystemWords(texts: PerSystem, system: string): string {
  return SYSTEMS.includes(system as System) ? texts[system as System] : texts.windows;
}

/** One of the texts above in the system's words. */
export function systemText(system: string, key: SystemTextKey): string {
  return inSystemWords(SYSTEM_TEXTS[key], system);
}

/** "Mac" or "PC", as the page's texts name the machine. */
export function deviceWord(system: string): string {
  return systemText(system, "device");
}
