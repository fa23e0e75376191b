// The day so far: when it started, its timeline, the figures, the star,
// the projects and the requests.
import type { ReactNode } from "react";
import { Check, Sun } from "lucide-react";
import { bridge } from "../../bridge/bridge";
import { clockText, durationText, minutesOf } from "../../bridge/time";
import { STAR_PIECES, StarDrawing, TodayTimeline, piecesOf } from "../../day";
import { relevantStar } from "../daydone/dayDone";
import { BRAND_PATCH, ColorDot, ErrorLine, LinkButton, PageLayout, SectionCard, projectLabel } from "../../frame";
import type { Status, Today } from "../../bridge/records";
import type { ViewProps } from "../../common/viewProps";
import { freeMinutes } from "./BreakPage";
import { addedText, listedRequests, meetingsText, PROJECT_ROWS, projectRows, requestWord, tokenText } from "./today";

function Tile({ title, value, line, swatch }: { title: string; value: string; line?: string; swatch: string }) {
  return (
    <div className="flex flex-col gap-0.5 rounded-2xl border border-neutral-200 p-3 dark:border-neutral-800">
      <span className="flex items-center gap-1.5 text-xs text-neutral-500">
        <span className={`size-2 rounded-sm ${swatch}`} aria-hidden />
        {title}
      </span>
      <span className="font-semibold tabular-nums">{value}</span>
      {line && <span className="text-xs text-neutral-500">{line}</span>}
    </div>
  );
}

/** What every section of the page reads. */
interface SectionProps {
  status: Status;
  today: Today;
  clock: (ms: number) => string;
}

export function TodayPage({ status, today, run, error, close }: ViewProps) {
  const zone = status.timeZone;
  const clock = (ms: number) => clockText(ms, zone);
  const website = (
    <>
      <LinkButton website onClick={run(() => bridge.openDashboard("my-day"))}>
        Your whole day on the website
      </LinkButton>
      <ErrorLine text={error} />
    </>
  );
  const frame = (body: ReactNode) => (
    <PageLayout title="Today" icon={Sun} color="sky" onBack={close}>
      {body}
      {website}
    </PageLayout>
  );
  const working = status.phase !== "not_working";
  if (today?.unreadable) {
    return frame(<p className="text-sm">Today's records couldn't be read on this PC just now. Your time is still recorded; your whole day is on the website.</p>);
  }
  if (!today) return frame(<p className="text-sm">Loading today…</p>);
  if (today.stretches.length === 0) {
    return frame(
      <p className="text-sm">
        {working && status.sessionStartedMs !== null
          ? `You started at ${clock(status.sessionStartedMs)}. Your first minute shows here in a moment.`
          : "Nothing recorded yet today. Press Start Work to begin."}
      </p>,
    );
  }
  const sections = { status, today, clock };
  return frame(
    <>
      <DaySpan {...sections} />
      <Figures {...sections} />
      <Highlights {...sections} />
      <AgentsCard {...sections} run={run} />
      <StarCard status={status} run={run} />
      <ProjectsCard status={status} today={today} />
      <RequestsCard status={status} clock={clock} />
    </>,
  );
}

/** When the day started (and, once over, ended), over its timeline. */
function DaySpan({ status, today, clock }: SectionProps) {
  const working = status.phase !== "not_working";
  const stretches = today.stretches;
  const first = stretches[0].fromMs;
  const last = stretches[stretches.length - 1].toMs ?? first;
  return (
    <SectionCard title={working ? "Started at" : "Your day"}>
      <p className="mb-3 text-sm">
        {working ? (
          <strong>{clock(status.sessionStartedMs ?? first)}</strong>
        ) : (
          <>
            <strong>{clock(first)}</strong> to <strong>{clock(last)}</strong>
          </>
        )}
      </p>
      <TodayTimeline status={status} today={today} />
    </SectionCard>
  );
}

