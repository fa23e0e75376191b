// Gives today's time without a project a project while the user still
// remembers it, and sends the week when every hour of it is sorted.
import { Fragment, useCallback, useEffect, useReducer, useRef } from "react";
import { Check, ListTodo, LoaderCircle } from "lucide-react";
import { bridge } from "../../bridge/bridge";
import { errorText } from "../../bridge/errors";
import { durationText } from "../../bridge/time";
import { Caption, ColorDot, LinkButton, PageLayout, PrimaryButton, SectionCard, projectPlace } from "../../frame";
import type { Project } from "../../bridge/records";
import type { ViewProps } from "../../common/viewProps";
import { approverOf, approverWords, type Approver } from "../approver";
import { initialSortToday, sortTodayReducer } from "./sortTodayModel";
import { readyToSend, weekName, websitePage, type LooseRow, type SortSheet, type SortWeek } from "./sortSheet";

const rowKey = (row: Pick<LooseRow, "kind" | "name">) => `${row.kind}:${row.name}`;
const smallButton = "rounded-full border border-neutral-300 px-2.5 py-0.5 text-xs hover:bg-neutral-100 disabled:opacity-50 dark:border-neutral-700 dark:hover:bg-neutral-900";

/**
 * Today's sheet from the program, fetched again on demand, and the page's
 * state around it. Each fetch has a number; only the newest one's answer is
 * taken, and none after the page closes.
 */
function useSortToday() {
  const [state, dispatch] = useReducer(sortTodayReducer, initialSortToday);
  const latest = useRef(0);
  useEffect(
    () => () => {
      latest.current = -1;
    },
    [],
  );

  const load = useCallback(() => {
    const call = ++latest.current;
    dispatch({ type: "loading" });
    bridge.timesheet().then(
      (value) => {
        if (call === latest.current) dispatch({ type: "loaded", value });
      },
      (failure) => {
        if (call === latest.current) dispatch({ type: "load-failed", text: errorText(failure) });
      },
    );
  }, []);
  useEffect(load, [load]);
  return { state, dispatch, load };
}

export function SortTodayPage({ status, run, error, close }: ViewProps) {
  const { state, dispatch, load } = useSortToday();
  const { sheet, loadError, loading, chooser, busy, done } = state;
  const toggleChooser = (row: string) => dispatch({ type: "choose", row });
  const calling = (call: () => Promise<unknown>) => () => {
    dispatch({ type: "busy", busy: true });
    return call().finally(() => dispatch({ type: "busy", busy: false }));
  };

  const weekApprover: Approver =
    status.account?.user.role === "owner" ? "self" : (sheet?.week?.approver ?? approverOf(status.account));

  const sort = (row: LooseRow, projectId: string | null) =>
    run(
      calling(() => bridge.sortToday(sheet!.date, { kind: row.kind, name: row.name }, projectId)),
      () => {
        dispatch({ type: "sorted" });
        load();
      },
    );

  const submit = (rejected: boolean) =>
    run(
      calling(() => bridge.submitWeek(sheet!.week!.week)),
      () => {
        dispatch({ type: "sent", approver: weekApprover, rejected });
        load();
      },
    );

  const w = sheet?.week ?? null;
  const weekShown = w !== null && w.approvalOn && (w.status === "open" || w.status === "rejected");

  return (
    <PageLayout title="Sort today" icon={ListTodo} color="tangerine" onBack={close}>
      <p className="text-sm">Time nothing gave a project, while you still remember it. Skip it any time: your Timesheet has it all.</p>
      {!sheet && !loadError && (
        <p className="flex items-center gap-2 text-sm">
          <LoaderCircle className="size-4 animate-spin motion-reduce:animate-none" aria-hidden /> Loading…
        </p>
      )}
      {loadError && (
        <div className="flex items-center gap-2 text-sm">
          <span>{sheet ? `The latest didn't load: ${loadError}` : loadError}</span>
          <button type="button" className={smallButton} disabled={loading} onClick={load}>
            {loading ? "Trying…" : "Try again"}
          </button>
        </div>
      )}
      {done && (
        <p role="status" className="flex items-center gap-1.5 text-sm">
          <Check className="size-4" aria-hidden /> {done}
        </p>
      )}
      {sheet && <LooseRows sheet={sheet} projects={status.projects} chooser={chooser} toggleChooser={toggleChooser} busy={busy} sort={sort} />}
      {sheet && w && weekShown && (
        <WeekCard week={w} date={sheet.date} approver={weekApprover} busy={busy} submit={submit} run={run} />
      )}
      {error !== null && <Caption attention>{error}</Caption>}
    </PageLayout>
  );
}

