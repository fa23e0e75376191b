// One quick note from opening to closing: a title, more words, pictures, a
// place and who sees it. Closing keeps a draft; saving hands the note over.
// The note itself is the model's (noteModel.ts), its exchanges with the
// program the hook's (useNoteEditor.ts); this is the view.
import { useEffect, useRef, type ClipboardEvent, type Dispatch, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import { Check, ImagePlus, ListChecks, X } from "lucide-react";
import { bridge } from "../bridge/bridge";
import { hotKeyModifiers } from "../bridge/platform";
import type { Draft, Status } from "../bridge/records";
import { useFollowSystemTheme } from "../bridge/theme";
import { clockText } from "../bridge/time";
import { offersKey, type NoteAction, type NoteState, type Picture } from "./noteModel";
import { AudienceChip, PlaceChip, useMenuFocus } from "./noteMenus";
import { pasteIntoTitle, pasteKind, PICTURE_LIMIT, TITLE_LIMIT, toggleTick } from "./noteText";
import { useNoteEditor, type NoteEditing } from "./useNoteEditor";

const REST_MAX_PX = 140;

function Header({ onClose }: { onClose: () => void }) {
  return (
    <header
      data-drag-region
      className="flex h-10 shrink-0 items-center justify-between pl-4"
      onMouseDown={(event) => {
        if (event.button !== 0 || (event.target as Element).closest("button")) return;
        void bridge.startDragging().catch(() => {});
      }}
    >
      <h1 className="font-heading text-sm font-semibold">Quick note</h1>
      <button
        type="button"
        aria-label="Close"
        title="Close (Esc)"
        onClick={onClose}
        className="flex h-10 w-[46px] items-center justify-center text-neutral-500 hover:bg-red-600 hover:text-white"
      >
        <X className="size-4" aria-hidden />
      </button>
    </header>
  );
}

function Shell({ children, onClose }: { children?: ReactNode; onClose: () => void }) {
  return (
    <div className="flex h-screen flex-col bg-white text-neutral-900 dark:bg-neutral-950 dark:text-neutral-100">
      <Header onClose={onClose} />
      {children}
    </div>
  );
}

export function NoteEditor({ onClosed }: { onClosed: () => void }) {
  useFollowSystemTheme();
  const editor = useNoteEditor(onClosed);
  const { state, close } = editor;
  const { status, setup } = state;
  const restRef = useRef<HTMLTextAreaElement>(null);
  const focus = useMenuFocus(state.menu);

  // Growing with its content up to its limit.
  useEffect(() => {
    const field = restRef.current;
    if (!field) return;
    field.style.height = "auto";
    field.style.height = `${Math.min(field.scrollHeight, REST_MAX_PX)}px`;
  }, [state.rest]);

  if (!status || !setup) return <Shell onClose={close} />;

  if (status.account === null) {
    return (
      <Shell onClose={close}>
        <div className="flex flex-1 flex-col items-start gap-3 px-4 py-3">
          <p>Sign in to Quorvane to write notes.</p>
          <button type="button" onClick={editor.closeOnly} className="rounded-full border border-neutral-300 px-4 py-1.5 text-sm dark:border-neutral-700">
            Close
          </button>
        </div>
      </Shell>
    );
  }

  return (
    <Shell onClose={close}>
      <div className="flex min-h-0 flex-1 flex-col gap-2 px-4 pb-3">
        {state.draft && <DraftLine draft={state.draft} timeZone={status.timeZone} onDiscard={editor.discard} />}
        {offersKey(state) && <KeyOffer onAnswer={editor.answerKeyOffer} />}
        <NoteFields state={state} dispatch={editor.dispatch} titleRef={editor.titleRef} restRef={restRef} />
        {state.pictures.length > 0 && <PictureList pictures={state.pictures} onRemove={editor.removePicture} />}
        <div className="mt-auto flex flex-col gap-2">
          {state.error !== null && (
            <p role="alert" className="text-sm text-destructive">
              {state.error}
            </p>
          )}
          {state.saved !== null && (
            <p role="status" className="flex items-center gap-1.5 text-sm">
              <Check className="size-4 text-green-600" aria-hidden />
              {state.saved}
            </p>
          )}
          <div className="flex items-center gap-2">
            <PlaceChip state={state} status={status} dispatch={editor.dispatch} focus={focus} />
            <AudienceChip state={state} dispatch={editor.dispatch} focus={focus} />
          </div>
          <Tools editor={editor} restRef={restRef} />
        </div>
      </div>
    </Shell>
  );
}

function DraftLine({ draft, timeZone, onDiscard }: { draft: Draft; timeZone: Status["timeZone"]; onDiscard: () => void }) {
  return (
    <div className="flex items-center justify-between rounded-lg bg-neutral-100 px-3 py-1.5 text-[13px] dark:bg-neutral-900">
      <span>Your draft from {clockText(draft.savedMs, timeZone)}</span>
      <button type="button" onClick={onDiscard} className="font-medium hover:underline">
        Discard
      </button>
    </div>
  );
}

function KeyOffer({ onAnswer }: { onAnswer: (on: boolean) => void }) {
  return (
    <div className="flex items-center justify-between gap-2 rounded-lg bg-neutral-100 px-3 py-1.5 text-[13px] dark:bg-neutral-900">
      <span>Open this anytime with {hotKeyModifiers} N?</span>
      <span className="flex gap-2">
        <button type="button" className="font-medium hover:underline" onClick={() => onAnswer(true)}>
          Turn on
        </button>
        <button type="button" className="hover:underline" onClick={() => onAnswer(false)}>
          Not now
        </button>
      </span>
    </div>
  );
}

interface FieldsProps {
  state: NoteState;
  dispatch: Dispatch<NoteAction>;
  titleRef: RefObject<HTMLInputElement | null>;
  restRef: RefObject<HTMLTextAreaElement | null>;
}

/** The title and the rest: Enter in the title goes to the rest, Backspace in an empty rest back to the title. */
function NoteFields({ state, dispatch, titleRef, restRef }: FieldsProps) {
  const onTitlePaste = (event: ClipboardEvent<HTMLInputElement>) => {
    // A picture is the window's to take.
    if (pasteKind(event.clipboardData) !== "text") return;
    const split = pasteIntoTitle(state.title, state.rest, event.clipboardData.getData("text"));
    if (!split) return;
    event.preventDefault();
    dispatch({ type: "text", ...split });
  };

  const onTitleKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" && !event.ctrlKey && !event.metaKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      restRef.current?.focus();
      restRef.current?.setSelectionRange(0, 0);
    }
  };

  const onRestKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    const field = event.currentTarget;
    if (event.key === "Backspace" && field.value === "" && field.selectionStart === 0) {
      event.preventDefault();
      titleRef.current?.focus();
    }
  };

  return (
    <>
      <label className="sr-only" htmlFor="note-title">
        Note
      </label>
      <input
        id="note-title"
        ref={titleRef}
        value={state.title}
        maxLength={TITLE_LIMIT}
        placeholder="Take a note…"
        onChange={(e) => dispatch({ type: "title", title: e.target.value })}
        onPaste={onTitlePaste}
        onKeyDown={onTitleKey}
        className="w-full bg-transparent py-1 font-heading text-lg font-semibold outline-none placeholder:text-neutral-400"
      />
      <textarea
        ref={restRef}
        aria-label="More words"
        rows={2}
        value={state.rest}
        placeholder="More words"
        onChange={(e) => dispatch({ type: "rest", rest: e.target.value })}
        onKeyDown={onRestKey}
        className="w-full resize-none bg-transparent text-[15px] outline-none placeholder:text-neutral-400"
      />
    </>
  );
}

