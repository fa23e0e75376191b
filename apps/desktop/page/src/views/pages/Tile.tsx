// The choices of the break and meeting pages: a tile with a title and a
// sub-line, and a pill.
import type { ButtonHTMLAttributes, ReactNode } from "react";

type ButtonProps = Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type" | "title">;

export function Tile({
  title,
  line,
  highlight = false,
  wide = false,
  className = "",
  ...rest
}: ButtonProps & { title: ReactNode; line?: ReactNode; highlight?: boolean; wide?: boolean }) {
  const look = highlight
    ? "border-bubblegum bg-bubblegum/20"
    : "border-neutral-200 hover:bg-neutral-100 dark:border-neutral-800 dark:hover:bg-neutral-900";
  return (
    <button
      type="button"
      {...rest}
      className={`flex flex-col items-start gap-0.5 rounded-2xl border p-3 text-left focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-neutral-500 ${wide ? "col-span-2" : ""} ${look} ${className}`}
    >
      <span className="font-medium">{title}</span>
      {line !== undefined && <span className="text-[13px] text-neutral-500 dark:text-neutral-400">{line}</span>}
    </button>
  );
}

/** A choice on one line, cut with an ellipsis where it is wider than its row (a text pill shows it whole on hover). */
export function Pill({ pressed, children, ...rest }: Omit<ButtonProps, "aria-pressed"> & { pressed: boolean }) {
  return (
    <button
      type="button"
      {...rest}
      title={typeof children === "string" ? children : undefined}
      aria-pressed={pressed}
      className={`max-w-full truncate rounded-full border px-3 py-1 text-sm focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-neutral-500 ${
        pressed
          ? "border-neutral-900 bg-neutral-900 text-white dark:border-white dark:bg-white dark:text-neutral-900"
          : "border-neutral-300 hover:bg-neutral-100 dark:border-neutral-700 dark:hover:bg-neutral-900"
      }`}
    >
      {children}
    </button>
  );
}
