// The quick note's exchanges with the program around its model: the status
// and setup on opening, closing with a draft, saving, pictures read from
// files, the note key, and the window's own keys and pastes.
import { useCallback, useEffect, useReducer, useRef, type Dispatch, type RefObject } from "react";
import { bridge } from "../bridge/bridge";
import { errorText, reportPageError } from "../bridge/errors";
import {
  closesWithoutDraft,
  closingDraft,
  initialNote,
  noteReducer,
  noteToSave,
  NOTHING_TO_SAVE,
  posting,
  savedText,
  type NoteAction,
  type NoteState,
  type Picture,
} from "./noteModel";
import {
  notDrawable,
  pastedPicture,
  pasteKind,
  PICTURE_BYTES,
  PICTURE_LIMIT,
  PICTURE_NOT_PASTED,
  PICTURE_TYPES,
  pictureProblem,
} from "./noteText";

/** How long the saved message shows before the window closes. */
export const SAVED_CLOSE_MS = 900;

function readPicture(file: File): Promise<Picture | null> {
  return new Promise((resolve) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = typeof reader.result === "string" ? reader.result : "";
      const comma = url.indexOf(",");
      if (!url.startsWith("data:") || comma < 0) return resolve(null);
      resolve({ id: crypto.randomUUID(), name: file.name || "Picture.png", data: url.slice(comma + 1), url });
    };
    reader.onerror = () => resolve(null);
    try {
      reader.readAsDataURL(file);
    } catch {
      resolve(null);
    }
  });
}

/**
 * Whether the picture opens: a file may say PNG and hold anything. Decoded
 * from its bytes where the browser can (a large picture's data address
 * takes a second more to read), else as its thumbnail would be.
 */
async function opens(file: Blob, url: string): Promise<boolean> {
  try {
    if (typeof createImageBitmap === "function") {
      (await createImageBitmap(file)).close();
    } else {
      const image = new Image();
      image.src = url;
      await image.decode();
    }
    return true;
  } catch {
    return false;
  }
}

export interface NoteEditing {
  state: NoteState;
  dispatch: Dispatch<NoteAction>;
  titleRef: RefObject<HTMLInputElement | null>;
  /** Closes the window, keeping the note as a draft unless it was saved. */
  close(): void;
  /** Closes the window and keeps nothing. */
  closeOnly(): void;
  save(): void;
  addFiles(files: readonly File[]): Promise<void>;
  removePicture(id: string): void;
  discard(): void;
  /** The answer to the note key's offer. */
  answerKeyOffer(on: boolean): void;
}

type Alive = RefObject<boolean>;
type Latest = RefObject<NoteState>;

/**
 * The status and the setup on opening, then every newer status. Gives
 * whether the editor is still there, and the report of its closing, which
 * an editor that went away no longer makes.
 */
function useOpening(onClosed: () => void, dispatch: Dispatch<NoteAction>, titleRef: RefObject<HTMLInputElement | null>) {
  const alive = useRef(true);
  const reportClosed = useCallback(() => {
    if (alive.current) onClosed();
  }, [onClosed]);

  useEffect(() => {
    alive.current = true;
    let stopStatus: Promise<() => void> | null = bridge.onStatus((status) => alive.current && dispatch({ type: "status", status }));
    stopStatus.catch(reportPageError);
    Promise.all([bridge.status(), bridge.noteSetup()]).then(
      ([status, setup]) => {
        if (!alive.current) return;
        if (!status || !setup) {
          reportPageError(new Error("The quick note's status or setup is missing"));
          return;
        }
        dispatch({ type: "loaded", status, setup });
        bridge.noteReady().then(
          (ready) => {
            if (!ready) reportClosed();
          },
          () => {},
        );
        requestAnimationFrame(() => titleRef.current?.focus());
      },
      (failure) => reportPageError(failure),
    );
    return () => {
      alive.current = false;
      void stopStatus?.then((stop) => stop(), () => {});
      stopStatus = null;
    };
  }, [reportClosed, dispatch, titleRef]);

  return { alive, reportClosed };
}

/** Closing: asked by the program ("close-note"), by the user, or by itself after a save. */
function useClosing(latest: Latest, saved: string | null, alive: Alive, reportClosed: () => void, dispatch: Dispatch<NoteAction>) {
  const closeOnly = useCallback(() => void bridge.closeNote(null).then(reportClosed, () => {}), [reportClosed]);

  const close = useCallback(() => {
    const now = latest.current;
    if (closesWithoutDraft(now)) return closeOnly();
    bridge.closeNote(closingDraft(now, Date.now())).then(
      () => reportClosed(),
      (failure) => alive.current && dispatch({ type: "error", text: errorText(failure) }),
    );
  }, [latest, alive, reportClosed, closeOnly, dispatch]);

  useEffect(() => {
    const off = bridge.listen("close-note", () => close());
    off.catch(reportPageError);
    return () => void off.then((stop) => stop(), () => {});
  }, [close]);

  // After a save the window closes by itself; an editor that goes away first cancels it.
  useEffect(() => {
    if (saved === null) return;
    const timer = setTimeout(closeOnly, SAVED_CLOSE_MS);
    return () => clearTimeout(timer);
  }, [saved, closeOnly]);

  return { close, closeOnly };
}