function PictureList({ pictures, onRemove }: { pictures: Picture[]; onRemove: (id: string) => void }) {
  return (
    <ul className="flex flex-wrap gap-2">
      {pictures.map((p) => (
        <li key={p.id} className="relative">
          <img src={p.url} alt={p.name} className="size-14 rounded-lg object-cover" />
          <button
            type="button"
            aria-label={`Remove ${p.name}`}
            title={`Remove ${p.name}`}
            onClick={() => onRemove(p.id)}
            className="absolute -top-1.5 -right-1.5 flex size-5 items-center justify-center rounded-full bg-neutral-900 text-white"
          >
            <X className="size-3" aria-hidden />
          </button>
        </li>
      ))}
    </ul>
  );
}

/** The tick list, a picture and Save. */
function Tools({ editor, restRef }: { editor: NoteEditing; restRef: RefObject<HTMLTextAreaElement | null> }) {
  const { state, dispatch } = editor;
  const tick = () => {
    const field = restRef.current;
    // Not focused: the last line.
    const caret = field && document.activeElement === field ? field.selectionStart : state.rest.length;
    const next = toggleTick(state.rest, caret);
    dispatch({ type: "rest", rest: next.text });
    requestAnimationFrame(() => {
      field?.focus();
      field?.setSelectionRange(next.caret, next.caret);
    });
  };

  return (
    <div className="flex items-center gap-1">
      <button
        type="button"
        aria-label="Tick list"
        title="Tick list"
        onMouseDown={(e) => e.preventDefault()}
        tabIndex={-1}
        onClick={tick}
        className="flex size-8 items-center justify-center rounded-lg text-neutral-500 hover:bg-neutral-100 dark:hover:bg-neutral-900"
      >
        <ListChecks className="size-4" aria-hidden />
      </button>
      <PictureButton disabled={state.pictures.length >= PICTURE_LIMIT} onFiles={(files) => void editor.addFiles(files)} />
      <button
        type="button"
        disabled={state.saving}
        onClick={editor.save}
        className="ml-auto rounded-full bg-neutral-900 px-4 py-1.5 text-sm font-medium text-white disabled:opacity-50 dark:bg-white dark:text-neutral-900"
      >
        {state.saving ? "Saving…" : "Save"}
      </button>
    </div>
  );
}

function PictureButton({ disabled, onFiles }: { disabled: boolean; onFiles: (files: File[]) => void }) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <>
      <button
        type="button"
        aria-label="Add a picture"
        title="Add a picture (or paste one)"
        disabled={disabled}
        onClick={() => input.current?.click()}
        className="flex size-8 items-center justify-center rounded-lg text-neutral-500 hover:bg-neutral-100 disabled:opacity-40 dark:hover:bg-neutral-900"
      >
        <ImagePlus className="size-4" aria-hidden />
      </button>
      <input
        ref={input}
        type="file"
        multiple
        accept="image/png,image/jpeg,image/gif,image/webp"
        className="hidden"
        data-testid="picture-input"
        onChange={(e) => {
          onFiles([...(e.target.files ?? [])]);
          e.target.value = "";
        }}
      />
    </>
  );
}
