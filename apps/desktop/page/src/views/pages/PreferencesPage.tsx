// The settings of the app: appearance, keys, login, updates, AI seats,
// crash reports, notifications and today's reminders.
import { useEffect, useRef, useState } from "react";
import { Bell, Bot, Bug, Clock, Download, Keyboard, LogIn, Monitor, Moon, Settings, Sun } from "lucide-react";
import { bridge } from "../../bridge/bridge";
import { errorText } from "../../bridge/errors";
import { hotKeyModifiers, systemText } from "../../bridge/platform";
import type { HotKeyReach, Status } from "../../bridge/records";
import { useThemeChoice, type ThemeChoice } from "../../bridge/theme";
import { clockText } from "../../bridge/time";
import { Caption, ErrorLine, PageLayout, PrimaryButton, SectionCard, arrowTarget } from "../../frame";
import type { ViewProps } from "../../shell/viewProps";
import { SEAT_ANSWERS, type SeatAnswer } from "../texts";
import { aiToolName } from "./aiTools";
import { Switch } from "./Switch";
import { Pill } from "./Tile";

const seatAnswerName = (answer: SeatAnswer | null) => SEAT_ANSWERS.find((a) => a.answer === answer)?.label ?? "Not said yet";

const SHORTCUTS: readonly [string, string][] = [
  ["S", "Start Work / End Work"],
  ["B", "Take a Break / Back to Work"],
  ["M", "Start Meeting"],
  ["W", "Show or hide this window"],
];

// Said under the shortcuts' switch where the keys aren't simply heard in
// any app: Wayland desktops give a program the keys pressed in others only
// through their own shortcuts, or not at all.
const HOT_KEY_REACH: Readonly<Record<HotKeyReach, string>> = {
  everywhere: "",
  desktop: "Your desktop asks you to allow these keys the first time, and its keyboard settings can change them.",
  xWindows:
    "On this Wayland session your desktop passes these keys to Quorvane only while an X11 app's window is in front, so in most apps they do nothing.",
  none: "On this Wayland desktop, keys pressed in other apps never reach Quorvane, so the shortcuts can't work. They work on desktops that offer global shortcuts, like KDE Plasma, or when you log in to an X11 session.",
};

const THEMES: readonly { value: ThemeChoice; label: string; icon: typeof Sun }[] = [
  { value: "system", label: "System", icon: Monitor },
  { value: "light", label: "Light", icon: Sun },
  { value: "dark", label: "Dark", icon: Moon },
];

/** The notifications footnote: a role other than "employee" also decides others' requests. */
export function notificationText(role: string | undefined, system: string): string {
  const deciding = (role ?? "employee") !== "employee" ? ", leave and breaks to decide, and projects over budget" : "";
  return (
    `Tasks given to you, mentions and comments, your leave, your timesheet and decisions about your time${deciding}` +
    ": a system notification says so during your work hours (even before Start Work) and while you work, never one the website already showed you. After a weekend, the 3 newest show, and one more says how many wait on the website." +
    systemText(system, "notificationClick")
  );
}

function Keys({ keys }: { keys: string }) {
  return <kbd className="rounded-md border border-neutral-300 px-1.5 py-0.5 font-sans text-xs dark:border-neutral-700">{keys}</kbd>;
}

function LoginCard({ system }: { system: string }) {
  // undefined: still asking; null: no answer to be had, so no card.
  const [state, setState] = useState<boolean | null | undefined>(undefined);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    bridge.startup().then(
      (on) => alive.current && setState(on === true),
      () => alive.current && setState(null),
    );
    return () => {
      alive.current = false;
    };
  }, []);
  if (state === null) return null;
  const toggle = () => {
    setBusy(true);
    setError(null);
    bridge.setStartup(!state).then(
      (on) => {
        if (!alive.current) return;
        setState(on === true);
        setBusy(false);
      },
      (failure) => {
        if (!alive.current) return;
        setError(errorText(failure));
        setBusy(false);
      },
    );
  };
  return (
    <SectionCard title={systemText(system, "loginTitle")} icon={LogIn}>
      <Switch
        label={systemText(system, "loginSwitch")}
        on={state === true}
        disabled={state === undefined || busy}
        onToggle={toggle}
      />
      <ErrorLine text={error} />
      <Caption>
        So you never forget Start Work. Nothing is recorded until you press it. You can also change this in{" "}
        {systemText(system, "loginElsewhere")}; Quorvane never turns it back on by itself.
      </Caption>
    </SectionCard>
  );
}

