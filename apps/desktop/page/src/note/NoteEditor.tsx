// One quick note from opening to closing: a title, more words, pictures, a
// place and who sees it. Closing keeps a draft; saving hands the note over.
import { useCallback, useEffect, useMemo, useRef, useState, type ClipboardEvent, type KeyboardEvent, type ReactNode } from "react";
import { Check, CircleSlash, ImagePlus, ListChecks, Lock, MessageSquare, X } from "lucide-react";
import { bridge } from "../bridge/bridge";
import { errorText, reportPageError } from "../bridge/errors";
import { hotKeyModifiers } from "../bridge/platform";
import type { Draft, NoteSetup, Project, Status, Task } from "../bridge/records";
import { useFollowSystemTheme } from "../bridge/theme";
import { clockText } from "../bridge/time";
import { ColorDot, arrowTarget } from "../frame";
import {
  noteBody,
  pasteIntoTitle,
  pictureProblem,
  PICTURE_LIMIT,
  splitBody,
  TITLE_LIMIT,
  toggleTick,
} from "./noteText";

type NoteTask = Pick<Task, "id" | "projectId" | "number" | "title">;
export type Place = { kind: "none" } | { kind: "project"; project: Project } | { kind: "task"; task: NoteTask; project: Project | null };

export interface Picture {
  id: string;
  name: string;
  data: string;
  url: string;
}

/** How long the saved message shows before the window closes. */
export const SAVED_CLOSE_MS = 900;
const REST_MAX_PX = 140;

const NONE: Place = { kind: "none" };
const taskLabel = (task: Pick<Task, "number" | "title">) => `#${task.number} ${task.title}`;

export function placeLabel(place: Place): string {
  if (place.kind === "task") return taskLabel(place.task);
  return place.kind === "project" ? place.project.name : "No project";
}

export function placeIds(place: Place): { projectId: string | null; taskId: string | null } {
  if (place.kind === "task") return { projectId: null, taskId: place.task.id };
  return { projectId: place.kind === "project" ? place.project.id : null, taskId: null };
}

function taskPlace(status: Status, task: NoteTask): Place {
  return { kind: "task", task, project: status.projects.find((p) => p.id === task.projectId) ?? null };
}

/** Where a note starts: the draft's task or project when the status knows it, else the current work. */
export function startPlace(status: Status, draft: Draft | null): Place {
  if (draft) {
    const task = draft.taskId === null ? undefined : status.tasks.find((t) => t.id === draft.taskId);
    if (task) return taskPlace(status, task);
    const project = draft.projectId === null ? undefined : status.projects.find((p) => p.id === draft.projectId);
    return project ? { kind: "project", project } : NONE;
  }
  if (status.currentTask) return taskPlace(status, status.currentTask);
  if (status.currentProject) {
    const project = status.projects.find((p) => p.id === status.currentProject!.id) ?? status.currentProject;
    return { kind: "project", project };
  }
  return NONE;
}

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

const chip =
  "inline-flex max-w-full items-center gap-1.5 rounded-full border border-neutral-300 px-2.5 py-1 text-[13px] hover:bg-neutral-100 dark:border-neutral-700 dark:hover:bg-neutral-900";
const menuBox =
  "absolute bottom-full left-0 z-10 mb-1 flex max-h-[250px] w-64 flex-col overflow-y-auto rounded-xl border border-neutral-200 bg-white p-1 shadow-lg dark:border-neutral-800 dark:bg-neutral-900";
