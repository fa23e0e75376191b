// Who pays for an AI tool: three answers and "ask me later". A press marks
// its answer pending, and every button waits until the call ends.
import { Sparkles } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { bridge } from "../../bridge/bridge";
import { ActionGrid, HeroBadge, HeroLayout, LinkButton, PrimaryButton } from "../../frame";
import type { ViewProps } from "../../common";
import { Spinner } from "../controls";
import { SEAT_ANSWERS, toolName, type SeatAnswer } from "../texts";

const LATER = "later";

export function Seat({ status, error, run }: ViewProps) {
  const toolId = status.seatQuestion;
  const [pending, setPending] = useState<SeatAnswer | typeof LATER | null>(null);
  const busy = useRef(false);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  if (toolId === null) return null;

  const press = (answer: SeatAnswer | null) => () => {
    if (busy.current) return;
    busy.current = true;
    setPending(answer ?? LATER);
    const done = () => {
      busy.current = false;
      if (alive.current) setPending(null);
    };
    run(
      () => bridge.answerAiSeat(toolId, answer).finally(done),
      () => {},
    )();
  };
  const [first, ...others] = SEAT_ANSWERS;
  const label = (answer: SeatAnswer | typeof LATER, text: string) => (
    <>
      {pending === answer && <Spinner />}
      {text}
    </>
  );
  return (
    <HeroLayout
      hero={<HeroBadge icon={Sparkles} color="coral" />}
      title={`Who pays for your ${toolName(toolId)}?`}
      line="So your company knows which seats are used. Asked once; change it any time in Preferences."
      error={error}
      actions={
        <>
          <PrimaryButton autoFocusMark disabled={pending !== null} onClick={press(first.answer)}>
            {label(first.answer, first.label)}
          </PrimaryButton>
          <ActionGrid pair>
            {others.map(({ answer, label: text }) => (
              <PrimaryButton key={answer} outline className="px-2!" disabled={pending !== null} onClick={press(answer)}>
                {label(answer, text)}
              </PrimaryButton>
            ))}
          </ActionGrid>
        </>
      }
      link={
        <LinkButton disabled={pending !== null} onClick={press(null)}>
          {pending === LATER && <Spinner />}
          Not sure, ask me later
        </LinkButton>
      }
    />
  );
}
