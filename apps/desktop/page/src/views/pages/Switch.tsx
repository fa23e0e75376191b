// An on/off setting: a two-state toggle announced as a switch and labelled
// by its row's text.
import { useId, type ReactNode } from "react";

export function Switch({
  label,
  on,
  onToggle,
  disabled = false,
}: {
  label: ReactNode;
  on: boolean;
  onToggle: () => void;
  disabled?: boolean;
}) {
  const id = useId();
  return (
    <div className="flex items-center justify-between gap-3 py-1">
      <span id={id} className="text-sm">
        {label}
      </span>
      <button
        type="button"
        role="switch"
        aria-checked={on}
        aria-labelledby={id}
        disabled={disabled}
        onClick={onToggle}
        className={`relative h-6 w-10 shrink-0 rounded-full transition-colors focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-neutral-500 disabled:opacity-50 ${
          on ? "bg-neutral-900 dark:bg-white" : "bg-neutral-300 dark:bg-neutral-700"
        }`}
      >
        <span
          className={`absolute top-0.5 left-0 size-5 rounded-full bg-white shadow transition-transform dark:bg-neutral-900 ${on ? "translate-x-[18px]" : "translate-x-0.5"}`}
        />
      </button>
    </div>
  );
}