const menuItem = "flex w-full items-center gap-2 rounded-lg px-2 py-1.5 text-left text-sm hover:bg-neutral-100 dark:hover:bg-neutral-800";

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
  const [status, setStatus] = useState<Status | null>(null);
  const [setup, setSetup] = useState<NoteSetup | null>(null);
  const [draft, setDraft] = useState<Draft | null>(null);
  const [title, setTitle] = useState("");
  const [rest, setRest] = useState("");
  const [place, setPlace] = useState<Place>(NONE);
  const [post, setPost] = useState(false);
  const [pictures, setPictures] = useState<Picture[]>([]);
  const [menu, setMenu] = useState<"where" | "who" | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [query, setQuery] = useState("");
  const titleRef = useRef<HTMLInputElement>(null);
  const restRef = useRef<HTMLTextAreaElement>(null);
  const alive = useRef(true);
  // Pictures come in one at a time, so the count is read from here, not from a stale render.
  const pictureCount = useRef(0);
  const done = useRef(false);
  const menuRef = useRef(menu);
  menuRef.current = menu;
  const latest = useRef({ title, rest, place, post, pictures, saving, saved });
  latest.current = { title, rest, place, post, pictures, saving, saved };

  const reportClosed = useCallback(() => {
    if (alive.current) onClosed();
  }, [onClosed]);

  useEffect(() => {
    alive.current = true;
    let stopStatus: Promise<() => void> | null = bridge.onStatus((s) => alive.current && setStatus(s));
    stopStatus.catch(reportPageError);
    Promise.all([bridge.status(), bridge.noteSetup()]).then(
      ([s, answer]) => {
        if (!alive.current) return;
        if (!s || !answer) {
          reportPageError(new Error("The quick note's status or setup is missing"));
          return;
        }
        setStatus(s);
        setSetup(answer);
        setDraft(answer.draft);
        if (answer.draft) {
          const parts = splitBody(answer.draft.body);
          setTitle(parts.title.slice(0, TITLE_LIMIT));
          setRest(parts.rest);
          setPost(answer.draft.post);
        }
        const start = startPlace(s, answer.draft);
        setPlace(start);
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
  }, [reportClosed]);

  // Growing with its content up to its limit.
  useEffect(() => {
    const field = restRef.current;
    if (!field) return;
    field.style.height = "auto";
    field.style.height = `${Math.min(field.scrollHeight, REST_MAX_PX)}px`;
  }, [rest]);

  const close = useCallback(() => {
    const now = latest.current;
    const after = () => reportClosed();
    if (now.saving || now.saved !== null) {
      bridge.closeNote(null).then(after, () => {});
      return;
    }
    const body = noteBody(now.title, now.rest);
    const keep: Draft | null =
      body.trim() === ""
        ? null
        : { body, ...placeIds(now.place), post: now.place.kind === "task" && now.post, savedMs: Date.now() };
    bridge.closeNote(keep).then(after, (failure) => alive.current && setError(errorText(failure)));
  }, [reportClosed]);

  useEffect(() => {
    const off = bridge.listen("close-note", () => close());
    off.catch(reportPageError);
    return () => void off.then((stop) => stop(), () => {});
  }, [close]);

  const save = useCallback(() => {
    const now = latest.current;
    if (now.saving || now.saved !== null || done.current) return;
    const body = noteBody(now.title, now.rest);
    if (body.trim() === "" && now.pictures.length === 0) {
      setError("Write something first");
      titleRef.current?.focus();
      return;
    }
    const posted = now.place.kind === "task" && now.post;
    setSaving(true);
    setError(null);
    bridge
      .saveNote({ body, ...placeIds(now.place), post: posted, pictures: now.pictures.map(({ name, data }) => ({ name, data })) })
      .then(
        () => {
          if (!alive.current) return;
          done.current = true;
          setSaved(
            posted && now.place.kind === "task"
              ? `Saved: it goes on #${now.place.task.number} as a comment`
              : now.place.kind === "none"
                ? "Saved in your notes"
                : `Saved on ${placeLabel(now.place)}`,
          );
        },
        (failure) => {
          if (!alive.current) return;
          setError(errorText(failure));
          setSaving(false);
        },
      );
  }, []);

  // After a save the window closes by itself; an editor that goes away first cancels it.
  useEffect(() => {
    if (saved === null) return;
    const timer = setTimeout(() => bridge.closeNote(null).then(reportClosed, () => {}), SAVED_CLOSE_MS);
    return () => clearTimeout(timer);
  }, [saved, reportClosed]);

  const addFiles = useCallback(async (files: readonly File[]) => {
    for (const file of files) {
      const problem = pictureProblem(file);
      if (problem) {
        setError(problem);
        continue;
      }
      if (pictureCount.current >= PICTURE_LIMIT) continue;
      pictureCount.current++;
      const picture = await readPicture(file);
      if (!alive.current) return;
      if (!picture) {
        pictureCount.current--;
        continue;
      }
      setPictures((list) => [...list, picture]);
    }
  }, []);

  const removePicture = (id: string) => {
    pictureCount.current--;
    setPictures((list) => list.filter((p) => p.id !== id));
  };

  // Keys of the whole window: save, and Escape for the menu or the note.
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
        event.preventDefault();
        save();
      } else if (event.key === "Escape") {
        event.preventDefault();
        if (menuRef.current !== null) setMenu(null);
        else close();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [save, close]);

  // Pasted pictures, anywhere in the window.
  useEffect(() => {
    const onPaste = (event: globalThis.ClipboardEvent) => {
      const files = [...(event.clipboardData?.files ?? [])].filter((f) => f.type.startsWith("image/"));
      if (files.length === 0) return;
      event.preventDefault();
      void addFiles(files);
    };
    window.addEventListener("paste", onPaste);
    return () => window.removeEventListener("paste", onPaste);
  }, [addFiles]);

  // The open menu: the "who" menu focuses its chosen entry (the "where" menu
  // its search field); a menu that closes with the focus inside it hands
  // the focus back to its chip.
  const chips = { where: useRef<HTMLButtonElement>(null), who: useRef<HTMLButtonElement>(null) };
  const whoMenu = useRef<HTMLDivElement>(null);
  const lastMenu = useRef(menu);
  useEffect(() => {
    const before = lastMenu.current;
    lastMenu.current = menu;
    if (menu === "who" && before !== "who") whoMenu.current?.querySelector<HTMLElement>('[aria-checked="true"]')?.focus();
    const active = document.activeElement;
    if (menu === null && before !== null && (active === null || active === document.body)) chips[before].current?.focus();
  });

  const matches = useMemo(() => {
    if (!status) return { projects: [], tasks: [] };
    const q = query.trim().toLowerCase();
    return {
      projects: status.projects.filter((p) => p.name.toLowerCase().includes(q)),
      tasks: status.tasks.filter((t) => taskLabel(t).toLowerCase().includes(q)).slice(0, 8),
    };
  }, [status, query]);

  if (!status || !setup) return <Shell onClose={close} />;

  if (status.account === null) {
    return (
      <Shell onClose={close}>
        <div className="flex flex-1 flex-col items-start gap-3 px-4 py-3">
          <p>Sign in to Quorvane to write notes.</p>
          <button
            type="button"
            onClick={() => bridge.closeNote(null).then(reportClosed, () => {})}
            className="rounded-full border border-neutral-300 px-4 py-1.5 text-sm dark:border-neutral-700"
          >
            Close
          </button>
        </div>
      </Shell>
    );
  }

  const onTitlePaste = (event: ClipboardEvent<HTMLInputElement>) => {
    if ([...event.clipboardData.files].some((f) => f.type.startsWith("image/"))) return;
    const split = pasteIntoTitle(title, rest, event.clipboardData.getData("text"));
    if (!split) return;
    event.preventDefault();
    setTitle(split.title);
    setRest(split.rest);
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

  const tick = () => {
    const field = restRef.current;
    // Not focused: the last line.
    const caret = field && document.activeElement === field ? field.selectionStart : rest.length;
    const next = toggleTick(rest, caret);
    setRest(next.text);
    requestAnimationFrame(() => {
      field?.focus();
      field?.setSelectionRange(next.caret, next.caret);
    });
  };

  const discard = () => {
    void bridge.discardNoteDraft().catch(() => {});
    setDraft(null);
    setTitle("");
    setRest("");
    setPlace(startPlace(status, null));
    setPost(false);
    titleRef.current?.focus();
  };

  const choose = (next: Place) => {
    setPlace(next);
    if (next.kind !== "task") setPost(false);
    setMenu(null);
  };

  const placeProject = place.kind === "task" ? place.project : place.kind === "project" ? place.project : null;
  const posting = place.kind === "task" && post;
  const ids = placeIds(place);
  const offer = setup.key === null && !setup.keyTypes && draft === null;

  return (
    <Shell onClose={close}>
      <div className="flex min-h-0 flex-1 flex-col gap-2 px-4 pb-3">
        {draft && (
          <div className="flex items-center justify-between rounded-lg bg-neutral-100 px-3 py-1.5 text-[13px] dark:bg-neutral-900">
            <span>Your draft from {clockText(draft.savedMs, status.timeZone)}</span>
            <button type="button" onClick={discard} className="font-medium hover:underline">
              Discard
            </button>
          </div>
        )}
        {offer && (
          <div className="flex items-center justify-between gap-2 rounded-lg bg-neutral-100 px-3 py-1.5 text-[13px] dark:bg-neutral-900">
            <span>Open this anytime with {hotKeyModifiers} N?</span>
            <span className="flex gap-2">
              <button
                type="button"
                className="font-medium hover:underline"
                onClick={() =>
                  bridge.setNoteKey(true).then(
                    () => alive.current && setSetup((s) => s && { ...s, key: true }),
                    (failure) => {
                      if (!alive.current) return;
                      setSetup((s) => s && { ...s, key: false });
                      setError(errorText(failure));
                    },
                  )
                }
              >
                Turn on
              </button>
              <button
                type="button"
                className="hover:underline"
                onClick={() => {
                  void bridge.setNoteKey(false).catch(() => {});
                  setSetup((s) => s && { ...s, key: false });
                }}
              >
                Not now
              </button>
            </span>
          </div>
        )}
        <label className="sr-only" htmlFor="note-title">
          Note
        </label>
        <input
          id="note-title"
          ref={titleRef}
          value={title}
          maxLength={TITLE_LIMIT}
          placeholder="Take a note…"
          onChange={(e) => setTitle(e.target.value.slice(0, TITLE_LIMIT))}
          onPaste={onTitlePaste}
          onKeyDown={onTitleKey}
          className="w-full bg-transparent py-1 font-heading text-lg font-semibold outline-none placeholder:text-neutral-400"
        />
        <textarea
          ref={restRef}
          aria-label="More words"
          rows={2}
          value={rest}
          placeholder="More words"
          onChange={(e) => setRest(e.target.value)}
          onKeyDown={onRestKey}
          className="w-full resize-none bg-transparent text-[15px] outline-none placeholder:text-neutral-400"
        />
        {pictures.length > 0 && (
          <ul className="flex flex-wrap gap-2">
            {pictures.map((p) => (
              <li key={p.id} className="relative">
                <img src={p.url} alt={p.name} className="size-14 rounded-lg object-cover" />
                <button
                  type="button"
                  aria-label={`Remove ${p.name}`}
                  title={`Remove ${p.name}`}
                  onClick={() => removePicture(p.id)}
                  className="absolute -top-1.5 -right-1.5 flex size-5 items-center justify-center rounded-full bg-neutral-900 text-white"
                >
                  <X className="size-3" aria-hidden />
                </button>
              </li>
            ))}
          </ul>
        )}
        <div className="mt-auto flex flex-col gap-2">
          {error !== null && (
            <p role="alert" className="text-sm text-destructive">
              {error}
            </p>
          )}
          {saved !== null && (
            <p role="status" className="flex items-center gap-1.5 text-sm">
              <Check className="size-4 text-green-600" aria-hidden />
              {saved}
            </p>
          )}
          <div className="flex items-center gap-2">
            <div className="relative min-w-0 max-w-[60%]">
              <button ref={chips.where} type="button" className={chip} aria-haspopup="menu" aria-expanded={menu === "where"} onClick={() => { setQuery(""); setMenu(menu === "where" ? null : "where"); }}>
                {placeProject ? <ColorDot color={placeProject.color} /> : <CircleSlash className="size-3.5" aria-hidden />}
                <span className="truncate">{placeLabel(place)}</span>
              </button>
              {menu === "where" && (
                <div role="menu" className={menuBox} onKeyDown={menuKeys}>
                  <input
                    autoFocus
                    aria-label="Find a project or task"
                    placeholder="Find a project or task"
                    value={query}
                    onChange={(e) => setQuery(e.target.value)}
                    className="mb-1 rounded-lg border border-neutral-300 bg-transparent px-2 py-1 text-sm outline-none dark:border-neutral-700"
                  />
                  {query.trim() === "" && (
                    <MenuEntry chosen={place.kind === "none"} onPick={() => choose(NONE)}>
                      <CircleSlash className="size-3.5" aria-hidden /> No project
                    </MenuEntry>
                  )}
                  {matches.projects.map((p) => (
                    <MenuEntry key={p.id} chosen={ids.projectId === p.id} onPick={() => choose({ kind: "project", project: p })}>
                      <ColorDot color={p.color} /> {p.name}
                    </MenuEntry>
                  ))}
                  {matches.tasks.map((t) => (
                    <MenuEntry key={t.id} chosen={ids.taskId === t.id} onPick={() => choose(taskPlace(status, t))}>
                      {taskLabel(t)}
                    </MenuEntry>
                  ))}
                </div>
              )}
            </div>
            <div className="relative min-w-0 max-w-[60%]">
              <button ref={chips.who} type="button" className={chip} aria-haspopup="menu" aria-expanded={menu === "who"} onClick={() => setMenu(menu === "who" ? null : "who")}>
                {posting ? <MessageSquare className="size-3.5" aria-hidden /> : <Lock className="size-3.5" aria-hidden />}
                <span className="truncate">{posting && place.kind === "task" ? `Comment on #${place.task.number}` : "Only you"}</span>
              </button>
              {menu === "who" && (
                <div ref={whoMenu} role="menu" className={menuBox} onKeyDown={menuKeys}>
                  <MenuEntry chosen={!posting} onPick={() => { setPost(false); setMenu(null); }}>
                    Only you
                  </MenuEntry>
                  {place.kind === "task" ? (
                    <MenuEntry chosen={posting} onPick={() => { setPost(true); setMenu(null); }}>
                      <span className="flex flex-col">
                        <span>Post on #{place.task.number} as a comment</span>
                        <span className="text-xs text-neutral-500">Everyone on the task sees it; its followers are told.</span>
                      </span>
                    </MenuEntry>
                  ) : (
                    <p className="px-2 py-1.5 text-xs text-neutral-500">To share it, put it on a task, or share it on the website.</p>
                  )}
                </div>
              )}
            </div>
          </div>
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
            <PictureButton disabled={pictures.length >= PICTURE_LIMIT} onFiles={(files) => void addFiles(files)} />
            <button
              type="button"
              disabled={saving}
              onClick={save}
              className="ml-auto rounded-full bg-neutral-900 px-4 py-1.5 text-sm font-medium text-white disabled:opacity-50 dark:bg-white dark:text-neutral-900"
            >
              {saving ? "Saving…" : "Save"}
            </button>
          </div>
        </div>
      </div>
    </Shell>
  );
}

/** Up and down step through a menu's search field and entries, Home and End jump to its ends. */
function menuKeys(event: KeyboardEvent<HTMLDivElement>) {
  const stops = [...event.currentTarget.querySelectorAll<HTMLElement>('input, [role^="menuitem"]')];
  const next = arrowTarget(stops, document.activeElement, event.key, "vertical");
  if (!next) return;
  event.preventDefault();
  next.focus();
}

function MenuEntry({ chosen, onPick, children }: { chosen: boolean; onPick: () => void; children: ReactNode }) {
  return (
    <button type="button" role="menuitemradio" aria-checked={chosen} onClick={onPick} className={menuItem}>
      {children}
      {chosen && <Check className="ml-auto size-3.5 shrink-0" aria-hidden />}
    </button>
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
