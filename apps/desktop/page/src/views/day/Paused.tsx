// Why time stopped counting. The reason is taken when the page opens and
// kept while it is open, even when a newer status changes it.
import { ArrowUpRight, Pause } from "lucide-react";
import { useState } from "react";
import { bridge } from "../../bridge/bridge";
import { clockText } from "../../bridge/time";
import { ErrorLine, PageLayout, PrimaryButton, SectionCard } from "../../frame";
import type { ViewProps } from "../../common";
import { reasonTexts } from "../texts";

export function Paused({ status, error, run, close }: ViewProps) {
  const [opened] = useState(() => ({ reason: reasonTexts(status.unusual), sinceMs: status.unusualSinceMs }));
  const { reason, sinceMs } = opened;
  return (
    <PageLayout title="Why it didn't count" icon={Pause} color="sky" onBack={close}>
      {reason === null ? (
        <SectionCard title="No input for over 30 seconds">
          <p className="text-sm">
            Those seconds don't count as work. The clock goes on as soon as you use the keyboard, mouse or touch.
          </p>
        </SectionCard>
      ) : (
        <SectionCard title={sinceMs === null ? reason.label : `${reason.label}, since ${clockText(sinceMs, status.timeZone)}`}>
          <p className="text-sm">{reason.explanation}</p>
        </SectionCard>
      )}
      <SectionCard title="What counts">
        <p className="text-sm">
          Your own keys, clicks, scrolls and touches, and your hand moving the pointer. As soon as you use them, the clock goes on.
        </p>
      </SectionCard>
      {reason !== null && (
        <SectionCard title="It was really you?">
          <p className="mb-3 text-sm">
            Say so on your day: pick this time and write what you were doing. Your manager decides. Until then it shows as
            inactive, and nothing else happens.
          </p>
          <div className="flex flex-col gap-2">
            <PrimaryButton outline onClick={run(() => bridge.openDashboard("my-day"))}>
              Open my day
              <ArrowUpRight className="size-4" aria-hidden />
            </PrimaryButton>
            <ErrorLine text={error} />
          </div>
        </SectionCard>
      )}
    </PageLayout>
  );
}
