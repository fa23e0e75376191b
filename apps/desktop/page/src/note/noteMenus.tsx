// The quick note's two chips and their menus: where the note goes (no
// project, a project or a task, with a search) and who sees it.
import { useEffect, useMemo, useRef, type Dispatch, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import { Check, CircleSlash, Lock, MessageSquare } from "lucide-react";
import type { Status } from "../bridge/records";
import { ColorDot, arrowTarget } from "../frame";
import {
  placeIds,
  placeLabel,
  placeMatches,
  placeProject,
  posting,
  taskLabel,
  taskPlace,
  type Menu,
  type NoteAction,
  type NoteState,
} from "./noteModel";

const chip =
  "inline-flex max-w-full items-center gap-1.5 rounded-full border border-neutral-300 px-2.5 py-1 text-[13px] hover:bg-neutral-100 dark:border-neutral-700 dark:hover:bg-neutral-900";
const menuBox =
  "absolute bottom-full left-0 z-10 mb-1 flex max-h-[250px] w-64 flex-col overflow-y-auto rounded-xl border border-neutral-200 bg-white p-1 shadow-lg dark:border-neutral-800 dark:bg-neutral-900";
const menuItem = "flex w-full items-center gap-2 rounded-lg px-2 py-1.5 text-left text-sm hover:bg-neutral-100 dark:hover:bg-neutral-800";

interface MenuFocus {
  chips: Record<Menu, RefObject<HTMLButtonElement | null>>;
  whoMenu: RefObject<HTMLDivElement | null>;
}

/**
 * The open menu: the "who" menu focuses its chosen entry (the "where" menu
 * its search field); a menu that closes with the focus inside it hands the
 * focus back to its chip.
 */
export function useMenuFocus(menu: Menu | null): MenuFocus {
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
  return { chips, whoMenu };
}

interface ChipProps {
  state: NoteState;
  status: Status;
  dispatch: Dispatch<NoteAction>;
  focus: MenuFocus;
}

export function PlaceChip({ state, status, dispatch, focus }: ChipProps) {
  const { place, query, menu } = state;
  const matches = useMemo(() => placeMatches(status, query), [status, query]);
  const project = placeProject(place);
  const ids = placeIds(place);
  const choose = (next: NoteState["place"]) => dispatch({ type: "choose", place: next });
  return (
    <div className="relative min-w-0 max-w-[60%]">
      <button ref={focus.chips.where} type="button" className={chip} aria-haspopup="menu" aria-expanded={menu === "where"} onClick={() => dispatch({ type: "toggle-menu", menu: "where" })}>
        {project ? <ColorDot color={project.color} /> : <CircleSlash className="size-3.5" aria-hidden />}
        <span className="truncate">{placeLabel(place)}</span>
      </button>
      {menu === "where" && (
        <div role="menu" className={menuBox} onKeyDown={menuKeys}>
          <input
            autoFocus
            aria-label="Find a project or task"
            placeholder="Find a project or task"
            value={query}
            onChange={(e) => dispatch({ type: "query", query: e.target.value })}
            className="mb-1 rounded-lg border border-neutral-300 bg-transparent px-2 py-1 text-sm outline-none dark:border-neutral-700"
          />
          {query.trim() === "" && (
            <MenuEntry chosen={place.kind === "none"} onPick={() => choose({ kind: "none" })}>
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
  );
}

export function AudienceChip({ state, dispatch, focus }: Omit<ChipProps, "status">) {
  const { place, menu } = state;
  const posted = posting(state);
  const audience = (post: boolean) => dispatch({ type: "audience", post });
  return (
    <div className="relative min-w-0 max-w-[60%]">
      <button ref={focus.chips.who} type="button" className={chip} aria-haspopup="menu" aria-expanded={menu === "who"} onClick={() => dispatch({ type: "toggle-menu", menu: "who" })}>
        {posted ? <MessageSquare className="size-3.5" aria-hidden /> : <Lock className="size-3.5" aria-hidden />}
        <span className="truncate">{posted && place.kind === "task" ? `Comment on #${place.task.number}` : "Only you"}</span>
      </button>
      {menu === "who" && (
        <div ref={focus.whoMenu} role="menu" className={menuBox} onKeyDown={menuKeys}>
          <MenuEntry chosen={!posted} onPick={() => audience(false)}>
            Only you
          </MenuEntry>
          {place.kind === "task" ? (
            <MenuEntry chosen={posted} onPick={() => audience(true)}>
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
