import { describe, expect, it } from "vitest";
import type { Draft, NoteSetup, Status } from "../bridge/records";
import { calmStatus } from "../testing/status";
import {
  closesWithoutDraft,
  closingDraft,
  initialNote,
  noteReducer,
  noteToSave,
  offersKey,
  placeMatches,
  savedText,
  type NoteAction,
  type NoteState,
  type Picture,
  type Place,
} from "./noteModel";
import { TITLE_LIMIT } from "./noteText";

const status = calmStatus();
const [p1, p2] = status.projects;
const [t1, t2] = status.tasks;
const none: Place = { kind: "none" };
const onT1: Place = { kind: "task", task: t1, project: p1 };
const onT2: Place = { kind: "task", task: t2, project: p2 };
const onP2: Place = { kind: "project", project: p2 };
const setup = (changes: Partial<NoteSetup> = {}): NoteSetup => ({ key: true, keyTypes: false, draft: null, ...changes });
const draft = (changes: Partial<Draft> = {}): Draft => ({ body: "Call back\nabout the invoice", projectId: null, taskId: null, post: false, savedMs: 1, ...changes });
const picture = (id: string): Picture => ({ id, name: `${id}.png`, data: "iVBORw==", url: "data:image/png;base64,iVBORw==" });
const open = (changes: Partial<NoteState> = {}): NoteState => ({ ...initialNote, status, setup: setup(), place: onT1, ...changes });

describe("the note's reducer", () => {
  // Each case: the state before, the action, and what it changes; everything else stays.
  it.each<[string, NoteState, NoteAction, Partial<NoteState>]>([
    ["a newer status replaces the status only", open({ title: "x" }), { type: "status", status: calmStatus({ phase: "on_break" }) }, { status: calmStatus({ phase: "on_break" }) }],
    ["opening without a draft starts on the current task", initialNote, { type: "loaded", status, setup: setup() }, { status, setup: setup(), place: onT1 }],
    [
      "opening without a current task starts on the current project",
      initialNote,
      { type: "loaded", status: calmStatus({ currentTask: null }), setup: setup() },
      { status: calmStatus({ currentTask: null }), setup: setup(), place: { kind: "project", project: p1 } },
    ],
    [
      "a draft brings back its words, its task and its audience",
      initialNote,
      { type: "loaded", status, setup: setup({ draft: draft({ taskId: "t2", post: true }) }) },
      { status, setup: setup({ draft: draft({ taskId: "t2", post: true }) }), draft: draft({ taskId: "t2", post: true }), title: "Call back", rest: "about the invoice", post: true, place: onT2 },
    ],
    [
      "a draft's task the status no longer knows falls back to its project",
      initialNote,
      { type: "loaded", status, setup: setup({ draft: draft({ body: "One line", taskId: "gone", projectId: "p2" }) }) },
      { status, setup: setup({ draft: draft({ body: "One line", taskId: "gone", projectId: "p2" }) }), draft: draft({ body: "One line", taskId: "gone", projectId: "p2" }), title: "One line", rest: "", place: onP2 },
    ],
    [
      "a draft with neither known starts nowhere, its title cut to the limit",
      initialNote,
      { type: "loaded", status, setup: setup({ draft: draft({ body: "x".repeat(TITLE_LIMIT + 5), projectId: "gone" }) }) },
      { status, setup: setup({ draft: draft({ body: "x".repeat(TITLE_LIMIT + 5), projectId: "gone" }) }), draft: draft({ body: "x".repeat(TITLE_LIMIT + 5), projectId: "gone" }), title: "x".repeat(TITLE_LIMIT), place: none },
    ],
    ["a typed title is cut to the limit", open(), { type: "title", title: "y".repeat(TITLE_LIMIT + 1) }, { title: "y".repeat(TITLE_LIMIT) }],
    ["a paste sets the title and the rest together", open(), { type: "text", title: "Re: a", rest: "b" }, { title: "Re: a", rest: "b" }],
    [
      "discarding the draft empties the note and starts on the current work",
      open({ draft: draft(), title: "Call back", rest: "about", place: onP2, post: true }),
      { type: "discard" },
      { draft: null, title: "", rest: "", place: onT1, post: false },
    ],
    ["a project replaces a posting task and stops the posting", open({ post: true, menu: "where" }), { type: "choose", place: onP2 }, { place: onP2, post: false, menu: null }],
    ["another task keeps the posting", open({ post: true, menu: "where" }), { type: "choose", place: onT2 }, { place: onT2, menu: null }],
    ["choosing the audience closes its menu", open({ menu: "who" }), { type: "audience", post: true }, { post: true, menu: null }],
    ["the place chip opens its menu with an empty search", open({ query: "old" }), { type: "toggle-menu", menu: "where" }, { menu: "where", query: "" }],
    ["pressed again it closes its menu", open({ menu: "where", query: "p" }), { type: "toggle-menu", menu: "where" }, { menu: null, query: "" }],
    ["the audience chip swaps the menus and leaves the search", open({ menu: "where", query: "p" }), { type: "toggle-menu", menu: "who" }, { menu: "who" }],
    ["closing the menu", open({ menu: "who" }), { type: "close-menu" }, { menu: null }],
    ["typing a search", open({ menu: "where" }), { type: "query", query: " P2 " }, { query: " P2 " }],
    ["an error line", open(), { type: "error", text: "Write something first" }, { error: "Write something first" }],
    ["a picture goes last", open({ pictures: [picture("a")] }), { type: "picture-added", picture: picture("b") }, { pictures: [picture("a"), picture("b")] }],
    ["a removed picture goes alone", open({ pictures: [picture("a"), picture("b")] }), { type: "picture-removed", id: "a" }, { pictures: [picture("b")] }],
    ["the note key turned on", open({ setup: setup({ key: null }) }), { type: "note-key", key: true }, { setup: setup({ key: true }) }],
    [
      "the note key refused stays off and says why",
      open({ setup: setup({ key: null }) }),
      { type: "note-key", key: false, error: "Couldn't set the key" },
      { setup: setup({ key: false }), error: "Couldn't set the key" },
    ],
    ["saving clears the error line", open({ error: "Write something first" }), { type: "saving" }, { saving: true, error: null }],
    ["a saved note says where it went", open({ saving: true }), { type: "saved", text: "Saved in your notes" }, { saved: "Saved in your notes" }],
    ["a refused save can be tried again", open({ saving: true }), { type: "save-failed", text: "No connection" }, { saving: false, error: "No connection" }],
  ])("%s", (_name, before, action, changes) => {
    expect(noteReducer(before, action)).toEqual({ ...before, ...changes });
  });
});

