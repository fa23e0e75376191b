// The quick note's model: what the editor holds from opening to closing, the
// changes to it as a reducer, and what the view reads from it. Pure: the
// program's answers come in as actions, and what goes out to the program
// (the draft kept on close, the note saved) is computed here and sent by
// the editor.
import type { Draft, NoteInput, NoteSetup, Project, Status, Task } from "../bridge/records";
import { noteBody, splitBody, TITLE_LIMIT } from "./noteText";

type NoteTask = Pick<Task, "id" | "projectId" | "number" | "title">;
export type Place = { kind: "none" } | { kind: "project"; project: Project } | { kind: "task"; task: NoteTask; project: Project | null };

export interface Picture {
  id: string;
  name: string;
  data: string;
  url: string;
}

export type Menu = "where" | "who";

export interface NoteState {
  /** The latest status; null until the first arrives. */
  status: Status | null;
  /** The note's setup; null until it arrives. */
  setup: NoteSetup | null;
  /** The draft the note started from, until discarded. */
  draft: Draft | null;
  title: string;
  rest: string;
  place: Place;
  /** Posted on the task as a comment; only counts while the place is a task. */
  post: boolean;
  pictures: Picture[];
  menu: Menu | null;
  /** The "where" menu's search. */
  query: string;
  error: string | null;
  /** The saved message, once the program took the note. */
  saved: string | null;
  saving: boolean;
}

export type NoteAction =
  | { type: "status"; status: Status }
  | { type: "loaded"; status: Status; setup: NoteSetup }
  | { type: "title"; title: string }
  | { type: "rest"; rest: string }
  | { type: "text"; title: string; rest: string }
  | { type: "discard" }
  | { type: "choose"; place: Place }
  | { type: "audience"; post: boolean }
  | { type: "toggle-menu"; menu: Menu }
  | { type: "close-menu" }
  | { type: "query"; query: string }
  | { type: "error"; text: string | null }
  | { type: "picture-added"; picture: Picture }
  | { type: "picture-removed"; id: string }
  | { type: "note-key"; key: boolean; error?: string }
  | { type: "saving" }
  | { type: "saved"; text: string }
  | { type: "save-failed"; text: string };

const NONE: Place = { kind: "none" };

export const initialNote: NoteState = {
  status: null,
  setup: null,
  draft: null,
  title: "",
  rest: "",
  place: NONE,
  post: false,
  pictures: [],
  menu: null,
  query: "",
  error: null,
  saved: null,
  saving: false,
};

export const taskLabel = (task: Pick<Task, "number" | "title">) => `#${task.number} ${task.title}`;

export function placeLabel(place: Place): string {
  if (place.kind === "task") return taskLabel(place.task);
  return place.kind === "project" ? place.project.name : "No project";
}

export function placeIds(place: Place): { projectId: string | null; taskId: string | null } {
  if (place.kind === "task") return { projectId: null, taskId: place.task.id };
  return { projectId: place.kind === "project" ? place.project.id : null, taskId: null };
}

export function taskPlace(status: Status, task: NoteTask): Place {
  return { kind: "task", task, project: status.projects.find((p) => p.id === task.projectId) ?? null };
}

/** Where a note starts: the draft's task or project when the status knows it, else the current work. */
function startPlace(status: Status, draft: Draft | null): Place {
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

/** The note goes on the task as a comment: only a task's note can. */
export const posting = (state: Pick<NoteState, "place" | "post">) => state.place.kind === "task" && state.post;

/** Whether the note key is offered: never asked yet, not in use by the system, and no draft shown. */
export const offersKey = (state: NoteState) =>
  state.setup !== null && state.setup.key === null && !state.setup.keyTypes && state.draft === null;

/** The project shown beside the place: the task's own or the chosen one. */
export function placeProject(place: Place): Project | null {
  return place.kind === "none" ? null : place.project;
}

/** The "where" menu's entries for a search: every project and at most eight tasks that match. */
export function placeMatches(status: Status, query: string): { projects: Project[]; tasks: Status["tasks"] } {
  const q = query.trim().toLowerCase();
  return {
    projects: status.projects.filter((p) => p.name.toLowerCase().includes(q)),
    tasks: status.tasks.filter((t) => taskLabel(t).toLowerCase().includes(q)).slice(0, 8),
  };
}

/** What closing keeps: the note as a draft, or nothing for a blank one. */
export function closingDraft(state: NoteState, nowMs: number): Draft | null {
  const body = noteBody(state.title, state.rest);
  if (body.trim() === "") return null;
  return { body, ...placeIds(state.place), post: posting(state), savedMs: nowMs };
}

/** Whether a close only closes: the note is being saved or was saved, so no draft is kept. */
export const closesWithoutDraft = (state: NoteState) => state.saving || state.saved !== null;

export const NOTHING_TO_SAVE = "Write something first";

/** The note to hand over, or null when there is nothing in it. */
export function noteToSave(state: NoteState): NoteInput | null {
  const body = noteBody(state.title, state.rest);
  if (body.trim() === "" && state.pictures.length === 0) return null;
  return { body, ...placeIds(state.place), post: posting(state), pictures: state.pictures.map(({ name, data }) => ({ name, data })) };
}

/** The line that says where a saved note went. */
export function savedText(place: Place, posted: boolean): string {
  if (posted && place.kind === "task") return `Saved: it goes on #${place.task.number} as a comment`;
  return place.kind === "none" ? "Saved in your notes" : `Saved on ${placeLabel(place)}`;
}

export function noteReducer(state: NoteState, action: NoteAction): NoteState {
  switch (action.type) {
    case "status":
      return { ...state, status: action.status };
    case "loaded": {
      const { status, setup } = action;
      const draft = setup.draft;
      const next = { ...state, status, setup, draft, place: startPlace(status, draft) };
      if (!draft) return next;
      const parts = splitBody(draft.body);
      return { ...next, title: parts.title.slice(0, TITLE_LIMIT), rest: parts.rest, post: draft.post };
    }
    case "title":
      return { ...state, title: action.title.slice(0, TITLE_LIMIT) };
    case "rest":
      return { ...state, rest: action.rest };
    case "text":
      return { ...state, title: action.title, rest: action.rest };
    case "discard":
      return {
        ...state,
        draft: null,
        title: "",
        rest: "",
        place: state.status ? startPlace(state.status, null) : NONE,
        post: false,
      };
    case "choose":
      return { ...state, place: action.place, post: action.place.kind === "task" && state.post, menu: null };
    case "audience":
      return { ...state, post: action.post, menu: null };
    case "toggle-menu": {
      const menu = state.menu === action.menu ? null : action.menu;
      // The "where" menu's search starts empty each time its chip is pressed.
      return action.menu === "where" ? { ...state, menu, query: "" } : { ...state, menu };
    }
    case "close-menu":
      return state.menu === null ? state : { ...state, menu: null };
    case "query":
      return { ...state, query: action.query };
    case "error":
      return { ...state, error: action.text };
    case "picture-added":
      return { ...state, pictures: [...state.pictures, action.picture] };
    case "picture-removed":
      return { ...state, pictures: state.pictures.filter((p) => p.id !== action.id) };
    case "note-key": {
      const setup = state.setup && { ...state.setup, key: action.key };
      return action.error === undefined ? { ...state, setup } : { ...state, setup, error: action.error };
    }
    case "saving":
      return { ...state, saving: true, error: null };
    case "saved":
      return { ...state, saved: action.text };
    case "save-failed":
      return { ...state, error: action.text, saving: false };
  }
}
