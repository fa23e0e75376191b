// The close hint, the update in progress and the answer to a break request.
import { Check, LoaderCircle, PanelBottom, PanelTop, X } from "lucide-react";
import { bridge } from "../../bridge/bridge";
import { deviceWord, systemText } from "../../bridge/platform";
import { HeroBadge, HeroLayout, LinkButton, PrimaryButton } from "../../frame";
import type { ViewProps } from "../../common";
import { ActionIcon, USER_ACTIONS } from "../actions";

export function CloseHint({ status, error, run }: ViewProps) {
  if (status.closeHint === "ask") {
    return (
      <HeroLayout
        hero={<HeroBadge icon={PanelBottom} color="sky" />}
        title="Quorvane is still running"
        line={systemText(status.system, "closeHintAsk")}
        error={error}
        actions={
          <PrimaryButton autoFocusMark onClick={run(() => bridge.keepByClock(true))}>
            Keep it by the clock
          </PrimaryButton>
        }
        link={<LinkButton onClick={run(() => bridge.keepByClock(false))}>No thanks</LinkButton>}
      />
    );
  }
  return (
    <HeroLayout
      hero={<HeroBadge icon={status.system === "macos" ? PanelTop : PanelBottom} color="sky" />}
      title="Quorvane is still running"
      line={systemText(status.system, "closeHintFind")}
      error={error}
      actions={
        <PrimaryButton autoFocusMark onClick={run(() => bridge.hideWindow())}>
          Got it
        </PrimaryButton>
      }
    />
  );
}

export function Updating({ status, error }: ViewProps) {
  return (
    <HeroLayout
      hero={<HeroBadge icon={LoaderCircle} color="lemon" spin />}
      title="Updating Quorvane"
      line={`It opens again in a few seconds. Please don't shut down the ${deviceWord(status.system)} until then.`}
      error={error}
    />
  );
}

export function Answered({ status, error, run }: ViewProps) {
  const request = status.answered;
  if (!request) return null;
  const line = request.note ? `“${request.note}”` : undefined;
  if (request.status === "approved") {
    return (
      <HeroLayout
        hero={<HeroBadge icon={Check} color="coral" />}
        title="Your break is approved"
        line={line}
        error={error}
        actions={
          <PrimaryButton autoFocusMark onClick={run(() => bridge.takeApprovedBreak(request.id))}>
            <ActionIcon action={USER_ACTIONS.takeBreak} />
            {USER_ACTIONS.takeBreak.label}
          </PrimaryButton>
        }
        link={<LinkButton onClick={run(() => bridge.dismissAnswer())}>Later</LinkButton>}
      />
    );
  }
  return (
    <HeroLayout
      hero={<HeroBadge icon={X} color="coral" />}
      title="Your break request was declined"
      line={line}
      error={error}
      actions={
        <PrimaryButton autoFocusMark onClick={run(() => bridge.dismissAnswer())}>
          OK
        </PrimaryButton>
      }
    />
  );
}
