// A form's submit button in the look of the kit's main button (which is
// always a plain button), and the spinner shown in busy buttons.
import { LoaderCircle } from "lucide-react";
import type { ButtonHTMLAttributes, ReactNode } from "react";
import { AUTO_FOCUS_ATTRIBUTE } from "../frame";

export function SubmitButton({
  busy = false,
  autoFocusMark = false,
  disabled,
  children,
  className = "",
  ...rest
}: Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type"> & { busy?: boolean; autoFocusMark?: boolean; children: ReactNode }) {
  return (
    <button
      type="submit"
      {...rest}
      {...(autoFocusMark ? { [AUTO_FOCUS_ATTRIBUTE]: "" } : {})}
      disabled={disabled || busy}
      onClick={(event) => {
        // The second click of a double click would send the form again.
        if (event.detail > 1) event.preventDefault();
        else rest.onClick?.(event);
      }}
      className={`flex h-11 w-full items-center justify-center gap-2 rounded-full bg-neutral-900 px-5 font-medium text-white transition-colors hover:bg-neutral-800 focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-neutral-500 active:animate-qv-press disabled:cursor-default disabled:opacity-50 dark:bg-white dark:text-neutral-900 dark:hover:bg-neutral-200 ${className}`}
    >
      {busy && <Spinner />}
      {children}
    </button>
  );
}

export function Spinner() {
  return <LoaderCircle className="size-4 animate-spin" aria-hidden />;
}
