// The controls every screen is built from.
import { useEffect, useId, useRef, useState, type ButtonHTMLAttributes, type InputHTMLAttributes, type MouseEvent, type ReactNode } from "react";
import { AlertCircle, ArrowUpRight, ChevronRight, Eye, EyeOff, TriangleAlert } from "lucide-react";

/**
 * The attribute of a view's main control, which the app focuses when the
 * focus is nowhere in the view: the first marked one that is enabled.
 */
export const AUTO_FOCUS_ATTRIBUTE = "data-autofocus";

type ButtonProps = Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type">;

/**
 * The main button: filled, or outlined with `outline`. The second and later
 * clicks of a multi-click are dropped, so a double click sends one command.
 * `autoFocusMark` marks the screen's main button for the app's auto-focus.
 */
export function PrimaryButton({
  outline = false,
  autoFocusMark = false,
  className = "",
  onClick,
  children,
  ...rest
}: ButtonProps & { outline?: boolean; autoFocusMark?: boolean }) {
  const look = outline
    ? "border border-neutral-300 bg-transparent text-neutral-900 hover:bg-neutral-100 dark:border-neutral-700 dark:text-neutral-100 dark:hover:bg-neutral-900"
    : "bg-neutral-900 text-white hover:bg-neutral-800 dark:bg-white dark:text-neutral-900 dark:hover:bg-neutral-200";
  return (
    <button
      type="button"
      {...rest}
      {...(autoFocusMark ? { [AUTO_FOCUS_ATTRIBUTE]: "" } : {})}
      onClick={(event: MouseEvent<HTMLButtonElement>) => {
        if (event.detail > 1) return;
        onClick?.(event);
      }}
      className={`flex h-11 w-full items-center justify-center gap-2 rounded-full px-5 font-medium transition-colors focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-neutral-500 active:animate-qv-press disabled:cursor-default disabled:opacity-50 ${look} ${className}`}
    >
      {children}
    </button>
  );
}

/** One column of actions, or two equal columns for a pair. */
export function ActionGrid({ children, pair = false }: { children: ReactNode; pair?: boolean }) {
  return <div className={`grid gap-2 ${pair ? "grid-cols-2" : "grid-cols-1"}`}>{children}</div>;
}

/** A muted text button; `website` adds the arrow of a link that opens the website. */
export function LinkButton({
  website = false,
  className = "",
  children,
  ...rest
}: ButtonProps & { website?: boolean }) {
  return (
    <button
      type="button"
      {...rest}
      className={`inline-flex items-center gap-1 text-sm text-neutral-500 hover:text-neutral-800 disabled:opacity-50 dark:text-neutral-400 dark:hover:text-neutral-100 ${className}`}
    >
      {children}
      {website && <ArrowUpRight className="size-3.5" aria-hidden />}
    </button>
  );
}

/** A muted text button leading further, with a right chevron. */
export function MoreLink({ className = "", children, ...rest }: ButtonProps) {
  return (
    <button
      type="button"
      {...rest}
      className={`inline-flex items-center gap-0.5 text-sm text-neutral-500 hover:text-neutral-800 dark:text-neutral-400 dark:hover:text-neutral-100 ${className}`}
    >
      {children}
      <ChevronRight className="size-3.5" aria-hidden />
    </button>
  );
}

/** A muted 13 px line, or with `attention` an icon line in the attention colour. */
export function Caption({ children, attention = false }: { children: ReactNode; attention?: boolean }) {
  if (attention) {
    return (
      <p className="flex max-w-[320px] items-start gap-1.5 text-[13px] text-attention">
        <TriangleAlert className="mt-0.5 size-3.5 shrink-0" aria-hidden />
        <span>{children}</span>
      </p>
    );
  }
  return <p className="text-[13px] text-neutral-500 dark:text-neutral-400">{children}</p>;
}

/**
 * The failure of the user's last action; nothing when there is none. One
 * that shows below the fold of a long page scrolls into view.
 */
export function ErrorLine({ text }: { text: string | null }) {
  const line = useRef<HTMLParagraphElement>(null);
  useEffect(() => {
    if (text !== null) line.current?.scrollIntoView?.({ block: "nearest" });
  }, [text]);
  if (text === null) return null;
  return (
    <p ref={line} role="alert" className="flex items-start gap-1.5 text-sm text-destructive">
      <AlertCircle className="mt-0.5 size-4 shrink-0" aria-hidden />
      <span>{text}</span>
    </p>
  );
}

type FieldProps = Omit<InputHTMLAttributes<HTMLInputElement>, "type" | "value" | "onChange"> & {
  label: string;
  value: string;
  onChange: (value: string) => void;
};

const fieldClass =
  "h-11 w-full rounded-xl border border-neutral-300 bg-white px-3 text-[15px] text-neutral-900 outline-none placeholder:text-neutral-400 focus:border-neutral-500 dark:border-neutral-700 dark:bg-neutral-900 dark:text-neutral-100";

/** A labelled text field; `onChange` receives the new text. */
export function TextField({ label, value, onChange, className = "", id, ...rest }: FieldProps & { type?: "text" | "email" }) {
  const ownId = useId();
  const fieldId = id ?? ownId;
  return (
    <div className={`flex flex-col gap-1 ${className}`}>
      <label htmlFor={fieldId} className="text-sm font-medium">
        {label}
      </label>
      <input id={fieldId} {...rest} value={value} onChange={(e) => onChange(e.target.value)} className={fieldClass} />
    </div>
  );
}

/** A labelled password field with a show/hide toggle. */
export function PasswordField({ label, value, onChange, className = "", id, ...rest }: FieldProps) {
  const ownId = useId();
  const fieldId = id ?? ownId;
  const [shown, setShown] = useState(false);
  return (
    <div className={`flex flex-col gap-1 ${className}`}>
      <label htmlFor={fieldId} className="text-sm font-medium">
        {label}
      </label>
      <div className="relative">
        <input
          id={fieldId}
          {...rest}
          type={shown ? "text" : "password"}
          value={value}
          onChange={(e) => onChange(e.target.value)}
          className={`${fieldClass} pr-11`}
        />
        <button
          type="button"
          onClick={() => setShown(!shown)}
          aria-label={shown ? "Hide password" : "Show password"}
          title={shown ? "Hide password" : "Show password"}
          className="absolute inset-y-0 right-0 flex w-11 items-center justify-center text-neutral-500 hover:text-neutral-800 dark:hover:text-neutral-100"
        >
          {shown ? <EyeOff className="size-4" aria-hidden /> : <Eye className="size-4" aria-hidden />}
        </button>
      </div>
    </div>
  );
}

/** A checkbox with its label; `onChange` receives the new state. */
export function Checkbox({
  label,
  checked,
  onChange,
  disabled = false,
}: {
  label: ReactNode;
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
}) {
  return (
    <label className="flex cursor-pointer items-start gap-2 text-sm has-disabled:cursor-default has-disabled:opacity-50">
      <input
        type="checkbox"
        checked={checked}
        disabled={disabled}
        onChange={(e) => onChange(e.target.checked)}
        className="mt-0.5 size-4 accent-neutral-900 dark:accent-white"
      />
      <span>{label}</span>
    </label>
  );
}
