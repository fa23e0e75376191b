// Signing out of this computer, after the time still waiting is sent.
import { LogOut } from "lucide-react";
import { useState } from "react";
import { bridge } from "../../bridge/bridge";
import { deviceWord } from "../../bridge/platform";
import { HeroBadge, HeroLayout, LinkButton, PrimaryButton } from "../../frame";
import type { ViewProps } from "../../common";
import { Spinner } from "../controls";

export function SignOut({ status, error, run, close }: ViewProps) {
  const [busy, setBusy] = useState(false);
  const signOut = run(() => {
    setBusy(true);
    return bridge.signOut().finally(() => setBusy(false));
  }, close);
  return (
    <HeroLayout
      hero={<HeroBadge icon={LogOut} color="lime" />}
      title={`Sign out of this ${deviceWord(status.system)}?`}
      line="You'll need your password to sign in again."
      error={error}
      actions={
        <PrimaryButton autoFocusMark autoFocus disabled={busy} onClick={signOut}>
          {busy ? (
            <>
              <Spinner />
              Sending your time first…
            </>
          ) : (
            "Sign out"
          )}
        </PrimaryButton>
      }
      link={<LinkButton onClick={close}>Cancel</LinkButton>}
    />
  );
}