function SeatsCard({ seats }: { seats: Status["aiSeats"] }) {
  const [openTool, setOpenTool] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  const answer = (toolId: string, value: SeatAnswer) => {
    if (saving) return;
    setError(null);
    setSaving(true);
    bridge.answerAiSeat(toolId, value).then(
      () => {
        if (!alive.current) return;
        setSaving(false);
        setOpenTool(null);
      },
      (failure) => {
        if (!alive.current) return;
        setSaving(false);
        setError(errorText(failure));
      },
    );
  };
  return (
    <SectionCard title="AI agents you use" icon={Bot}>
      <ul className="flex flex-col gap-2">
        {seats.map((seat) => (
          <li key={seat.toolId} className="flex flex-col gap-1">
            <div className="flex items-center justify-between gap-2 text-sm">
              <span className="font-medium">{aiToolName(seat.toolId)}</span>
              <span className="ml-auto text-neutral-500">{seatAnswerName(seat.answer)}</span>
              <button
                type="button"
                className="text-sm font-medium hover:underline"
                onClick={() => setOpenTool(openTool === seat.toolId ? null : seat.toolId)}
              >
                {openTool === seat.toolId ? "Cancel" : "Change"}
              </button>
            </div>
            {openTool === seat.toolId && (
              <div role="group" aria-label="Who pays" className="flex flex-wrap gap-2">
                {SEAT_ANSWERS.map((a) => (
                  <Pill key={a.answer} pressed={seat.answer === a.answer} disabled={saving} onClick={() => answer(seat.toolId, a.answer)}>
                    {a.label}
                  </Pill>
                ))}
              </div>
            )}
          </li>
        ))}
      </ul>
      <ErrorLine text={error} />
      <Caption>
        Who pays for each, so your company knows which paid seats are used. Your tokens stay yours: your company sees only how well
        each paid seat fits.
      </Caption>
    </SectionCard>
  );
}

function RemindersCard({ schedule, zone, system }: { schedule: Status["schedule"]; zone: string; system: string }) {
  const rows: [string, number][] = [];
  if (schedule?.reminders) {
    rows.push(["Start Work", schedule.startMs]);
    if (schedule.lunchMs !== null) rows.push(["Lunch", schedule.lunchMs]);
    rows.push(["End of the day", schedule.endMs]);
  }
  const last =
    "A break or meeting you give a length says when it's over (a break also 2 minutes before). Your answers are kept, even when the app restarts.";
  return (
    <SectionCard title="Reminders" icon={Clock}>
      {rows.length > 0 ? (
        <dl className="grid grid-cols-[1fr_auto] gap-y-1 text-sm">
          {rows.map(([name, ms]) => (
            <div key={name} className="contents">
              <dt>{name}</dt>
              <dd className="tabular-nums">{clockText(ms, zone)}</dd>
            </div>
          ))}
        </dl>
      ) : (
        <p className="text-sm">
          {schedule
            ? "Your company has turned the work-day reminders off."
            : "Today is a day off for you (a weekend, a holiday or leave): no work-day reminders today."}
        </p>
      )}
      <Caption>
        {rows.length > 0 &&
          `Today's times, set by your company (on half a day of leave, the half you work). The window comes forward then without taking your keyboard; if you're busy in another app, ${systemText(system, "attention")}. `}
        {last}
      </Caption>
    </SectionCard>
  );
}

