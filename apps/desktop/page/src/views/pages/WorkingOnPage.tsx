// Picks the project, and the task, the time counts for.
import { Fragment, useEffect, useRef, useState, type ReactNode, type Ref } from "react";
import { Check, Target } from "lucide-react";
import { bridge } from "../../bridge/bridge";
import type { Project, Status, Task } from "../../bridge/records";
import { Caption, ColorDot, ErrorLine, PageLayout, TextField, projectPlace } from "../../frame";
import type { ViewProps } from "../../common/viewProps";

/** Above this many projects the page offers a search field. */
export const SEARCH_FROM = 9;

/** Every word of the query, in lower case, occurs in the project's name or place. */
export function projectMatches(project: Project, query: string): boolean {
  const words = query.toLowerCase().split(/\s+/).filter((w) => w !== "");
  const haystack = `${project.name} ${projectPlace(project) ?? ""}`.toLowerCase();
  return words.every((w) => haystack.includes(w));
}

export function chosenOf(status: Pick<Status, "phase" | "currentProject" | "currentTask" | "lastProject">): {
  working: boolean;
  projectId: string | null;
  taskId: string | null;
} {
  const working = status.phase !== "not_working";
  return working
    ? { working, projectId: status.currentProject?.id ?? null, taskId: status.currentTask?.id ?? null }
    : { working, projectId: status.lastProject, taskId: null };
}

export function taskLine(task: Pick<Task, "number" | "parentNumber">): string {
  return task.parentNumber === null ? `#${task.number}` : `#${task.number} · subtask of #${task.parentNumber}`;
}

function Row({
  chosen,
  onPick,
  indent = false,
  ref,
  children,
}: {
  chosen: boolean;
  onPick: () => void;
  indent?: boolean;
  ref?: Ref<HTMLButtonElement>;
  children: ReactNode;
}) {
  return (
    <li>
      <button
        ref={ref}
        type="button"
        aria-current={chosen ? "true" : undefined}
        onClick={onPick}
        className={`flex w-full items-center gap-3 rounded-xl px-3 py-2 text-left hover:bg-neutral-100 focus-visible:outline-2 focus-visible:outline-neutral-500 dark:hover:bg-neutral-900 ${indent ? "pl-9" : ""}`}
      >
        {children}
        <span className="ml-auto flex size-4 shrink-0 items-center">
          {chosen && <Check className="size-4" aria-label="Chosen" />}
        </span>
      </button>
    </li>
  );
}

export function WorkingOnPage({ status, run, error, close, setTyping }: ViewProps) {
  const [query, setQuery] = useState("");
  const { working, projectId, taskId } = chosenOf(status);
  // The chosen project's row (also while one of its tasks is chosen) takes
  // the focus once, when the page opens; a row the search hides and shows
  // again must not take it from the search field.
  const chosenRow = useRef<HTMLButtonElement>(null);
  useEffect(() => chosenRow.current?.focus(), []);
  const blank = query.trim() === "";
  const matching = status.projects.filter((p) => blank || projectMatches(p, query));
  const pick = (project: string | null, task: string | null) =>
    project === projectId && task === taskId ? close : run(() => bridge.setProject(project, task), close);
  const chosenTasks = working && projectId !== null ? status.tasks.filter((t) => t.projectId === projectId) : [];

  return (
    <PageLayout title="Working on" icon={Target} color="tangerine" onBack={close}>
      {status.projects.length >= SEARCH_FROM && (
        <TextField
          label="Find a project"
          type="text"
          value={query}
          onChange={(text) => {
            setQuery(text);
            setTyping(text.trim() !== "");
          }}
        />
      )}
      <ul className="-mx-3 flex flex-col">
        {!status.projectRequired && blank && (
          <Row chosen={projectId === null} onPick={pick(null, null)} ref={projectId === null ? chosenRow : undefined}>
            <span className="size-2.5 shrink-0 rounded-full border border-neutral-400" aria-hidden />
            <span className="flex flex-col">
              <span>Automatic</span>
              <span className="text-[13px] text-neutral-500 dark:text-neutral-400">Company rules decide</span>
            </span>
          </Row>
        )}
        {matching.map((project) => {
          const place = projectPlace(project);
          return (
            <Fragment key={project.id}>
              <Row
                chosen={project.id === projectId && taskId === null}
                onPick={pick(project.id, null)}
                ref={project.id === projectId ? chosenRow : undefined}
              >
                {project.color ? (
                  <ColorDot color={project.color} />
                ) : (
                  <span className="size-2.5 shrink-0 rounded-full border border-neutral-400" aria-hidden />
                )}
                <span className="flex min-w-0 flex-col">
                  <span className="truncate">{project.name}</span>
                  {place && <span className="truncate text-[13px] text-neutral-500 dark:text-neutral-400">{place}</span>}
                </span>
                {project.readOnly && (
                  <span
                    title="Read-only on your company's plan. Your time can still go on it."
                    className="shrink-0 rounded-full bg-neutral-100 px-2 py-0.5 text-xs text-neutral-600 dark:bg-neutral-800 dark:text-neutral-300"
                  >
                    Read-only
                  </span>
                )}
              </Row>
              {project.id === projectId && chosenTasks.length > 0 && (
                <>
                  <li className="pl-9 pt-1 text-xs font-semibold text-neutral-500">Which task?</li>
                  {chosenTasks.map((task) => (
                    <Row key={task.id} indent chosen={task.id === taskId} onPick={pick(project.id, task.id)}>
                      <span className="flex min-w-0 flex-col">
                        <span className="truncate">{task.title}</span>
                        <span className="text-[13px] text-neutral-500 dark:text-neutral-400">{taskLine(task)}</span>
                      </span>
                    </Row>
                  ))}
                </>
              )}
            </Fragment>
          );
        })}
      </ul>
      {matching.length === 0 && <Caption>No project matches your search.</Caption>}
      {chosenTasks.length > 0 && (
        <Caption>Pick a task to count this time for it too; the project row alone counts it for the project.</Caption>
      )}
      <ErrorLine text={error} />
    </PageLayout>
  );
}
