import { describe, expect, it } from "vitest";
import { noteBody, pasteIntoTitle, pictureProblem, PICTURE_BYTES, splitBody, toggleTick } from "./noteText";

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
