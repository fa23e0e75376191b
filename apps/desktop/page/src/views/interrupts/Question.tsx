// The away question: was the time away a break? "No, I was working" turns
// the same view into the note step, which is a page, not an interrupt.
import { MessageCircle } from "lucide-react";
import { useState, type FormEvent, type KeyboardEvent } from "react";
import { bridge } from "../../bridge/bridge";
import { deviceWord } from "../../bridge/platform";
import { clockText } from "../../bridge/time";
import { ActionGrid, Caption, ErrorLine, FooterBlock, HeroLayout, LinkButton, PageLayout, PrimaryButton } from "../../frame";
import type { ViewProps } from "../../common";
import { approverOf, breakReviewLine, meetingApprovalLine } from "../texts";
import { MinutesCounter } from "../day/pieces";
import { SubmitButton } from "../controls";

export const NOTE_LIMIT = 300;

// A question that replaces another (a later time away) starts afresh: a note
// typed for the earlier one must not answer it.
export function Question(props: ViewProps) {
  const question = props.status.question;
  if (!question) return null;
  return <AwayQuestion key={`${question.fromMs}-${question.toMs}`} {...props} />;
}

function AwayQuestion({ status, error, run }: ViewProps) {
  const [step, setStep] = useState<"question" | "note">("question");
  const [note, setNote] = useState("");
  const question = status.question;
  if (!question) return null;
  const approver = approverOf(status.account);

  if (step === "note") {
    const back = () => setStep("question");
    const submit = (event: FormEvent) => {
      event.preventDefault();
      run(() => bridge.answerQuestion("not_break", note))();
    };
    const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
      if (event.key !== "Escape") return;
      // The question comes back; the window stays.
      event.preventDefault();
      event.stopPropagation();
      event.nativeEvent.stopImmediatePropagation();
      back();
    };
    return (
      <PageLayout title="What were you doing?" icon={MessageCircle} color="coral" onBack={back}>
        <p className="text-sm text-neutral-600 dark:text-neutral-300">{meetingApprovalLine(status.meetingAutoMinutes, approver)}</p>
        <form onSubmit={submit} className="flex flex-1 flex-col gap-2">
          <label htmlFor="away-note" className="sr-only">
            What were you doing?
          </label>
          <input
            id="away-note"
            autoFocus
            autoComplete="off"
            maxLength={NOTE_LIMIT}
            placeholder="For example: meeting in the cabin"
            value={note}
            onKeyDown={onKeyDown}
            onChange={(e) => {
              setNote(e.target.value.slice(0, NOTE_LIMIT));
            }}
            className="h-11 w-full rounded-xl border border-neutral-300 bg-white px-3 text-[15px] outline-none placeholder:text-neutral-400 focus:border-neutral-500 dark:border-neutral-700 dark:bg-neutral-900"
          />
          <FooterBlock>
            <SubmitButton autoFocusMark>Send</SubmitButton>
            <ErrorLine text={error} />
          </FooterBlock>
        </form>
      </PageLayout>
    );
  }

  const minutes = Math.round((question.toMs - question.fromMs) / 60_000);
  const from = clockText(question.fromMs, status.timeZone);
  const to = clockText(question.toMs, status.timeZone);
  return (
    <HeroLayout
      hero={
        <div className="flex flex-col items-start gap-1">
          <MinutesCounter minutes={minutes} label={`away from the ${deviceWord(status.system)}`} />
          <Caption>{`away from the ${deviceWord(status.system)}, ${from} – ${to}`}</Caption>
        </div>
      }
      title="Were you on a break?"
      line={status.freeBreakLeftMs <= 0 ? (breakReviewLine(approver) ?? undefined) : undefined}
      error={error}
      actions={
        <ActionGrid>
          <PrimaryButton autoFocusMark onClick={run(() => bridge.answerQuestion("break", ""))}>
            Yes, a break
          </PrimaryButton>
          <PrimaryButton outline onClick={() => setStep("note")}>
            No, I was working
          </PrimaryButton>
        </ActionGrid>
      }
      link={<LinkButton onClick={run(() => bridge.answerQuestion("dismiss", ""))}>Leave it as inactive time</LinkButton>}
    />
  );
}
