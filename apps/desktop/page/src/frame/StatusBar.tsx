// The status bar under the title bar: the state pill, the screenshot badge
// and the project chip.
import { memo, useLayoutEffect, useRef } from "react";
import { Camera, ChevronDown, TriangleAlert } from "lucide-react";
import type { Project, ProjectColor, Status } from "../bridge/records";
import { deviceWord } from "../bridge/platform";
import { animationSteps, timelineNow } from "../common/animation";
import { PROJECT_DOT } from "./colors";

const squash = (text: string) => text.trim().toLowerCase();

/** A project's space and client joined by " · ", or null when it has neither. */
export function projectPlace(project: Pick<Project, "space" | "client">): string | null {
  // A record from an older program may lack a key altogether.
  const parts = [project.space, project.client].filter((p): p is string => typeof p === "string" && p.trim() !== "");
  return parts.length > 0 ? parts.join(" · ") : null;
}

/** The project's name, with its place when another project of the list has the same name. */
export function projectLabel(projects: readonly Project[], project: Project): string {
  const place = projectPlace(project);
  if (place === null) return project.name;
  const clash = projects.some((p) => p.id !== project.id && squash(p.name) === squash(project.name));
  return clash ? `${project.name} · ${place}` : project.name;
}

/** A small dot in the project colour, or a hollow circle for none. */
export function ColorDot({ color, className = "" }: { color: ProjectColor | null; className?: string }) {
  const fill = color ? PROJECT_DOT[color] : "border-[1.5px] border-neutral-400";
  return <span className={`inline-block size-2.5 shrink-0 rounded-full ${fill} ${className}`} aria-hidden />;
}

/** The state pill's text. */
export function stateText(status: Pick<Status, "phase" | "extraBreak" | "breakIsLunch">): string {
  switch (status.phase) {
    case "not_working":
      return "Not working";
    case "working":
      return "Working";
    case "in_meeting":
      return "In a meeting";
    case "on_break":
      return status.extraBreak ? "Extra break" : status.breakIsLunch ? "Lunch" : "On a break";
  }
}

/** The chip's label, with its accessible name and tooltip. */
export function chipTexts(status: Pick<Status, "projects" | "currentProject" | "currentTask">): {
  label: string;
  name: string;
  tooltip: string;
} {
  const project = status.currentProject;
  const task = status.currentTask;
  const projectText = project ? projectLabel(status.projects, project) : null;
  const label = task ? `${projectText ?? "Project"} · #${task.number} ${task.title}` : (projectText ?? "Automatic");
  const place = project ? projectPlace(project) : null;
  const tooltip = place !== null && label === project?.name ? `${label} · ${place}` : label;
  return { label, name: `Working on: ${label}. Change`, tooltip };
}

// The halo steps on the page's grid of animation steps (common/animation.ts).
function Dot({ look, breathing }: { look: string; breathing: boolean }) {
  const ref = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const animation = ref.current?.getAnimations?.()[0];
    const now = timelineNow();
    if (!animation || now === null) return;
    return animationSteps.startHalo(animation, now);
  }, [breathing]);
  // The halo is a disc of its own under the dot (styles.css).
  return (
    <span className="relative flex size-2 shrink-0" aria-hidden>
      {breathing && <span ref={ref} className="absolute -inset-[5px] rounded-full bg-live/55 opacity-0 animate-qv-breathe" />}
      <span className={`relative size-2 rounded-full ${look}`} />
    </span>
  );
}

function Pill({ status }: { status: Status }) {
  const live = status.phase === "working" || status.phase === "in_meeting";
  const look = live
    ? "bg-live/15 text-live"
    : "bg-neutral-100 text-neutral-600 dark:bg-neutral-900 dark:text-neutral-300";
  const dot =
    status.phase === "not_working" ? "border-[1.5px] border-current" : status.phase === "on_break" ? "bg-break" : "bg-live";
  return (
    <span className={`inline-flex shrink-0 items-center gap-1.5 rounded-full px-2.5 py-1 text-[13px] font-medium transition-colors duration-[350ms] ${look}`}>
      <Dot look={dot} breathing={live} />
      {stateText(status)}
    </span>
  );
}

interface StatusBarProps {
  status: Status;
  onProject?: () => void;
}