/** Worked, breaks and inactive time, then what was added and where the time went. */
function Figures({ status, today }: Omit<SectionProps, "clock">) {
  const free = freeMinutes(status.freeBreakLeftMs);
  const added = addedText(today);
  return (
    <>
      <div className="grid grid-cols-3 gap-2">
        <Tile title="Worked" value={durationText(minutesOf(today.workedSeconds))} swatch="bg-worked" />
        <Tile
          title="Breaks"
          value={durationText(today.onBreak)}
          line={free > 0 ? `${durationText(free)} free left` : "free break time used"}
          swatch="bg-break"
        />
        <Tile title="Inactive" value={durationText(today.idle + today.inactive)} swatch="bg-away" />
      </div>
      {added && <p className="text-xs text-neutral-500">{added}</p>}
      <p className="flex flex-wrap gap-x-4 text-xs text-neutral-500">
        <span>In apps {durationText(today.appMinutes)}</span>
        <span>On websites {durationText(today.siteMinutes)}</span>
        {(status.screenshotsPerHour > 0 || today.screenshots > 0) && (
          <span
            title={
              status.screenshotsPerHour > 0
                ? `About ${status.screenshotsPerHour} an hour, at random times while you work. You can see them on the website.`
                : "Your company has turned screenshots off. You can see the ones taken today on the website."
            }
          >
            Screenshots {today.screenshots}
          </span>
        )}
      </p>
    </>
  );
}

function Highlights({ status, today, clock }: SectionProps) {
  const focusMinutes = today.focus ? Math.round((today.focus.toMs - today.focus.fromMs) / 60_000) : null;
  const top = today.picked.find((p) => p.projectId !== null);
  const topProject = top ? status.projects.find((p) => p.id === top.projectId) : undefined;
  return (
    <SectionCard title="Highlights">
      <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-sm">
        <dt className="text-neutral-500">Longest focus</dt>
        <dd>{today.focus && focusMinutes !== null ? `${durationText(focusMinutes)} · from ${clock(today.focus.fromMs)}` : "–"}</dd>
        <dt className="text-neutral-500">Meetings</dt>
        <dd>{meetingsText(today.meetings, today.meeting)}</dd>
        {top && topProject && (
          <>
            <dt className="text-neutral-500">Top project</dt>
            <dd>
              {projectLabel(status.projects, topProject)} · {durationText(top.minutes)}
            </dd>
          </>
        )}
      </dl>
    </SectionCard>
  );
}

/** The AI agents' minutes and tokens; nothing on a day without them. */
function AgentsCard({ today, clock, run }: SectionProps & Pick<ViewProps, "run">) {
  const tokenTotal = today.tokens.reduce((sum, t) => sum + t.tokens, 0);
  const agents = today.agentWork > 0 || today.agentBeside > 0 || today.agentWaited > 0 || tokenTotal > 0;
  if (!agents) return null;
  return (
    <SectionCard title="Your AI agents today">
      <div className="grid grid-cols-3 gap-2 text-sm">
        {(
          [
            ["Added to your time", today.agentWork, "while you paused"],
            ["Beside you", today.agentBeside, "you worked too"],
            ["Waited for you", today.agentWaited, "not counted"],
          ] as const
        ).map(([name, minutes, line]) => (
          <div key={name} className="flex flex-col">
            <span className="text-xs text-neutral-500">{name}</span>
            <span className="font-semibold">{durationText(minutes)}</span>
            <span className="text-xs text-neutral-500">{line}</span>
          </div>
        ))}
      </div>
      {tokenTotal > 0 && <Tokens tokens={today.tokens} total={tokenTotal} />}
      {today.agentRemote > 0 && today.firstRemoteMs !== null && (
        <p className="mt-2 text-xs">
          {durationText(today.agentRemote)} asked from your phone, at {clock(today.firstRemoteMs)}
        </p>
      )}
      <LinkButton website className="mt-2" onClick={run(() => bridge.openDashboard("ai"))}>
        Their value and models on the website
      </LinkButton>
    </SectionCard>
  );
}

function Tokens({ tokens, total }: { tokens: Today["tokens"]; total: number }) {
  return (
    <div className="mt-3 flex flex-col gap-1 text-sm">
      <span>
        Tokens <strong>{tokenText(total)}</strong>
      </span>
      <div
        role="img"
        aria-label={tokens.map((t) => `${t.name} ${Math.round((t.tokens / total) * 100)}%`).join(", ")}
        className="flex h-1.5 overflow-hidden rounded-full bg-neutral-200 dark:bg-neutral-800"
      >
        {tokens.map((t, i) => (
          <span key={i} className={`h-full bg-worked ${i === 0 ? "" : "opacity-35"}`} style={{ width: `${(t.tokens / total) * 100}%` }} />
        ))}
      </div>
      <ul className="text-xs text-neutral-500">
        {tokens.slice(0, 3).map((t, i) => (
          <li key={i}>
            {t.name} {tokenText(t.tokens)}
          </li>
        ))}
      </ul>
    </div>
  );
}

