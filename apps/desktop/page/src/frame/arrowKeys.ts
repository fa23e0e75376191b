// Arrow keys in a group of controls (a radio group, a menu): the control a
// key moves the focus to.

/**
 * The item the key leads to from the focused one, wrapping around: the
 * arrows of `axis` step ("both": left and up back, right and down on), Home
 * and End jump to the ends, except from a text field, where they move the
 * caret. Null for any other key or an empty group. From outside the group
 * a step forward lands on the first item, a step back on the last.
 */
export function arrowTarget(
  items: readonly HTMLElement[],
  focused: Element | null,
  key: string,
  axis: "vertical" | "both",
): HTMLElement | null {
  const n = items.length;
  if (n === 0) return null;
  const at = items.indexOf(focused as HTMLElement);
  const typing = focused instanceof HTMLInputElement || focused instanceof HTMLTextAreaElement;
  const back = key === "ArrowUp" || (axis === "both" && key === "ArrowLeft");
  const on = key === "ArrowDown" || (axis === "both" && key === "ArrowRight");
  if (on) return items[at < 0 ? 0 : (at + 1) % n];
  if (back) return items[at < 0 ? n - 1 : (at - 1 + n) % n];
  if (typing) return null;
  if (key === "Home") return items[0];
  if (key === "End") return items[n - 1];
  return null;
}
