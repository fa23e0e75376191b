// How many breaks were taken from the break page while its lock hint showed.
// The hint stops after three.
export const BREAK_HINT_KEY = "breakHintShown";
export const BREAK_HINT_TIMES = 3;

/** The stored count; 0 when missing or not a number, 3 when storage cannot be read. */
export function readBreakHintCount(storage: () => Storage = () => window.localStorage): number {
  let text: string | null;
  try {
    text = storage().getItem(BREAK_HINT_KEY);
  } catch {
    return BREAK_HINT_TIMES;
  }
  if (text === null || !/^\s*\d+\s*$/.test(text)) return 0;
  return Number(text);
}

export function writeBreakHintCount(count: number, storage: () => Storage = () => window.localStorage): void {
  try {
    storage().setItem(BREAK_HINT_KEY, String(count));
  } catch {
    // A hint shown once more is harmless.
  }
}