/** Today's star and its pieces; a star record of another shape leaves the card out. */
function StarCard({ status, run }: Pick<ViewProps, "status" | "run">) {
  const star = relevantStar(status);
  if (!star) return null;
  const earned = piecesOf(star.pieces);
  return (
    <SectionCard title={star.complete ? "Your star is complete" : `Your star: ${star.earned} of 5 pieces`}>
      <div className="flex items-start gap-3">
        <StarDrawing pieces={earned} size={64} />
        <div className="flex flex-col gap-2">
          <p className="text-sm">{star.line}</p>
          <ul aria-label="The pieces" className="flex flex-wrap gap-1">
            {STAR_PIECES.map((piece, i) => (
              <li
                key={piece.id}
                className={`flex items-center gap-1 rounded-full px-2 py-0.5 text-xs ${earned[i] ? BRAND_PATCH[piece.color] : "border border-dashed border-neutral-400"}`}
              >
                {earned[i] && <Check className="size-3" aria-hidden />}
                {piece.name}
                <span className="sr-only">{earned[i] ? ": earned" : ": not yet"}</span>
              </li>
            ))}
          </ul>
          <LinkButton website onClick={run(() => bridge.openDashboard("tolva"))}>
            See your stars
          </LinkButton>
        </div>
      </div>
    </SectionCard>
  );
}

/** Time per project, the longest bar full width. */
function ProjectsCard({ status, today }: Omit<SectionProps, "clock">) {
  const rows = status.projects.length > 0 ? projectRows(today.picked, status.projects) : [];
  if (rows.length === 0) return null;
  const widest = Math.max(1, ...rows.map((r) => r.minutes));
  return (
    <SectionCard title="Projects">
      <ul className="flex flex-col gap-2 text-sm">
        {rows.slice(0, PROJECT_ROWS).map((row, i) => (
          <li key={i} className="flex flex-col gap-1">
            <span className="flex items-center gap-2">
              <ColorDot color={row.project?.color ?? null} />
              <span className="truncate">{row.project ? projectLabel(status.projects, row.project) : "Automatic"}</span>
              <span className="ml-auto tabular-nums">{durationText(row.minutes)}</span>
            </span>
            <span className="h-1 rounded-full bg-worked" style={{ width: `${(Math.max(0, row.minutes) / widest) * 100}%` }} />
          </li>
        ))}
      </ul>
      {rows.length > PROJECT_ROWS && <p className="mt-2 text-xs text-neutral-500">and {rows.length - PROJECT_ROWS} more on your timesheet</p>}
    </SectionCard>
  );
}

function RequestsCard({ status, clock }: Omit<SectionProps, "today">) {
  const requests = listedRequests(status.requests, status.phase);
  if (requests.length === 0) return null;
  return (
    <SectionCard title="Requests">
      <ul className="flex flex-col gap-2 text-sm">
        {requests.map((r) => {
          const word = requestWord(r);
          const look =
            word === "Declined" ? "bg-destructive/10 text-destructive" : word === "Waiting" ? "bg-neutral-100 text-neutral-500 dark:bg-neutral-800" : "bg-neutral-900 text-white dark:bg-white dark:text-neutral-900";
          return (
            <li key={r.id} className="flex items-start justify-between gap-2">
              <span className="flex flex-col">
                <span>
                  {r.kind === "meeting" ? "Meeting" : "Extra break"}
                  {r.startedMs !== null && ` at ${clock(r.startedMs)}`}
                </span>
                {r.note && <span className="text-xs text-neutral-500">“{r.note}”</span>}
              </span>
              <span className={`rounded-full px-2 py-0.5 text-xs ${look}`}>{word}</span>
            </li>
          );
        })}
      </ul>
    </SectionCard>
  );
}
