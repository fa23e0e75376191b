// Words that depend on the machine, fixed when the page loads.

export function isMacAgent(userAgent: string): boolean {
  return userAgent.includes("Macintosh");
}

export const isMac = isMacAgent(navigator.userAgent);

/** "Mac" or "PC", as the page's texts name the computer. */
export const deviceWord = isMac ? "Mac" : "PC";

/** The modifier keys of the hot keys as the page shows them. */
export const hotKeyModifiers = isMac ? "⌃ ⌥" : "Ctrl Alt";
