// The day before work starts, and the same content as the start-work reminder.
import { ChevronRight, TriangleAlert } from "lucide-react";
import { useId } from "react";
import { bridge } from "../../bridge/bridge";
import { clockText } from "../../bridge/time";
import type { Status } from "../../bridge/records";
import { AUTO_FOCUS_ATTRIBUTE, BaseLayout, ColorDot, ErrorLine, Highlight, InterruptLayout, LinkButton, Logo, PrimaryButton, projectLabel } from "../../frame";
import { NoticeLine, noticeFor, type ViewProps } from "../../common";
import { actionWaits, ActionIcon, perform, USER_ACTIONS } from "../actions";
import { firstName, greeting, projectToChoose } from "../texts";

function Greeting({ status }: { status: Status }) {
  const name = firstName(status.account);
  return (
    <div className="flex flex-col items-start gap-4">
      <Logo size={48} />
      <h1 className="font-heading text-3xl font-semibold">
        {greeting(status.nowMs, status.timeZone)}
        {name !== null && (
          <>
            , <Highlight color="lime">{name}</Highlight>
          </>
        )}
      </h1>
      {status.schedule && (
        <p className="text-neutral-600 dark:text-neutral-300">
          Your work day: {clockText(status.schedule.startMs, status.timeZone)} to {clockText(status.schedule.endMs, status.timeZone)}
        </p>
      )}
    </div>
  );
}

/** The wide "Working on" button, or "Choose a project" while one is still to choose. */
function ProjectButton({ status, open, id }: { status: Status; open: (page: string) => void; id: string }) {
  if (status.projects.length === 0) return null;
  const base = "flex h-11 w-full items-center gap-2 rounded-xl border px-3 text-sm";
  if (projectToChoose(status)) {
    // Start Work waits for the project: this is where Enter can act.
    return (
      <button
        type="button"
        id={id}
        {...{ [AUTO_FOCUS_ATTRIBUTE]: "" }}
        onClick={() => open("working-on")}
        className={`${base} border-attention text-attention`}
      >
        <TriangleAlert className="size-4" aria-hidden />
        <span className="flex-1 text-left">Choose a project</span>
        <ChevronRight className="size-4" aria-hidden />
      </button>
    );
  }
  const last = status.projects.find((p) => p.id === status.lastProject) ?? null;
  return (
    <button type="button" id={id} onClick={() => open("working-on")} className={`${base} border-neutral-300 dark:border-neutral-700`}>
      <span className="text-neutral-500 dark:text-neutral-400">Working on</span>
      <span className="ml-auto flex min-w-0 items-center gap-2">
        {last && <ColorDot color={last.color} />}
        <span className="truncate">{last ? projectLabel(status.projects, last) : "Automatic"}</span>
      </span>
      <ChevronRight className="size-4 shrink-0" aria-hidden />
    </button>
  );
}

function StartActions({ status, open, onStart }: { status: Status; open: (page: string) => void; onStart: () => void }) {
  const projectId = useId();
  const blocked = actionWaits(USER_ACTIONS.startWork, status);
  return (
    <>
      <ProjectButton status={status} open={open} id={projectId} />
      <PrimaryButton
        autoFocusMark
        disabled={blocked}
        aria-describedby={blocked && status.projects.length > 0 ? projectId : undefined}
        onClick={onStart}
      >
        <ActionIcon action={USER_ACTIONS.startWork} />
        {USER_ACTIONS.startWork.label}
      </PrimaryButton>
    </>
  );
}

export function NotStarted(props: ViewProps) {
  const { status, error, open } = props;
  return (
    <BaseLayout
      notice={<NoticeLine notice={noticeFor(status, error)} open={open} />}
      actions={<StartActions status={status} open={open} onStart={perform(USER_ACTIONS.startWork, props)} />}
    >
      <Greeting status={status} />
    </BaseLayout>
  );
}

/** The start-work reminder: the same day start, answering the prompt instead of starting. */
export function StartWorkReminder({ status, run, error, open }: ViewProps) {
  return (
    <InterruptLayout
      actions={
        <>
          <ErrorLine text={error} />
          <StartActions status={status} open={open} onStart={run(() => bridge.answerPrompt("start_work", "start"))} />
        </>
      }
      link={<LinkButton onClick={run(() => bridge.answerPrompt("start_work", "later"))}>In 15 min</LinkButton>}
    >
      <Greeting status={status} />
    </InterruptLayout>
  );
}
