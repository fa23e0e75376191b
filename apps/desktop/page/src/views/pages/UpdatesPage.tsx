// The installed version, checking for a newer one, its download and install.
import { useEffect, useRef, useState } from "react";
import { Download, LoaderCircle } from "lucide-react";
import { bridge } from "../../bridge/bridge";
import { errorText } from "../../bridge/errors";
import type { Status } from "../../bridge/records";
import { clockText } from "../../bridge/time";
import { Caption, ErrorLine, MoreLink, PageLayout, PrimaryButton, SectionCard } from "../../frame";
import type { ViewProps } from "../../common/viewProps";

export type CheckState =
  | { kind: "none" }
  | { kind: "checking" }
  | { kind: "found"; version: string }
  | { kind: "failed"; message: string }
  | { kind: "off"; message: string }
  | { kind: "newest"; atMs: number };

/** The code of a check's error when this copy can't update itself; the message says why. */
const UPDATES_OFF_CODE = "UPDATES_OFF";

/** What a check's failure means for the card. */
function failedCheck(failure: unknown): CheckState {
  const off = failure !== null && typeof failure === "object" && (failure as { code?: unknown }).code === UPDATES_OFF_CODE;
  return { kind: off ? "off" : "failed", message: errorText(failure) };
}

const INSTALLS = "Quorvane closes for a few seconds to install it, then opens again by itself.";
const AFTER_WORK = "It installs after End Work, so your work is never interrupted.";
const WHEN_READY =
  "When it's ready, press Restart and update, or let it install by itself after End Work or when Quorvane next starts.";
const ON_ITS_OWN = "Quorvane updates itself when you aren't working: after End Work, or when it starts. Never during work.";

export interface LatestCard {
  headline: string;
  text: string | null;
  percent: number | null;
  spinner: boolean;
  button: "install" | "check" | null;
}

/** The "Latest version" card: the first rule that matches. */
export function latestCard(status: Pick<Status, "update" | "download" | "phase" | "version">, check: CheckState): LatestCard {
  const working = status.phase !== "not_working";
  const { update, download } = status;
  if (update?.installing) return { headline: `Installing version ${update.version}`, text: INSTALLS, percent: null, spinner: false, button: null };
  if (download?.failed && download.problem) {
    // A package that can never be used (it can't run here, or its signature doesn't hold): it is refused
    // for good, and the reason is all there is to say.
    return {
      headline: `Version ${download.version} can't be installed`,
      text: `${download.problem[0].toUpperCase()}${download.problem.slice(1)}. Quorvane leaves it and waits for the next version; your work isn't affected.`,
      percent: null,
      spinner: false,
      button: "check",
    };
  }
  if (download?.failed) {
    return {
      headline: "The download didn't finish",
      text: `Version ${download.version} couldn't be downloaded just now. Quorvane tries again by itself in a few minutes, or press Try again.`,
      percent: null,
      spinner: false,
      button: "check",
    };
  }
  if (download) {
    // Without a size from the server there is no percent to show.
    const percent =
      download.percent !== null && Number.isFinite(download.percent) ? Math.min(100, Math.max(0, Math.round(download.percent))) : null;
    return { headline: `Downloading version ${download.version}`, text: working ? AFTER_WORK : WHEN_READY, percent, spinner: true, button: null };
  }
  if (update) {
    return {
      headline: `Version ${update.version} is ready`,
      text: working ? AFTER_WORK : INSTALLS,
      percent: null,
      spinner: false,
      button: working ? null : "install",
    };
  }
  switch (check.kind) {
    case "checking":
      return { headline: "Checking for updates…", text: null, percent: null, spinner: true, button: null };
    case "found":
      return {
        headline: `Version ${check.version} is available`,
        text: `It downloads now. ${working ? AFTER_WORK : WHEN_READY}`,
        percent: null,
        spinner: true,
        button: null,
      };
    case "failed":
      return { headline: "Couldn't check for updates", text: check.message, percent: null, spinner: false, button: "check" };
    case "off":
      return { headline: "Updates are off", text: check.message, percent: null, spinner: false, button: null };
    case "newest":
      return {
        headline: "You're up to date",
        text: `Quorvane ${status.version} is the newest version.`,
        percent: null,
        spinner: false,
        button: "check",
      };
    case "none":
      return { headline: `Quorvane ${status.version}`, text: ON_ITS_OWN, percent: null, spinner: false, button: "check" };
  }
}

export function UpdatesPage({ status, error, open, close }: ViewProps) {
  const [check, setCheck] = useState<CheckState>({ kind: "none" });
  const [installError, setInstallError] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const checkNow = () => {
    setInstallError(null);
    setCheck({ kind: "checking" });
    bridge.checkForUpdates().then(
      (version) => alive.current && setCheck(version ? { kind: "found", version } : { kind: "newest", atMs: Date.now() }),
      (failure) => alive.current && setCheck(failedCheck(failure)),
    );
  };

  // Once per opening, unless a package is already on its way.
  const first = useRef(true);
  useEffect(() => {
    if (!first.current) return;
    first.current = false;
    if (status.update === null && status.download === null) checkNow();
  }, []);

  const card = latestCard(status, check);
  // A package refused for good isn't tried again: the button only checks for a newer one.
  const failedLook = check.kind === "failed" || (status.download?.failed === true && !status.download.problem);
  const whatsNew = status.whatsNew && status.account && !status.account.needsConsent ? status.whatsNew : null;

  return (
    <PageLayout title="Updates" icon={Download} color="sky" onBack={close}>
      <SectionCard title="Quorvane on this computer">
        <p className="text-sm">
          Version <strong>{status.version}</strong>
        </p>
      </SectionCard>
      <SectionCard title="Latest version">
        <div className="flex flex-col gap-2">
          <p className="flex items-center gap-2 font-medium">
            {card.spinner && <LoaderCircle className="size-4 animate-spin motion-reduce:animate-none" aria-hidden />}
            {card.headline}
          </p>
          {card.text && <p className="text-sm text-neutral-600 dark:text-neutral-300">{card.text}</p>}
          {card.percent !== null && (
            <>
              <div
                role="progressbar"
                aria-label="Download"
                aria-valuemin={0}
                aria-valuemax={100}
                aria-valuenow={card.percent}
                className="h-2 overflow-hidden rounded-full bg-neutral-200 dark:bg-neutral-800"
              >
                <div
                  className="h-full bg-sky transition-[width] duration-300 motion-reduce:transition-none"
                  style={{ width: `${card.percent}%` }}
                />
              </div>
              <Caption>{card.percent}% downloaded</Caption>
            </>
          )}
          {check.kind === "newest" && !status.update && !status.download && (
            <Caption>Checked at {clockText(check.atMs, status.timeZone)}.</Caption>
          )}
          <ErrorLine text={installError ?? error} />
          {card.button === "install" && (
            <PrimaryButton
              onClick={() => {
                setInstallError(null);
                bridge.updateNow().catch((failure) => alive.current && setInstallError(errorText(failure)));
              }}
            >
              Restart and update
            </PrimaryButton>
          )}
          {card.button === "check" && (
            <PrimaryButton outline disabled={check.kind === "checking"} onClick={checkNow}>
              {failedLook ? "Try again" : "Check again"}
            </PrimaryButton>
          )}
        </div>
      </SectionCard>
      {whatsNew && <MoreLink onClick={() => open("whats-new")}>What's new in {whatsNew.version}</MoreLink>}
      {check.kind !== "off" && <Caption>{ON_ITS_OWN} Each update is signed, and Quorvane checks it before installing.</Caption>}
    </PageLayout>
  );
}
