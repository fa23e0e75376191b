// The quick note's text rules: the body, a pasted title, the tick list and
// the picture limits.

import { isCount, isObject, isText } from "../bridge/shape";

export const TITLE_LIMIT = 200;
export const PICTURE_LIMIT = 5;
/** 25 MiB: the largest picture a note takes. */
export const PICTURE_BYTES = 26_214_400;
export const PICTURE_TYPES: readonly string[] = ["image/png", "image/jpeg", "image/gif", "image/webp"];
export const NOT_A_PICTURE = "Notes take pictures. Put files on a task.";

/** The title's line breaks as spaces, a line break, then the rest; trailing white space removed. */
export function noteBody(title: string, rest: string): string {
  return `${title.replace(/\r\n|\r|\n/g, " ")}\n${rest}`.replace(/\s+$/, "");
}

/** A draft body back as title and rest, split at its first line break. */
export function splitBody(body: string): { title: string; rest: string } {
  const at = body.indexOf("\n");
  return at < 0 ? { title: body, rest: "" } : { title: body.slice(0, at), rest: body.slice(at + 1) };
}

/**
 * Text pasted into the title with a line break in it: the first line goes to
 * the end of the title, the other lines in front of the rest. Null for text
 * without a line break, which pastes as usual.
 */
export function pasteIntoTitle(title: string, rest: string, pasted: string): { title: string; rest: string } | null {
  const text = pasted.replace(/\r\n?/g, "\n");
  const at = text.indexOf("\n");
  if (at < 0) return null;
  const more = text.slice(at + 1);
  return {
    title: (title + text.slice(0, at)).slice(0, TITLE_LIMIT),
    rest: [more, rest].filter((part) => part !== "").join("\n"),
  };
}

// Indentation, an optional bullet with its spaces, a box, at most one space.
const TICK = /^([ \t]*)((?:[-*+][ \t]*)?\[[ xX]\] ?)/;
export const TICK_PREFIX = "- [ ] ";

/**
 * Adds a tick box to the caret's line, or takes the bullet and box off a line
 * that has one. Gives the new text and caret.
 */
export function toggleTick(text: string, caret: number): { text: string; caret: number } {
  const at = Math.max(0, Math.min(caret, text.length));
  const start = text.lastIndexOf("\n", at - 1) + 1;
  const endAt = text.indexOf("\n", start);
  const line = text.slice(start, endAt < 0 ? text.length : endAt);
  const match = TICK.exec(line);
  if (match) {
    const from = start + match[1].length;
    const removed = match[2].length;
    return {
      text: text.slice(0, from) + text.slice(from + removed),
      caret: Math.max(start, at - removed),
    };
  }
  return { text: text.slice(0, start) + TICK_PREFIX + text.slice(start), caret: at + TICK_PREFIX.length };
}

/** Said of a file that says it is a picture but doesn't open as one. */
export function notDrawable(name: string): string {
  return `${name || "Picture.png"} couldn't be opened as a picture.`;
}

/** Said when a paste held a picture that nothing could read. */
export const PICTURE_NOT_PASTED = "That picture couldn't be pasted. Save it as a file, then use Add a picture.";

/**
 * What a paste brings, as this webview hands it over:
 * - "files": picture files, taken as the picture button takes them;
 * - "picture": a picture the page isn't handed (as browsers copy one: the
 *   picture and an HTML image of it, maybe with its address as text), which
 *   the program reads from the clipboard;
 * - "unknown": nothing the page can read, as with a picture alone on the
 *   clipboard: the program is asked for a picture, and without one nothing
 *   happens, as for an empty paste;
 * - "text": text, which pastes as usual.
 */
export function pasteKind(data: DataTransfer | null): "files" | "picture" | "unknown" | "text" {
  if (data === null) return "unknown";
  if ([...data.files].some((f) => f.type.startsWith("image/"))) return "files";
  if (data.types.length === 0) return "unknown";
  const html = data.types.includes("text/html") ? data.getData("text/html") : "";
  if (/<img[\s>]/i.test(html) && htmlText(html).trim() === "") return "picture";
  if (data.types.some((t) => t.startsWith("image/"))) return "picture";
  const text = data.types.includes("text/plain") ? data.getData("text/plain") : "";
  return text === "" ? "unknown" : "text";
}

/** The words of an HTML fragment, without its tags, scripts or styles. */
function htmlText(html: string): string {
  return new DOMParser().parseFromString(html, "text/html").body?.textContent ?? "";
}

/** Why a file cannot go in as a picture, or null when it can. */
export function pictureProblem(file: { name: string; type: string; size: number }): string | null {
  if (!PICTURE_TYPES.includes(file.type)) return NOT_A_PICTURE;
  if (file.size > PICTURE_BYTES) return `${file.name || "Picture.png"} is too big (the limit is 25 MB).`;
  return null;
}

/**
 * The program's answer for the clipboard's picture as what pasting gives:
 * the picture as a file without a name, or why it can't go in (sent as its
 * size alone when too big to send); null for no picture or an answer of
 * another shape.
 */
export function pastedPicture(answer: unknown): { file: File } | { problem: string } | null {
  if (!isObject(answer) || !isText(answer.type) || !isCount(answer.size)) return null;
  const { type, size, data } = answer;
  if (data === null) {
    const problem = pictureProblem({ name: "", type, size });
    return problem === null ? null : { problem };
  }
  if (!isText(data)) return null;
  let bytes: Uint8Array<ArrayBuffer>;
  try {
    bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
  return { file: new File([bytes], "", { type }) };
}