export function PreferencesPage({ status, run, error, open, close }: ViewProps) {
  const { choice, setChoice } = useThemeChoice();
  const noteKeyLocked = status.noteKeyTypes && !status.noteKey;
  return (
    <PageLayout title="Preferences" icon={Settings} color="lime" onBack={close}>
      <SectionCard title="Appearance" icon={Sun}>
        <div
          role="radiogroup"
          aria-label="Appearance"
          className="grid grid-cols-3 gap-2"
          onKeyDown={(event) => {
            // The arrows choose the next or the previous look, as in any radio group.
            const radios = [...event.currentTarget.querySelectorAll<HTMLElement>('[role="radio"]')];
            const next = arrowTarget(radios, document.activeElement, event.key, "both");
            if (!next) return;
            event.preventDefault();
            next.focus();
            next.click();
          }}
        >
          {THEMES.map(({ value, label, icon: Icon }) => (
            <button
              key={value}
              type="button"
              role="radio"
              aria-checked={choice === value}
              tabIndex={choice === value ? 0 : -1}
              onClick={() => setChoice(value)}
              className={`flex items-center justify-center gap-1.5 rounded-xl border py-2 text-sm ${
                choice === value ? "border-neutral-900 dark:border-white" : "border-neutral-200 dark:border-neutral-800"
              }`}
            >
              <Icon className="size-4" aria-hidden />
              {label}
            </button>
          ))}
        </div>
      </SectionCard>

      <SectionCard title="Keyboard shortcuts" icon={Keyboard}>
        <Switch
          label="Use keyboard shortcuts in any app"
          on={status.shortcuts}
          onToggle={run(() => bridge.setShortcuts(!status.shortcuts))}
        />
        {HOT_KEY_REACH[status.hotKeys] && <Caption attention={status.hotKeys !== "desktop"}>{HOT_KEY_REACH[status.hotKeys]}</Caption>}
        <ul className="my-2 flex flex-col gap-1 text-sm">
          {SHORTCUTS.map(([key, text]) => (
            <li key={key} className="flex items-center gap-2">
              <Keys keys={`${hotKeyModifiers} ${key}`} />
              {text}
            </li>
          ))}
        </ul>
        <div className="flex items-start gap-2">
          <Keys keys={`${hotKeyModifiers} N`} />
          <div className="flex-1">
            <Switch
              label="A quick note"
              on={status.noteKey}
              disabled={noteKeyLocked}
              onToggle={run(() => bridge.setNoteKey(!status.noteKey))}
            />
            {status.noteKeyTypes && <Caption>Your keyboard types a letter with it, so it stays off.</Caption>}
          </div>
        </div>
        <Caption>Only these keys are noticed; nothing else you type is ever read.</Caption>
        <ErrorLine text={error} />
      </SectionCard>

      <LoginCard system={status.system} />

      <SectionCard title="Updates" icon={Download}>
        <p className="text-sm">Quorvane {status.version}</p>
        {status.update && !status.update.installing && <Caption>Version {status.update.version} is ready</Caption>}
        <PrimaryButton outline className="mt-2 h-9" onClick={() => open("updates")}>
          Check for updates
        </PrimaryButton>
      </SectionCard>

      {status.aiSeats.length > 0 && <SeatsCard seats={status.aiSeats} />}

      <SectionCard title="Crash reports" icon={Bug}>
        <Switch label="Send crash reports" on={status.crashReports} onToggle={run(() => bridge.setCrashReports(!status.crashReports))} />
        <Caption>
          When Quorvane breaks, a report goes to our error-reporting service so it can be fixed: what went wrong, the line of code, the
          app's version and your {systemText(status.system, "crashSystem")} version. Never your name, your work, apps, websites or anything you type.
        </Caption>
      </SectionCard>

      <SectionCard title="Notifications" icon={Bell}>
        <Switch label="Show notifications" on={status.taskToasts} onToggle={run(() => bridge.setTaskToasts(!status.taskToasts))} />
        <Caption>{notificationText(status.account?.user.role, status.system)}</Caption>
      </SectionCard>

      <RemindersCard schedule={status.schedule} zone={status.timeZone} system={status.system} />
    </PageLayout>
  );
}
