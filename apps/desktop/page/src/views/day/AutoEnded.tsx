// The day that ended by itself: when and why, and the way back to work.
import { Clock, Info, Power } from "lucide-react";
import { bridge } from "../../bridge/bridge";
import { deviceWord } from "../../bridge/platform";
import { clockText, durationText, minutesOf } from "../../bridge/time";
import { ErrorLine, HeroBadge, InterruptLayout, LinkButton, PrimaryButton } from "../../frame";
import type { ViewProps } from "../../common";
import { perform, USER_ACTIONS } from "../actions";
import { autoEndedTexts } from "../texts";

export function AutoEnded(props: ViewProps) {
  const { status, error, run } = props;
  const ended = status.autoEnded;
  if (!ended) return null;
  const texts = autoEndedTexts(ended, clockText(ended.endedMs, status.timeZone), deviceWord(status.system));
  return (
    <InterruptLayout
      notice={
        error !== null ? (
          <ErrorLine text={error} />
        ) : (
          <p className="flex items-start gap-1.5 text-sm text-neutral-500 dark:text-neutral-400">
            <Info className="mt-0.5 size-4 shrink-0" aria-hidden />
            {texts.tip}
          </p>
        )
      }
      actions={
        <PrimaryButton autoFocusMark onClick={perform(USER_ACTIONS.startWork, props)}>
          {USER_ACTIONS.startWork.label}
        </PrimaryButton>
      }
      link={<LinkButton onClick={run(() => bridge.dismissAutoEnd())}>Not now</LinkButton>}
    >
      <div className="flex flex-col items-start gap-4">
        <HeroBadge icon={ended.cause === "inactive" ? Clock : Power} color="lemon" />
        <h1 className="font-heading text-2xl font-semibold">{texts.title}</h1>
        <p className="text-neutral-600 dark:text-neutral-300">{texts.text}</p>
        <p>
          Worked today <strong>{durationText(minutesOf(status.workedSeconds))}</strong>
        </p>
      </div>
    </InterruptLayout>
  );
}
