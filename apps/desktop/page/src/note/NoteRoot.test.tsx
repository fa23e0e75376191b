import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { bridge } from "../bridge/bridge";
import type { Draft, NoteSetup, Status } from "../bridge/records";
import { fakeProgram } from "../testing/fakeProgram";
import { calmStatus } from "../testing/status";
import { PICTURE_BYTES } from "./noteText";
import { NoteRoot } from "./NoteRoot";
import { SAVED_CLOSE_MS } from "./useNoteEditor";

let program: ReturnType<typeof fakeProgram>;
beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  program = fakeProgram();
  program.answers.note_ready = { ok: true };
  vi.stubGlobal("createImageBitmap", vi.fn(decodeAllButJunk));
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

// 2:50 pm in Kolkata.
const NOW = 1797240000000;
const noTask = (changes: Partial<Status> = {}) => calmStatus({ currentTask: null, currentProject: null, ...changes });
const settle = () => act(async () => {});
const sent = (command: string) => program.calls.filter((c) => c.command === command).map((c) => c.args);

async function openNote(status: Status = noTask(), setup: Partial<NoteSetup> = {}) {
  program.answers.status = { ok: status };
  program.answers.note_setup = { ok: { key: true, keyTypes: false, draft: null, ...setup } };
  const view = render(<NoteRoot />);
  await settle();
  await settle();
  return view;
}

const title = () => screen.getByRole("textbox", { name: "Note" }) as HTMLInputElement;
const rest = () => screen.getByRole("textbox", { name: "More words" }) as HTMLTextAreaElement;
const escape = () => fireEvent.keyDown(window, { key: "Escape" });

function picture(name: string, type = "image/png", size?: number): File {
  const file = new File([new Uint8Array([137, 80, 78, 71])], name, { type });
  if (size !== undefined) Object.defineProperty(file, "size", { value: size });
  return file;
}

// A clipboard as the paste event hands it over: its types, each type's data, its files.
function handed(data: Record<string, string>, files: File[] = []) {
  return {
    types: [...Object.keys(data), ...(files.length > 0 ? ["Files"] : [])],
    getData: (type: string) => data[type === "text" ? "text/plain" : type] ?? "",
    files,
    items: [],
  };
}

// Bytes that say they are a picture and aren't one. happy-dom decodes no
// picture, so the decoder is one that opens everything else.
const JUNK = new TextEncoder().encode("not a picture at all");
const JUNK_BASE64 = btoa(String.fromCharCode(...JUNK));
async function decodeAllButJunk(blob: Blob) {
  const text = await blob.text();
  if (text === new TextDecoder().decode(JUNK)) throw new DOMException("The source image could not be decoded.", "InvalidStateError");
  return { close() {} };
}

async function addPictures(files: File[]) {
  await act(async () => {
    fireEvent.change(screen.getByTestId("picture-input"), { target: { files } });
  });
  // Each file is read in turn.
  for (let i = 0; i < files.length + 2; i++) await act(() => new Promise((r) => setTimeout(r, 0)));
}

