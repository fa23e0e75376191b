// A break: its counter or timer, and the way back.
import { BaseLayout, LinkButton, PrimaryButton } from "../../frame";
import { NoticeLine, noticeFor, type ViewProps } from "../../common";
import { ActionIcon, perform, USER_ACTIONS } from "../actions";
import { BreakPanel } from "./pieces";

export function OnBreak(props: ViewProps) {
  const { status, error, open } = props;
  const { backToWork, endWork } = USER_ACTIONS;
  return (
    <BaseLayout
      notice={<NoticeLine notice={noticeFor(status, error)} open={open} />}
      actions={
        <PrimaryButton autoFocusMark onClick={perform(backToWork, props)}>
          <ActionIcon action={backToWork} />
          {backToWork.label}
        </PrimaryButton>
      }
      link={<LinkButton onClick={perform(endWork, props)}>{endWork.label}</LinkButton>}
    >
      <div className="rounded-2xl border border-neutral-200 p-4 dark:border-neutral-800">
        <BreakPanel status={status} />
      </div>
    </BaseLayout>
  );
}