/**
 * Pictures from the picture button or pasted anywhere in the window (from
 * the paste itself, or from the program when the page isn't handed the
 * picture), read in turn up to the limit. Each batch says only its own
 * problems: an earlier one goes.
 */
function usePictures(alive: Alive, dispatch: Dispatch<NoteAction>) {
  // Pictures come in one at a time, so the count is read from here, not from a stale render.
  const pictureCount = useRef(0);

  const addFiles = useCallback(
    async (files: readonly File[], clear = true) => {
      if (clear) dispatch({ type: "error", text: null });
      for (const file of files) {
        const problem = pictureProblem(file);
        if (problem) {
          dispatch({ type: "error", text: problem });
          continue;
        }
        if (pictureCount.current >= PICTURE_LIMIT) continue;
        pictureCount.current++;
        const picture = await readPicture(file);
        const drawn = picture !== null && (await opens(file, picture.url));
        if (!alive.current) return;
        if (!drawn) {
          pictureCount.current--;
          // One that couldn't be read at all goes without a word.
          if (picture) dispatch({ type: "error", text: notDrawable(picture.name) });
          continue;
        }
        dispatch({ type: "picture-added", picture });
      }
    },
    [alive, dispatch],
  );

  const removePicture = (id: string) => {
    pictureCount.current--;
    dispatch({ type: "picture-removed", id });
  };

  // This webview hands the page no picture from the clipboard: the program
  // reads it. expected: the paste showed a picture, so finding none is said.
  const pasteFromProgram = useCallback(
    async (expected: boolean) => {
      if (pictureCount.current >= PICTURE_LIMIT) return;
      dispatch({ type: "error", text: null });
      let answer: unknown = null;
      try {
        answer = await bridge.clipboardPicture(PICTURE_TYPES, PICTURE_BYTES);
      } catch {
        // As if it held none.
      }
      if (!alive.current) return;
      const pasted = pastedPicture(answer);
      if (pasted === null) {
        if (expected) dispatch({ type: "error", text: PICTURE_NOT_PASTED });
      } else if ("problem" in pasted) {
        dispatch({ type: "error", text: pasted.problem });
      } else {
        await addFiles([pasted.file], false);
      }
    },
    [alive, dispatch, addFiles],
  );

  useEffect(() => {
    const onPaste = (event: globalThis.ClipboardEvent) => {
      const data = event.clipboardData;
      const kind = pasteKind(data);
      if (kind === "text") return;
      event.preventDefault();
      if (kind === "files") void addFiles([...(data?.files ?? [])].filter((f) => f.type.startsWith("image/")));
      else void pasteFromProgram(kind === "picture");
    };
    window.addEventListener("paste", onPaste);
    return () => window.removeEventListener("paste", onPaste);
  }, [addFiles, pasteFromProgram]);

  return { addFiles, removePicture };
}

/** Keys of the whole window: save, and Escape for the menu or the note. */
function useWindowKeys(latest: Latest, dispatch: Dispatch<NoteAction>, save: () => void, close: () => void) {
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
        event.preventDefault();
        save();
      } else if (event.key === "Escape") {
        event.preventDefault();
        if (latest.current.menu !== null) dispatch({ type: "close-menu" });
        else close();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [latest, dispatch, save, close]);
}

export function useNoteEditor(onClosed: () => void): NoteEditing {
  const [state, dispatch] = useReducer(noteReducer, initialNote);
  const titleRef = useRef<HTMLInputElement>(null);
  // Window-wide handlers read the state of the last render.
  const latest = useRef(state);
  latest.current = state;
  const { alive, reportClosed } = useOpening(onClosed, dispatch, titleRef);
  const { close, closeOnly } = useClosing(latest, state.saved, alive, reportClosed, dispatch);
  const { addFiles, removePicture } = usePictures(alive, dispatch);
  const done = useRef(false);

  const save = useCallback(() => {
    const now = latest.current;
    if (closesWithoutDraft(now) || done.current) return;
    const note = noteToSave(now);
    if (!note) {
      dispatch({ type: "error", text: NOTHING_TO_SAVE });
      titleRef.current?.focus();
      return;
    }
    dispatch({ type: "saving" });
    bridge.saveNote(note).then(
      () => {
        if (!alive.current) return;
        done.current = true;
        dispatch({ type: "saved", text: savedText(now.place, posting(now)) });
      },
      (failure) => alive.current && dispatch({ type: "save-failed", text: errorText(failure) }),
    );
  }, [alive]);

  useWindowKeys(latest, dispatch, save, close);

  const discard = () => {
    void bridge.discardNoteDraft().catch(() => {});
    dispatch({ type: "discard" });
    titleRef.current?.focus();
  };

  const answerKeyOffer = (on: boolean) => {
    if (!on) {
      void bridge.setNoteKey(false).catch(() => {});
      dispatch({ type: "note-key", key: false });
      return;
    }
    bridge.setNoteKey(true).then(
      () => alive.current && dispatch({ type: "note-key", key: true }),
      (failure) => alive.current && dispatch({ type: "note-key", key: false, error: errorText(failure) }),
    );
  };

  return { state, dispatch, titleRef, close, closeOnly, save, addFiles, removePicture, discard, answerKeyOffer };
}
