// Draws a notice: a line, or a button where the notice leads somewhere.
import { useEffect, useState, type ReactNode } from "react";
import {
  AlertCircle,
  ArrowUpRight,
  Check,
  CirclePause,
  CloudOff,
  CreditCard,
  Info,
  Sparkles,
  TriangleAlert,
  Users,
  type LucideIcon,
} from "lucide-react";
import { bridge } from "../bridge/bridge";
import type { Notice } from "./notice";

// The "Try now" button rests this long after a press.
const TRY_AGAIN_MS = 4000;

const tone = {
  muted: "text-neutral-500 dark:text-neutral-400",
  attention: "text-attention",
  primary: "text-neutral-900 dark:text-neutral-100",
  destructive: "text-destructive",
};

const buttonTone = {
  attention:
    "border border-attention/40 bg-attention/10 text-attention hover:bg-attention/15",
  primary:
    "border border-neutral-200 bg-neutral-50 text-neutral-900 hover:bg-neutral-100 dark:border-neutral-800 dark:bg-neutral-900 dark:text-neutral-100 dark:hover:bg-neutral-800",
};

function Line({ icon: Icon, look, children, alert = false }: { icon: LucideIcon; look: string; children: ReactNode; alert?: boolean }) {
  return (
    <p role={alert ? "alert" : "status"} className={`flex items-start gap-1.5 text-[13px] ${look}`}>
      <Icon className="mt-0.5 size-3.5 shrink-0" aria-hidden />
      <span>{children}</span>
    </p>
  );
}

function NoticeButton({
  icon: Icon,
  look,
  onClick,
  children,
}: {
  icon: LucideIcon;
  look: string;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button type="button" onClick={onClick} className={`flex w-full items-start gap-1.5 rounded-xl px-3 py-2 text-left text-[13px] ${look}`}>
      <Icon className="mt-0.5 size-3.5 shrink-0" aria-hidden />
      <span>{children}</span>
    </button>
  );
}

// Asks for a sync now and rests for a moment after a press; the day-done
// view's sync line uses it too.
export function TryNow() {
  const [resting, setResting] = useState(false);
  useEffect(() => {
    if (!resting) return;
    const timer = setTimeout(() => setResting(false), TRY_AGAIN_MS);
    return () => clearTimeout(timer);
  }, [resting]);
  return (
    <button
      type="button"
      disabled={resting}
      onClick={() => {
        setResting(true);
        void bridge.syncNow().catch(() => {});
      }}
      className="ml-1 shrink-0 font-medium text-neutral-700 underline-offset-2 hover:underline disabled:opacity-50 dark:text-neutral-200"
    >
      Try now
    </button>
  );
}

export function NoticeLine({ notice, open }: { notice: Notice | null; open: (page: string) => void }) {
  if (!notice) return null;
  switch (notice.kind) {
    case "error":
      return (
        <Line icon={AlertCircle} look={tone.destructive} alert>
          {notice.text}
        </Line>
      );
    case "offline":
      return (
        <p role="status" className={`flex items-start gap-1.5 text-[13px] ${tone.muted}`}>
          <CloudOff className="mt-0.5 size-3.5 shrink-0" aria-hidden />
          <span>
            {notice.text}
            <TryNow />
          </span>
        </p>
      );
    case "owner-plan":
      return (
        <NoticeButton
          icon={notice.page.endsWith("keep=1") ? Users : CreditCard}
          look={buttonTone.attention}
          onClick={() => void bridge.openDashboard(notice.page).catch(() => {})}
        >
          {notice.text} <strong className="font-semibold">{notice.action}</strong>
          <ArrowUpRight className="ml-0.5 inline size-3.5" aria-hidden />
        </NoticeButton>
      );
    case "plan":
      return (
        <Line icon={Users} look={tone.attention}>
          {notice.text}
        </Line>
      );
    case "paused":
      return (
        <Line icon={CirclePause} look={tone.attention}>
          {notice.text}
        </Line>
      );
    case "back":
      return (
        <Line icon={Check} look={tone.primary}>
          {notice.text}
        </Line>
      );
    case "refused":
    case "offline-long":
      return (
        <Line icon={CloudOff} look={tone.attention}>
          {notice.text}
        </Line>
      );
    case "permission":
      return (
        <NoticeButton icon={TriangleAlert} look={buttonTone.attention} onClick={() => open("this-mac")}>
          {notice.text}
        </NoticeButton>
      );
    case "project-gone":
      return notice.required ? (
        <NoticeButton icon={TriangleAlert} look={buttonTone.attention} onClick={() => open("working-on")}>
          {notice.text}
        </NoticeButton>
      ) : (
        <Line icon={Info} look={tone.muted}>
          {notice.text}
        </Line>
      );
    case "updated":
      return (
        <NoticeButton icon={Sparkles} look={buttonTone.primary} onClick={() => open("whats-new")}>
          {notice.text}
        </NoticeButton>
      );
  }
}