// Long only by the number of its cases, each of them short.
describe("the quick note", () => {
  it("asks for the status and the setup, then reports ready", async () => {
    await openNote();
    expect(program.calls.map((c) => c.command).filter((c) => c !== "shell:listen")).toEqual(["status", "note_setup", "note_ready"]);
    expect(screen.getByText("Quick note")).toBeTruthy();
  });

  it("splits a pasted two-line text between the title and the rest", async () => {
    await openNote();
    fireEvent.change(title(), { target: { value: "Re: " } });
    fireEvent.change(rest(), { target: { value: "old words" } });
    fireEvent.paste(title(), { clipboardData: handed({ "text/plain": "Invoice 42\r\nsend by Friday" }) });
    expect(title().value).toBe("Re: Invoice 42");
    expect(rest().value).toBe("send by Friday\nold words");
  });

  it("toggles a tick box on the last line when the rest is not focused", async () => {
    await openNote();
    fireEvent.change(rest(), { target: { value: "milk\n  * [x] eggs" } });
    fireEvent.click(screen.getByRole("button", { name: "Tick list" }));
    expect(rest().value).toBe("milk\n  eggs");
    fireEvent.click(screen.getByRole("button", { name: "Tick list" }));
    expect(rest().value).toBe("milk\n- [ ]   eggs");
  });

  it("asks for something before saving; spaces and a picture are enough", async () => {
    await openNote();
    fireEvent.change(title(), { target: { value: "   " } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(screen.getByRole("alert").textContent).toBe("Write something first");
    expect(document.activeElement).toBe(title());
    expect(sent("save_note")).toEqual([]);
    await addPictures([picture("shot.png")]);
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await settle();
    expect(sent("save_note")).toEqual([
      { note: { body: "", projectId: null, taskId: null, post: false, pictures: [{ name: "shot.png", data: "iVBORw==" }] } },
    ]);
    expect(screen.getByText("Saved in your notes")).toBeTruthy();
  });

  it("takes five pictures at most, within the byte limit and of the four types, the rest of a batch still going in", async () => {
    await openNote();
    await addPictures([
      picture("edge.png", "image/png", PICTURE_BYTES),
      picture("big.png", "image/png", PICTURE_BYTES + 1),
      picture("scan.bmp", "image/bmp"),
      picture("b.jpg", "image/jpeg"),
      picture("c.gif", "image/gif"),
      picture("d.webp", "image/webp"),
      picture("e.png"),
      picture("sixth.png"),
    ]);
    expect(screen.getAllByRole("img").map((i) => i.getAttribute("alt"))).toEqual(["edge.png", "b.jpg", "c.gif", "d.webp", "e.png"]);
    // The messages came in turn; the sixth picture went without one.
    expect(screen.getByRole("alert").textContent).toBe("Notes take pictures. Put files on a task.");
    expect((screen.getByRole("button", { name: "Add a picture" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Remove b.jpg" }));
    expect((screen.getByRole("button", { name: "Add a picture" }) as HTMLButtonElement).disabled).toBe(false);
    await addPictures([picture("big.png", "image/png", PICTURE_BYTES + 1)]);
    expect(screen.getByRole("alert").textContent).toBe("big.png is too big (the limit is 25 MB).");
  });

  it("says its own problems only: a batch's good pictures take an earlier one away", async () => {
      await openNote();
    await addPictures([picture("scan.bmp", "image/bmp")]);
    expect(screen.getByRole("alert").textContent).toBe("Notes take pictures. Put files on a task.");
    await addPictures([picture("a.png")]);
    expect(screen.queryByRole("alert")).toBeNull();
    // Within one batch the problem stays beside the pictures that went in.
    await addPictures([new File([JUNK], "fake.png", { type: "image/png" }), picture("b.png")]);
    expect(screen.getByRole("alert").textContent).toBe("fake.png couldn't be opened as a picture.");
    expect(screen.getAllByRole("img").map((i) => i.getAttribute("alt"))).toEqual(["a.png", "b.png"]);
  });

  describe("pasting a picture this webview doesn't hand over", () => {
    // What this webview gives a page for a picture alone on the clipboard.
    const emptyPaste = handed({});
    async function paste(clipboardData: object = emptyPaste) {
      await act(async () => {
        fireEvent.paste(title(), { clipboardData });
      });
      for (let i = 0; i < 4; i++) await act(() => new Promise((r) => setTimeout(r, 0)));
    }
    const asked = () => sent("shell:clipboard_picture");

    it("takes the program's picture as a picture file and saves it", async () => {
      await openNote();
      program.answers["shell:clipboard_picture"] = { ok: { type: "image/png", size: 4, data: "iVBORw==" } };
      await paste();
      expect(asked()).toEqual([{ types: ["image/png", "image/jpeg", "image/gif", "image/webp"], maxBytes: PICTURE_BYTES }]);
      expect(screen.getAllByRole("img").map((i) => i.getAttribute("alt"))).toEqual(["Picture.png"]);
      program.answers.save_note = { ok: null };
      fireEvent.click(screen.getByRole("button", { name: "Save" }));
      await settle();
      expect(sent("save_note")[0]).toMatchObject({ note: { pictures: [{ name: "Picture.png", data: "iVBORw==" }] } });
    });

    it.each<[string, unknown, string | null]>([
      ["too big to be sent", { ok: { type: "image/png", size: PICTURE_BYTES + 1, data: null } }, "Picture.png is too big (the limit is 25 MB)."],
      ["of a type notes don't take", { ok: { type: "image/bmp", size: 4, data: "Qk0=" } }, "Notes take pictures. Put files on a task."],
      ["no picture on the clipboard", { ok: null }, null],
      ["an answer of another shape", { ok: { type: "image/png", size: "4", data: "iVBORw==" } }, null],
      ["data that isn't Base64", { ok: { type: "image/png", size: 4, data: "%%" } }, null],
      ["a refusal", { error: "not allowed" }, null],
    ])("adds nothing for %s, saying %s", async (_, answer, message) => {
      await openNote();
      program.answers["shell:clipboard_picture"] = answer as never;
      await paste();
      expect(asked()).toHaveLength(1);
      expect(screen.queryAllByRole("img")).toHaveLength(0);
      expect(screen.queryByRole("alert")?.textContent ?? null).toBe(message);
    });

    // A picture as browsers copy one: the page is handed only HTML of it.
    const browserCopy = handed({ "text/html": '<img src="https://example.com/chart.png">' });
    it.each<[string, object, unknown, string[], string | null]>([
      ["a picture alone", emptyPaste, { ok: { type: "image/png", size: 4, data: "iVBORw==" } }, ["Picture.png"], null],
      ["a picture as browsers copy one", browserCopy, { ok: { type: "image/png", size: 4, data: "iVBORw==" } }, ["Picture.png"], null],
      [
        "a browser's picture the program can't read",
        browserCopy,
        { ok: null },
        [],
        "That picture couldn't be pasted. Save it as a file, then use Add a picture.",
      ],
      ["bytes that say PNG and aren't", emptyPaste, { ok: { type: "image/png", size: JUNK.length, data: JUNK_BASE64 } }, [], "Picture.png couldn't be opened as a picture."],
    ])("%s", async (_, clipboardData, answer, pictures, message) => {
          await openNote();
      program.answers["shell:clipboard_picture"] = answer as never;
      await paste(clipboardData);
      expect(asked()).toHaveLength(1);
      expect(screen.queryAllByRole("img").map((i) => i.getAttribute("alt"))).toEqual(pictures);
      expect(screen.queryByRole("alert")?.textContent ?? null).toBe(message);
      expect(title().value).toBe("");
    });

    it("asks nothing for a paste of text, or with five pictures in", async () => {
      await openNote();
      await paste(handed({ "text/plain": "words" }));
      expect(asked()).toHaveLength(0);
      await addPictures(["a", "b", "c", "d", "e"].map((n) => picture(`${n}.png`)));
      await paste();
      expect(asked()).toHaveLength(0);
    });
  });

  it("keeps a draft on close and brings it back on the next showing", async () => {
    const status = calmStatus();
    await openNote(status);
    expect(screen.getByRole("button", { name: "#12 Task 12" })).toBeTruthy();
    fireEvent.change(title(), { target: { value: "Call back" } });
    fireEvent.change(rest(), { target: { value: "about the invoice\n" } });
    fireEvent.click(screen.getByRole("button", { name: "Only you" }));
    fireEvent.click(screen.getByRole("menuitemradio", { name: /Post on #12 as a comment/ }));
    vi.spyOn(Date, "now").mockReturnValue(NOW);
    program.answers.close_note = { ok: null };
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await settle();
    const draft: Draft = { body: "Call back\nabout the invoice", projectId: null, taskId: "t1", post: true, savedMs: NOW };
    expect(sent("close_note")).toEqual([{ draft }]);
    expect(screen.queryByText("Quick note")).toBeNull();

    program.answers.note_setup = { ok: { key: true, keyTypes: false, draft } };
    await act(async () => program.emit("open-note", null));
    await settle();
    expect(screen.getByText("Your draft from 2:50 pm")).toBeTruthy();
    expect(title().value).toBe("Call back");
    expect(rest().value).toBe("about the invoice");
    expect(screen.getByRole("button", { name: "Comment on #12" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Discard" }));
    expect(sent("discard_note_draft")).toHaveLength(1);
    expect(title().value).toBe("");
    expect(screen.getByRole("button", { name: "Only you" })).toBeTruthy();
  });

  it("closes a blank note without a draft, and stays open with the error when closing is refused", async () => {
    await openNote();
    program.answers.close_note = { error: { message: "The note window is busy", code: null } };
    fireEvent.change(title(), { target: { value: "Keep me" } });
    await act(async () => program.emit("close-note", null));
    expect(screen.getByRole("alert").textContent).toBe("The note window is busy");
    expect(title().value).toBe("Keep me");
    program.answers.close_note = { ok: null };
    fireEvent.change(title(), { target: { value: "  " } });
    escape();
    await settle();
    expect(sent("close_note").at(-1)).toEqual({ draft: null });
    expect(screen.queryByText("Quick note")).toBeNull();
  });

  it("closes only the open menu on Escape, and the note on the next", async () => {
    await openNote(calmStatus());
    fireEvent.click(screen.getByRole("button", { name: "#12 Task 12" }));
    expect(screen.getByRole("textbox", { name: "Find a project or task" })).toBeTruthy();
    escape();
    expect(screen.queryByRole("menu")).toBeNull();
    expect(sent("close_note")).toEqual([]);
    fireEvent.change(title(), { target: { value: "x" } });
    escape();
    await settle();
    expect(sent("close_note")).toHaveLength(1);
  });

  it("steps through a menu with the arrow keys and hands the focus back to its chip", async () => {
    await openNote(calmStatus());
    const key = (k: string) => fireEvent.keyDown(document.activeElement!, { key: k });
    fireEvent.click(screen.getByRole("button", { name: "#12 Task 12" }));
    const search = screen.getByRole("textbox", { name: "Find a project or task" });
    const entries = screen.getAllByRole("menuitemradio");
    expect(document.activeElement).toBe(search);
    key("ArrowDown");
    expect(document.activeElement).toBe(entries[0]);
    key("ArrowDown");
    expect(document.activeElement).toBe(entries[1]);
    key("End");
    expect(document.activeElement).toBe(entries.at(-1));
    key("ArrowDown");
    expect(document.activeElement).toBe(search);
    // Home and End in the field move its caret.
    key("Home");
    expect(document.activeElement).toBe(search);
    key("ArrowUp");
    expect(document.activeElement).toBe(entries.at(-1));
    key("Home");
    expect(document.activeElement).toBe(search);
    key("ArrowDown");
    fireEvent.click(document.activeElement!);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "No project" }));

    // The audience menu opens on its chosen entry; Escape gives the focus back.
    fireEvent.click(screen.getByRole("button", { name: "No project" }));
    fireEvent.click(screen.getByRole("menuitemradio", { name: "#12 Task 12" }));
    fireEvent.click(screen.getByRole("button", { name: "Only you" }));
    expect(document.activeElement).toBe(screen.getByRole("menuitemradio", { name: "Only you" }));
    key("ArrowUp");
    expect(document.activeElement).toBe(screen.getByRole("menuitemradio", { name: /Post on #12/ }));
    escape();
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Only you" }));
  });

  it("stops posting when a project replaces the task", async () => {
    await openNote(calmStatus());
    fireEvent.click(screen.getByRole("button", { name: "Only you" }));
    fireEvent.click(screen.getByRole("menuitemradio", { name: /Post on #12/ }));
    fireEvent.click(screen.getByRole("button", { name: "#12 Task 12" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Find a project or task" }), { target: { value: " P2 " } });
    fireEvent.click(screen.getByRole("menuitemradio", { name: /Project p2/ }));
    expect(screen.getByRole("button", { name: "Only you" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Only you" }));
    expect(screen.getByText("To share it, put it on a task, or share it on the website.")).toBeTruthy();
    escape();
    fireEvent.click(screen.getByRole("button", { name: "Project p2" }));
    fireEvent.click(screen.getByRole("menuitemradio", { name: "#12 Task 12" }));
    expect(screen.getByRole("button", { name: "Only you" })).toBeTruthy();
  });

  it("drops the editor on drop-note without a close, even while a close is pending", async () => {
    await openNote();
    let answer: (v: null) => void = () => {};
    vi.spyOn(bridge, "closeNote").mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    fireEvent.change(title(), { target: { value: "half written" } });
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await act(async () => program.emit("drop-note", null));
    expect(screen.queryByText("Quick note")).toBeNull();
    await act(async () => program.emit("open-note", null));
    await settle();
    // The earlier close succeeding now leaves the new editor alone.
    await act(async () => answer(null));
    expect(screen.getByText("Quick note")).toBeTruthy();
    expect(vi.mocked(bridge.closeNote)).toHaveBeenCalledTimes(1);
  });

  it("closes 900 ms after a save, unless the editor was dropped first", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await openNote(calmStatus());
    fireEvent.change(title(), { target: { value: "Done" } });
    fireEvent.keyDown(window, { key: "Enter", ctrlKey: true });
    await settle();
    expect(screen.getByText("Saved on #12 Task 12")).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(SAVED_CLOSE_MS - 1));
    expect(sent("close_note")).toEqual([]);
    await act(async () => vi.advanceTimersByTime(1));
    expect(sent("close_note")).toEqual([{ draft: null }]);

    await act(async () => program.emit("open-note", null));
    await settle();
    fireEvent.change(title(), { target: { value: "Again" } });
    fireEvent.keyDown(window, { key: "Enter", metaKey: true });
    await settle();
    await act(async () => program.emit("drop-note", null));
    await act(async () => vi.advanceTimersByTime(SAVED_CLOSE_MS * 2));
    expect(sent("close_note")).toHaveLength(1);
  });

  it("asks a signed-out user to sign in", async () => {
    await openNote(noTask({ account: null }));
    expect(screen.getByText("Sign in to Quorvane to write notes.")).toBeTruthy();
    expect(screen.queryByRole("textbox")).toBeNull();
  });

  it("offers the note key once and shows a refusal", async () => {
    program.answers.set_note_key = { error: { message: "Couldn't set the key", code: null } };
    await openNote(noTask(), { key: null });
    fireEvent.click(screen.getByRole("button", { name: "Turn on" }));
    await settle();
    expect(screen.queryByText(/Open this anytime/)).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe("Couldn't set the key");
    expect(sent("set_note_key")).toEqual([{ on: true }]);
  });
});