// What the bar shows of a status. Statuses come every few seconds with the
// time moved on and little else: the bar is drawn again only when one of
// these changed.
const SHOWN: readonly (keyof Status)[] = [
  "phase",
  "extraBreak",
  "breakIsLunch",
  "screenshotsPerHour",
  "screenshotSkips",
  "system",
  "projects",
  "projectRequired",
  "currentProject",
  "currentTask",
];

const same = (a: unknown, b: unknown) => a === b || JSON.stringify(a) === JSON.stringify(b);

export function sameBar(before: StatusBarProps, after: StatusBarProps): boolean {
  return before.onProject === after.onProject && SHOWN.every((key) => same(before.status[key], after.status[key]));
}

export const StatusBar = memo(function StatusBar({ status, onProject }: StatusBarProps) {
  const screenshotsOn = status.phase === "working" && status.screenshotsPerHour > 0;
  // Screenshots that stopped coming say why instead; a status from an older
  // program has no skips.
  const stopped = screenshotsOn ? (status.screenshotSkips?.stopped ?? null) : null;
  const screenshots = stopped
    ? `${stopped}.`
    : screenshotsOn
      ? `Screenshots are on: about ${status.screenshotsPerHour} an hour, at random times while you work at the ${deviceWord(status.system)}. Chats and password managers are hidden.`
      : null;
  const chipShown =
    onProject !== undefined &&
    (status.phase === "working" || status.phase === "in_meeting") &&
    status.projects.length > 0;
  return (
    <div role="status" className="relative flex h-11 shrink-0 items-center gap-2 px-6">
      <Pill status={status} />
      {status.phase === "not_working" && (
        <span className="min-w-0 truncate text-[13px] text-neutral-500 dark:text-neutral-400">Nothing is recorded</span>
      )}
      {screenshots && (
        <span className="group flex shrink-0">
          <span
            role="img"
            aria-label={screenshots}
            className={`flex size-7 items-center justify-center rounded-full bg-neutral-100 dark:bg-neutral-900 ${stopped ? "text-attention" : "text-neutral-600 dark:text-neutral-300"}`}
          >
            {stopped ? <TriangleAlert className="size-3.5" aria-hidden /> : <Camera className="size-3.5" aria-hidden />}
          </span>
          {/* The page's own tooltip rather than the system's, which is as
              wide as its text and may reach past the window: this one hangs
              from the bar and wraps within the window's width. */}
          <span
            data-tooltip
            aria-hidden
            className="pointer-events-none invisible absolute top-full left-3 z-20 w-max max-w-[calc(100%-1.5rem)] rounded-lg bg-neutral-800 px-2.5 py-1.5 text-xs leading-snug text-white opacity-0 shadow-lg transition-opacity group-hover:visible group-hover:opacity-100 group-hover:delay-300 dark:bg-neutral-200 dark:text-neutral-900"
          >
            {screenshots}
          </span>
        </span>
      )}
      {chipShown && <ProjectChip status={status} onProject={onProject} />}
    </div>
  );
}, sameBar);

function ProjectChip({ status, onProject }: { status: Status; onProject: () => void }) {
  const chip =
    "ml-auto flex h-8 min-w-0 max-w-[184px] items-center gap-1.5 rounded-full border px-2.5 text-[13px] hover:bg-neutral-100 dark:hover:bg-neutral-900";
  if (status.projectRequired && !status.currentProject) {
    return (
      <button type="button" onClick={onProject} className={`${chip} border-attention text-attention`}>
        <TriangleAlert className="size-3.5 shrink-0" aria-hidden />
        <span className="truncate">Choose a project</span>
        <ChevronDown className="size-3.5 shrink-0" aria-hidden />
      </button>
    );
  }
  const { label, name, tooltip } = chipTexts(status);
  return (
    <button
      type="button"
      onClick={onProject}
      aria-label={name}
      title={tooltip}
      className={`${chip} border-neutral-200 dark:border-neutral-800`}
    >
      <ColorDot color={status.currentProject?.color ?? null} />
      <span className="truncate">{label}</span>
      <ChevronDown className="size-3.5 shrink-0 text-neutral-500" aria-hidden />
    </button>
  );
}
