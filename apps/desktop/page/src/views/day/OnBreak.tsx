// A break: its counter or timer, and the way back.
import { Play } from "lucide-react";
import { bridge } from "../../bridge/bridge";
import { BaseLayout, LinkButton, PrimaryButton } from "../../frame";
import { NoticeLine, noticeFor, type ViewProps } from "../../common";
import { BreakPanel } from "./pieces";

export function OnBreak({ status, error, open, run }: ViewProps) {
  return (
    <BaseLayout
      notice={<NoticeLine notice={noticeFor(status, error)} open={open} />}
      actions={
        <PrimaryButton autoFocusMark onClick={run(() => bridge.backToWork())}>
          <Play className="size-4" aria-hidden />
          Back to Work
        </PrimaryButton>
      }
      link={<LinkButton onClick={run(() => bridge.endWork())}>End Work</LinkButton>}
    >
      <div className="rounded-2xl border border-neutral-200 p-4 dark:border-neutral-800">
        <BreakPanel status={status} />
      </div>
    </BaseLayout>
  );
}
