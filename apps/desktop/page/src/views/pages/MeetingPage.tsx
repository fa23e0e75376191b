// Starts a meeting away from the computer, with a description and an end.
import { useState } from "react";
import { Users } from "lucide-react";
import { bridge } from "../../bridge/bridge";
import { deviceWord } from "../../bridge/platform";
import { durationText } from "../../bridge/time";
import { Caption, ErrorLine, PageLayout, PrimaryButton, TextField } from "../../frame";
import type { ViewProps } from "../../common/viewProps";
import { approverOf, approverWords, NOTE_LIMIT } from "../approver";
import { useOneAtATime } from "./oneAtATime";
import { Pill } from "./Tile";

export const MEETING_ENDS: readonly { label: string; minutes: number | null }[] = [
  { label: "30 min", minutes: 30 },
  { label: "1 hour", minutes: 60 },
  { label: "I'll end it", minutes: null },
];

export function meetingFootnote(approver: ReturnType<typeof approverOf>, autoMinutes: number): string {
  if (approver === "self") return "Your meetings count as work: as the owner, they're approved at once.";
  if (autoMinutes > 0) {
    return `Up to ${durationText(autoMinutes)} of meetings a day count as work without approval; more waits for ${approverWords(approver)}.`;
  }
  return `It counts as work once ${approverWords(approver)} approves it.`;
}

export function MeetingPage({ status, run, error, close, setTyping }: ViewProps) {
  const [note, setNote] = useState("");
  const [minutes, setMinutes] = useState<number | null>(60);
  const notes = status.meetingNotes;
  const { send, sending } = useOneAtATime(run);
  const submit = send(() => bridge.startMeeting(note, minutes), close);
  return (
    <PageLayout title="Start Meeting" icon={Users} color="coral" onBack={close}>
      <p className="text-neutral-600 dark:text-neutral-300">
        For a meeting away from this {deviceWord(status.system)}. Calls on this {deviceWord(status.system)} count by themselves.
      </p>
      <div role="group" aria-label="What is it?" className="flex flex-col gap-2">
        <h2 className="text-sm font-semibold">What is it?</h2>
        {notes.length > 0 && (
          <div className="flex flex-wrap gap-2">
            {notes.map((text, i) => (
              <Pill
                key={`${i}:${text}`}
                pressed={note === text}
                autoFocus={i === 0}
                onClick={() => {
                  setNote(text.slice(0, NOTE_LIMIT));
                  setTyping(false);
                }}
              >
                {text}
              </Pill>
            ))}
          </div>
        )}
        <TextField
          label="Description"
          className="[&>label]:sr-only"
          value={note}
          maxLength={NOTE_LIMIT}
          placeholder={notes.length > 0 ? "Or type a new one" : "For example: client visit in cabin 2"}
          autoFocus={notes.length === 0}
          onKeyDown={(event) => {
            if (event.key === "Enter" && !event.nativeEvent.isComposing) submit();
          }}
          onChange={(text) => {
            const kept = text.slice(0, NOTE_LIMIT);
            setNote(kept);
            setTyping(kept.trim() !== "");
          }}
        />
      </div>
      <div role="group" aria-label="Ends" className="flex flex-col gap-2">
        <h2 className="text-sm font-semibold">Ends</h2>
        <div className="flex flex-wrap gap-2">
          {MEETING_ENDS.map((end) => (
            <Pill key={end.label} pressed={minutes === end.minutes} onClick={() => setMinutes(end.minutes)}>
              {end.label}
            </Pill>
          ))}
        </div>
      </div>
      <PrimaryButton disabled={sending} onClick={submit}>
        Start Meeting
      </PrimaryButton>
      <ErrorLine text={error} />
      <Caption>{meetingFootnote(approverOf(status.account), status.meetingAutoMinutes)}</Caption>
    </PageLayout>
  );
}