describe("what the note hands over", () => {
  it.each<[string, Partial<NoteState>, Draft | null]>([
    ["a blank note keeps no draft", { title: "  ", rest: "\n" }, null],
    ["a task's note keeps its audience", { title: "Call back", rest: "about\n", place: onT1, post: true }, { body: "Call back\nabout", projectId: null, taskId: "t1", post: true, savedMs: 7 }],
    ["a project's note is never posted", { title: "Call back", place: onP2, post: true }, { body: "Call back", projectId: "p2", taskId: null, post: false, savedMs: 7 }],
  ])("closing: %s", (_name, changes, kept) => {
    expect(closingDraft(open(changes), 7)).toEqual(kept);
  });

  it("saves a blank note only with a picture, and sends the pictures' names and bytes", () => {
    expect(noteToSave(open({ title: " " }))).toBeNull();
    expect(noteToSave(open({ title: " ", place: none, pictures: [picture("a")] }))).toEqual({
      body: "",
      projectId: null,
      taskId: null,
      post: false,
      pictures: [{ name: "a.png", data: "iVBORw==" }],
    });
  });

  it.each<[Place, boolean, string]>([
    [onT1, true, "Saved: it goes on #12 as a comment"],
    [onT1, false, "Saved on #12 Task 12"],
    [onP2, true, "Saved on Project p2"],
    [none, false, "Saved in your notes"],
  ])("the saved line for %o, posted %s: %s", (place, posted, text) => {
    expect(savedText(place, posted)).toBe(text);
  });

  it("closes without a draft while saving and once saved", () => {
    expect([open(), open({ saving: true }), open({ saved: "Saved in your notes" })].map(closesWithoutDraft)).toEqual([false, true, true]);
  });
});

describe("what the view reads", () => {
  it.each<[string, Partial<NoteState>, boolean]>([
    ["a key never asked for is offered", { setup: setup({ key: null }) }, true],
    ["not over a draft", { setup: setup({ key: null }), draft: draft() }, false],
    ["not when the system's keys type it", { setup: setup({ key: null, keyTypes: true }) }, false],
    ["not once answered", { setup: setup({ key: false }) }, false],
  ])("the note key: %s", (_name, changes, offered) => {
    expect(offersKey(open(changes))).toBe(offered);
  });

  it("finds projects by name and at most eight tasks by number and title", () => {
    const many: Status = calmStatus({ tasks: Array.from({ length: 10 }, (_, i) => ({ ...t1, id: `t${i}`, number: i, title: `Task ${i}` })) });
    expect(placeMatches(status, " P2 ")).toEqual({ projects: [p2], tasks: [] });
    expect(placeMatches(status, "#7")).toEqual({ projects: [], tasks: [t2] });
    expect(placeMatches(many, "task").tasks.map((t) => t.number)).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
  });
});
