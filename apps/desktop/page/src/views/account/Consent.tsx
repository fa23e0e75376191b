// The privacy notice the account must agree to before the day views show.
// While work is open it stays recorded, and the way out is End Work.
import { ShieldCheck, Square } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { bridge } from "../../bridge/bridge";
import { errorText } from "../../bridge/errors";
import { Checkbox, ErrorLine, LinkButton, PageLayout, StatusBar, WindowFrame } from "../../frame";
import type { ViewProps } from "../../common";
import { SubmitButton } from "../controls";
import { FullNotice, NoticeSummary } from "./NoticeBody";
import { NOTICE_TITLE, NOTICE_VERSION } from "./privacyNotice";

export function Consent({ status, error: appError }: ViewProps) {
  const [agreed, setAgreed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [policyError, setPolicyError] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  const workOpen = status.phase !== "not_working";

  const fail = (set: (text: string) => void) => (failure: unknown) => {
    if (alive.current) set(errorText(failure));
  };
  const agree = () => {
    if (!agreed || busy) return;
    setError(null);
    setBusy(true);
    bridge
      .acceptPrivacyNotice(NOTICE_VERSION)
      .catch(fail(setError))
      .finally(() => alive.current && setBusy(false));
  };
  const leave = () => {
    setError(null);
    (workOpen ? bridge.endWork() : bridge.signOut()).catch(fail(setError));
  };
  const policy = () => {
    setPolicyError(null);
    bridge.openDashboard("privacy-policy").catch(fail(setPolicyError));
  };

  const footer = (
    <form
      className="flex flex-col gap-2 border-t border-neutral-200 pt-3 dark:border-neutral-800"
      onSubmit={(event) => {
        event.preventDefault();
        agree();
      }}
    >
      <Checkbox label="I have read this notice and I agree to it." checked={agreed} onChange={setAgreed} />
      <ErrorLine text={error ?? appError} />
      <SubmitButton busy={busy} disabled={!agreed} autoFocusMark>
        Agree and continue
      </SubmitButton>
      <p className="flex flex-wrap items-center justify-center gap-1 text-sm text-neutral-500 dark:text-neutral-400">
        Don't agree? Talk to the owner first.
        {workOpen ? (
          <LinkButton onClick={leave}>
            <Square className="size-3.5" aria-hidden />
            End Work
          </LinkButton>
        ) : (
          <LinkButton onClick={leave}>Sign out</LinkButton>
        )}
      </p>
    </form>
  );

  return (
    <WindowFrame top={workOpen ? <StatusBar status={status} /> : null} footer={footer}>
      <PageLayout title={NOTICE_TITLE} icon={ShieldCheck} color="lime">
        <p className="text-sm text-neutral-600 dark:text-neutral-300">
          {workOpen
            ? "It has changed. Please read it and agree: your work is still being recorded meanwhile."
            : "Please read this before you start."}
        </p>
        <NoticeSummary />
        <FullNotice>
          <div className="flex flex-col items-start gap-1">
            <LinkButton website onClick={policy}>
              Read the full privacy policy
            </LinkButton>
            <ErrorLine text={policyError} />
          </div>
        </FullNotice>
      </PageLayout>
    </WindowFrame>
  );
}
