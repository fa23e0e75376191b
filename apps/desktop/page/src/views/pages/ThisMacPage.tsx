// The three system permissions: which are allowed, which are needed.
import { Laptop } from "lucide-react";
import { bridge } from "../../bridge/bridge";
import { systemText } from "../../bridge/platform";
import type { Permissions } from "../../bridge/records";
import { Caption, ErrorLine, PageLayout, PrimaryButton } from "../../frame";
import type { ViewProps } from "../../shell/viewProps";

const ROWS: readonly { kind: keyof Permissions; name: string; line: string }[] = [
  { kind: "inputMonitoring", name: "Input Monitoring", line: "Tells your typing from a program's. Never which key." },
  { kind: "accessibility", name: "Accessibility", line: "The website name in your browser's address bar. Never what's on the page." },
  { kind: "screenRecording", name: "Screen Recording", line: "Only for screenshots, if your company turns them on. Chats and passwords are hidden." },
];

export function ThisMacPage({ status, run, error, close }: ViewProps) {
  const granted = status.permissions;
  const needed: Record<keyof Permissions, boolean> = {
    inputMonitoring: status.unusualChecks,
    accessibility: true,
    screenRecording: status.screenshotsPerHour > 0,
  };
  const after = systemText(status.system, "permissionsAfter");
  return (
    <PageLayout title={systemText(status.system, "permissionsTitle")} icon={Laptop} color="sky" onBack={close}>
      <p className="text-sm">{systemText(status.system, "permissionsIntro")}</p>
      <ul className="flex flex-col gap-3">
        {ROWS.map(({ kind, name, line }) => {
          const allowed = granted?.[kind] === true;
          const badge = allowed ? "Allowed" : needed[kind] ? "Off" : "Not needed";
          return (
            <li key={kind} className="flex flex-col gap-1 rounded-2xl border border-neutral-200 p-3 dark:border-neutral-800">
              <div className="flex items-center justify-between gap-2">
                <span className="font-medium">{name}</span>
                <span
                  className={`rounded-full px-2 py-0.5 text-xs ${badge === "Off" ? "bg-attention/10 text-attention" : "bg-neutral-100 text-neutral-600 dark:bg-neutral-800 dark:text-neutral-300"}`}
                >
                  {badge}
                </span>
              </div>
              <Caption>{line}</Caption>
              {!allowed && needed[kind] && (
                <PrimaryButton outline className="mt-1 h-9" onClick={run(() => bridge.askPermission(kind))}>
                  {systemText(status.system, "permissionsButton")}
                </PrimaryButton>
              )}
            </li>
          );
        })}
      </ul>
      {after && <Caption>{after}</Caption>}
      <ErrorLine text={error} />
    </PageLayout>
  );
}