interface RowsProps {
  sheet: SortSheet;
  projects: readonly Project[];
  /** The row whose project list is open. */
  chooser: string | null;
  /** Opens a row's project list, or closes it when it is open. */
  toggleChooser: (key: string) => void;
  busy: boolean;
  sort: (row: LooseRow, projectId: string | null) => () => void;
}

/** Each row without a project: its suggestion, and a list of the projects to choose from. */
function LooseRows({ sheet, projects, chooser, toggleChooser, busy, sort }: RowsProps) {
  return (
    <SectionCard
      title={sheet.looseTotal > 0 ? `${durationText(sheet.looseTotal)} today has no project` : "Every hour of today is sorted"}
    >
      <ul className="flex flex-col gap-3 text-sm">
        {sheet.loose.map((row) => {
          const key = rowKey(row);
          const suggested = row.suggestion;
          return (
            <li key={key} className="flex flex-col gap-1">
              <span className="flex justify-between gap-2">
                <span className="truncate font-medium">{row.name}</span>
                <span className="tabular-nums">{durationText(row.minutes)}</span>
              </span>
              <span className="flex flex-wrap items-center gap-2">
                {suggested && (
                  <>
                    <span>
                      {suggested.projectId === null
                        ? "Keep without a project?"
                        : `${Object.hasOwn(sheet.projects, suggested.projectId) ? sheet.projects[suggested.projectId] : "That project"}?`}
                    </span>
                    <button type="button" className={smallButton} disabled={busy} onClick={sort(row, suggested.projectId)}>
                      Yes
                    </button>
                  </>
                )}
                <button
                  type="button"
                  className={smallButton}
                  aria-expanded={chooser === key}
                  onClick={() => toggleChooser(key)}
                >
                  {suggested ? "Something else…" : "Choose…"}
                </button>
              </span>
              {chooser === key && <ProjectChoices projects={projects} busy={busy} choose={(projectId) => sort(row, projectId)} />}
            </li>
          );
        })}
      </ul>
    </SectionCard>
  );
}

function ProjectChoices({ projects, busy, choose }: { projects: readonly Project[]; busy: boolean; choose: (projectId: string | null) => () => void }) {
  return (
    <ul className="flex flex-col rounded-xl border border-neutral-200 p-1 dark:border-neutral-800">
      {projects.map((p) => {
        const place = projectPlace(p);
        return (
          <Fragment key={p.id}>
            <li>
              <button
                type="button"
                disabled={busy}
                onClick={choose(p.id)}
                className="flex w-full items-center gap-2 rounded-lg px-2 py-1 text-left hover:bg-neutral-100 disabled:opacity-50 dark:hover:bg-neutral-900"
              >
                <ColorDot color={p.color} />
                <span className="truncate">{p.name}</span>
                {place && <span className="truncate text-xs text-neutral-500">{place}</span>}
                {p.readOnly && (
                  <span title="Read-only on your company's plan. Your time can still go on it." className="ml-auto rounded-full bg-neutral-100 px-2 text-xs dark:bg-neutral-800">
                    Read-only
                  </span>
                )}
              </button>
            </li>
          </Fragment>
        );
      })}
      <li>
        <button
          type="button"
          disabled={busy}
          onClick={choose(null)}
          className="w-full rounded-lg px-2 py-1 text-left hover:bg-neutral-100 disabled:opacity-50 dark:hover:bg-neutral-900"
        >
          Keep without a project
        </button>
      </li>
    </ul>
  );
}

interface WeekProps extends Pick<ViewProps, "run"> {
  week: SortWeek;
  date: string;
  approver: Approver;
  busy: boolean;
  submit: (rejected: boolean) => () => void;
}

/** The week to send once every hour of it is sorted, or what it still needs. */
function WeekCard({ week: w, date, approver, busy, submit, run }: WeekProps) {
  return (
    <SectionCard title={`${weekName(w, date)}: ${durationText(w.worked)}`}>
      {readyToSend(w) ? (
        <div className="flex flex-col gap-2">
          <p className="text-sm">
            Every hour is sorted.{" "}
            {approver === "self" ? "It's approved as you send it." : `${approverWords(approver, true)} approves it next.`}
          </p>
          <PrimaryButton disabled={busy} onClick={submit(w.status === "rejected")}>
            {w.status === "rejected" ? "Submit again" : "Submit week"}
          </PrimaryButton>
        </div>
      ) : (
        <p className="text-sm">
          {w.canSubmit
            ? `${durationText(w.unsorted)} of it has no project yet. Sort it on your Timesheet, or send it from there as it is.`
            : (w.notYet ?? "You can send it from the end of your last work day.")}
        </p>
      )}
      <LinkButton website className="mt-2" onClick={run(() => bridge.openDashboard(websitePage(w, date)))}>
        Open my timesheet
      </LinkButton>
    </SectionCard>
  );
}
