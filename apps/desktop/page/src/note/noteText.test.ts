import { describe, expect, it } from "vitest";
import { noteBody, pasteIntoTitle, pasteKind, pictureProblem, PICTURE_BYTES, splitBody, toggleTick } from "./noteText";

describe("the note's body", () => {
  it.each<[string, string, string]>([
    ["Call", "Client wants the report", "Call\nClient wants the report"],
    ["Two\nlines", "", "Two lines"],
    ["   ", "  \n ", ""],
    ["Title", "rest  \n\n", "Title\nrest"],
  ])("%j and %j give %j", (title, rest, body) => {
    expect(noteBody(title, rest)).toBe(body);
  });

  it("splits a draft at its first line break", () => {
    expect(splitBody("A\nB\nC")).toEqual({ title: "A", rest: "B\nC" });
    expect(splitBody("Only")).toEqual({ title: "Only", rest: "" });
  });
});

describe("pasting into the title", () => {
  it.each<[string, string, string, { title: string; rest: string } | null]>([
    ["Re: ", "old", "Invoice\nsecond line", { title: "Re: Invoice", rest: "second line\nold" }],
    ["", "", "a\r\nb\rc", { title: "a", rest: "b\nc" }],
    ["T", "old", "x\n", { title: "Tx", rest: "old" }],
    ["T", "", "\nbelow", { title: "T", rest: "below" }],
    ["T", "old", "one line", null],
  ])("%j + %j", (title, rest, pasted, result) => {
    expect(pasteIntoTitle(title, rest, pasted)).toEqual(result);
  });
});

describe("the tick list", () => {
  it.each<[string, number, string, number]>([
    ["  * [x] text", 12, "  text", 6],
    ["plain", 2, "- [ ] plain", 8],
    ["a\n- [ ] b", 9, "a\nb", 3],
    ["a\n[X]b", 2, "a\nb", 2],
    // The caret inside the removed part goes back to the line's start at most.
    ["- [ ] x", 3, "x", 0],
    ["", 0, "- [ ] ", 6],
    ["a\n\nb", 2, "a\n- [ ] \nb", 8],
  ])("%j at %d", (text, caret, after, caretAfter) => {
    expect(toggleTick(text, caret)).toEqual({ text: after, caret: caretAfter });
  });
});

describe("the picture limits", () => {
  it.each<[string, string, number, string | null]>([
    ["a.png", "image/png", PICTURE_BYTES, null],
    ["a.png", "image/png", PICTURE_BYTES + 1, "a.png is too big (the limit is 25 MB)."],
    ["b.webp", "image/webp", 1, null],
    ["c.bmp", "image/bmp", 1, "Notes take pictures. Put files on a task."],
    ["d.svg", "image/svg+xml", 1, "Notes take pictures. Put files on a task."],
    ["", "image/jpeg", 30 * 1024 * 1024, "Picture.png is too big (the limit is 25 MB)."],
  ])("%s %s of %d bytes", (name, type, size, problem) => {
    expect(pictureProblem({ name, type, size })).toBe(problem);
  });
});

describe("what a paste brings", () => {
  // A clipboard as the paste event hands it over: its types, each type's data, its files.
  const handed = (data: Record<string, string>, files: File[] = []) =>
    ({
      types: [...Object.keys(data), ...(files.length > 0 ? ["Files"] : [])],
      getData: (type: string) => data[type] ?? "",
      files,
    }) as unknown as DataTransfer;
  const png = new File([new Uint8Array([137, 80, 78, 71])], "shot.png", { type: "image/png" });
  const copiedPicture = '<meta charset="utf-8"><img src="https://example.com/chart.png" alt="Q3 chart">';

  it.each<[string, DataTransfer | null, string]>([
    ["no clipboard at all", null, "unknown"],
    ["nothing handed over (a picture alone)", handed({}), "unknown"],
    ["a picture file", handed({}, [png]), "files"],
    ["a picture file with a text", handed({ "text/plain": "shot" }, [png]), "files"],
    ["a text", handed({ "text/plain": "Invoice 42" }), "text"],
    ["a picture as browsers copy one", handed({ "text/html": copiedPicture }), "picture"],
    ["the same with its address as text", handed({ "text/html": copiedPicture, "text/plain": "https://example.com/chart.png" }), "picture"],
    ["a picture type without a file", handed({ "image/png": "" }), "picture"],
    ["a page's words around a picture", handed({ "text/html": "<p>See <img src=a.png> here</p>", "text/plain": "See here" }), "text"],
    ["HTML with no picture and no text", handed({ "text/html": "<p></p>" }), "unknown"],
  ])("%s: %s", (_, data, kind) => {
    expect(pasteKind(data)).toBe(kind);
  });
});
