// Starts a break from the free break time left today, takes an approved
// extra break, or asks for one once the free time is used up.
import { useState, type ReactNode } from "react";
import { Coffee } from "lucide-react";
import { bridge } from "../../bridge/bridge";
import { systemText } from "../../bridge/platform";
import type { RequestView } from "../../bridge/records";
import { clockText, durationText } from "../../bridge/time";
import { Caption, ErrorLine, PageLayout, PrimaryButton, TextField } from "../../frame";
import type { ViewProps } from "../../common/viewProps";
import { approverOf, approverWords, NOTE_LIMIT, type Approver } from "../approver";
import { BREAK_HINT_TIMES, readBreakHintCount, writeBreakHintCount } from "./breakHint";
import { useOneAtATime } from "./oneAtATime";
import { Tile } from "./Tile";

/** Whole minutes of free break time; anything unreadable counts as none. */
export function freeMinutes(freeBreakLeftMs: number): number {
  return Number.isFinite(freeBreakLeftMs) && freeBreakLeftMs > 0 ? Math.floor(freeBreakLeftMs / 60_000) : 0;
}

export function approvedBreak(requests: readonly RequestView[]): RequestView | undefined {
  return requests.find((r) => r.kind === "extra_break" && r.status === "approved" && !r.used);
}

const quoted = (note: string) => `“${note}”`;

function ApprovedTile({
  request,
  approver,
  onTake,
  disabled,
}: {
  request: RequestView;
  approver: Approver;
  onTake: () => void;
  disabled: boolean;
}) {
  const line = request.note
    ? quoted(request.note)
    : approver === "self"
      ? "Approved"
      : `${approverWords(approver, true)} approved it`;
  return <Tile wide highlight autoFocus title="Approved break" line={line} onClick={onTake} disabled={disabled} />;
}

function lockHint(system: string): string {
  return `${systemText(system, "lockAndGo")} When you unlock it, the app asks if you're back.`;
}

export function BreakPage({ status, run, error, close, setTyping }: ViewProps) {
  const [hintCount] = useState(() => readBreakHintCount());
  const [reason, setReason] = useState("");
  const { send, sending } = useOneAtATime(run);
  const free = freeMinutes(status.freeBreakLeftMs);
  const approver = approverOf(status.account);
  const approved = approvedBreak(status.requests);
  const approvedTile = approved && (
    <ApprovedTile
      request={approved}
      approver={approver}
      onTake={send(() => bridge.takeApprovedBreak(approved.id), close)}
      disabled={sending}
    />
  );
  const page = { status, error, close, send, sending, approver, approved, approvedTile };
  return (
    <PageLayout title="Take a Break" icon={Coffee} color="bubblegum" onBack={close}>
      {free > 0 ? (
        <FreeBreak {...page} free={free} hintCount={hintCount} />
      ) : (
        <AskForBreak {...page} reason={reason} setReason={setReason} setTyping={setTyping} />
      )}
    </PageLayout>
  );
}

interface BreakProps extends Pick<ViewProps, "status" | "error" | "close"> {
  send: ReturnType<typeof useOneAtATime>["send"];
  sending: boolean;
  approver: Approver;
  approved: RequestView | undefined;
  approvedTile: ReactNode;
}

/** Free time left: a tile for each length of break it holds. */
function FreeBreak({ status, error, close, send, sending, approved, approvedTile, free, hintCount }: BreakProps & { free: number; hintCount: number }) {
  const afterBreak = () => {
    if (hintCount < BREAK_HINT_TIMES) writeBreakHintCount(hintCount + 1);
    close();
  };
  const short = [15, 30].filter((m) => m < free);
  return (
    <>
      <p>{durationText(free)} of free break time left today.</p>
      <div className="grid grid-cols-2 gap-2">
        {approvedTile}
        {short.map((minutes, i) => (
          <Tile
            key={minutes}
            autoFocus={!approved && i === 0}
            title={`${minutes} min`}
            line={`until ${clockText(status.nowMs + minutes * 60_000, status.timeZone)}`}
            disabled={sending}
            onClick={send(() => bridge.takeBreak(minutes, false), afterBreak)}
          />
        ))}
        <Tile
          autoFocus={!approved && free <= 15}
          title="Lunch"
          line={durationText(free)}
          disabled={sending}
          onClick={send(() => bridge.takeBreak(free, true), afterBreak)}
        />
        <Tile
          title="No limit"
          line="until you're back"
          disabled={sending}
          onClick={send(() => bridge.takeBreak(null, false), afterBreak)}
        />
      </div>
      <ErrorLine text={error} />
      {hintCount < BREAK_HINT_TIMES && <Caption>{lockHint(status.system)}</Caption>}
    </>
  );
}

interface AskProps extends BreakProps, Pick<ViewProps, "setTyping"> {
  reason: string;
  setReason: (reason: string) => void;
}

/** The free time used up: ask for a break with a reason, or take an urgent one (the owner takes one at once). */
function AskForBreak({ status, error, close, send, sending, approver, approved, approvedTile, reason, setReason, setTyping }: AskProps) {
  const self = approver === "self";
  const pending = self
    ? undefined
    : status.requests.find((r) => r.kind === "extra_break" && r.source === "asked" && r.status === "pending");
  const submit = self
    ? send(() => bridge.urgentBreak(reason), close)
    : send(() => bridge.askForBreak(reason), close);
  return (
    <>
      <p>Your free break time is used up today.</p>
      {pending && !self && (
        <Caption>
          {pending.note
            ? `Waiting for ${approverWords(approver)}: ${quoted(pending.note)}.`
            : `Waiting for ${approverWords(approver)}.`}
        </Caption>
      )}
      {approvedTile && <div className="grid grid-cols-2 gap-2">{approvedTile}</div>}
      <div className="flex flex-col gap-2">
        <TextField
          label={self ? "What is it for?" : `Reason for ${approverWords(approver)}`}
          value={reason}
          maxLength={NOTE_LIMIT}
          placeholder="For example: bank visit, 30 minutes"
          autoFocus={!approved}
          onKeyDown={(event) => {
            if (event.key === "Enter" && !event.nativeEvent.isComposing) submit();
          }}
          onChange={(text) => {
            const kept = text.slice(0, NOTE_LIMIT);
            setReason(kept);
            setTyping(kept.trim() !== "");
          }}
        />
        <PrimaryButton disabled={sending} onClick={submit}>
          {self ? "Take a break" : "Ask for a break"}
        </PrimaryButton>
        {!self && (
          <PrimaryButton outline disabled={sending} onClick={send(() => bridge.urgentBreak(reason), close)}>
            Take an urgent break
          </PrimaryButton>
        )}
      </div>
      <ErrorLine text={error} />
      <Caption>
        {self
          ? "It starts now. As the owner, your breaks are approved at once."
          : `${approverWords(approver, true)} answers on the website, and this window tells you. An urgent break starts now and is reviewed later.`}
      </Caption>
    </>
  );
}
