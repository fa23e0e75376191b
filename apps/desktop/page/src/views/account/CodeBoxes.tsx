// Six one-digit boxes for a one-time code. Typing moves on, Backspace moves
// back, and a pasted or filled-in code spreads over the boxes.
import { useRef, type ClipboardEvent, type KeyboardEvent } from "react";
import { AUTO_FOCUS_ATTRIBUTE } from "../../frame";

export const CODE_LENGTH = 6;

/** The digits of a text, at most six. */
export function codeDigits(text: string): string {
  return text.replace(/\D/g, "").slice(0, CODE_LENGTH);
}

export function CodeBoxes({ value, onChange }: { value: string; onChange: (code: string) => void }) {
  const boxes = useRef<(HTMLInputElement | null)[]>([]);
  const focus = (i: number) => boxes.current[Math.max(0, Math.min(CODE_LENGTH - 1, i))]?.focus();

  // Writes digits from box i on, and moves to the box after them.
  const put = (i: number, digits: string) => {
    const next = codeDigits(value.slice(0, i) + digits + value.slice(i + digits.length));
    onChange(next);
    focus(Math.min(next.length, i + digits.length));
  };

  const onPaste = (i: number) => (event: ClipboardEvent<HTMLInputElement>) => {
    event.preventDefault();
    const digits = codeDigits(event.clipboardData.getData("text"));
    if (digits) put(digits.length === CODE_LENGTH ? 0 : i, digits);
  };

  const onKeyDown = (i: number) => (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Backspace" && !value[i] && i > 0) {
      event.preventDefault();
      onChange(value.slice(0, i - 1));
      focus(i - 1);
    } else if (event.key === "ArrowLeft") {
      focus(i - 1);
    } else if (event.key === "ArrowRight") {
      focus(i + 1);
    }
  };

  return (
    <div role="group" aria-label="6-digit code" className="flex gap-2">
      {Array.from({ length: CODE_LENGTH }, (_, i) => (
        <input
          key={i}
          ref={(element) => {
            boxes.current[i] = element;
          }}
          aria-label={`Digit ${i + 1} of 6`}
          inputMode="numeric"
          autoComplete={i === 0 ? "one-time-code" : "off"}
          autoFocus={i === 0}
          {...(i === 0 ? { [AUTO_FOCUS_ATTRIBUTE]: "" } : {})}
          onFocus={(event) => event.target.select()}
          value={value[i] ?? ""}
          onPaste={onPaste(i)}
          onKeyDown={onKeyDown(i)}
          onChange={(event) => {
            const digits = codeDigits(event.target.value);
            if (digits === "") {
              onChange(value.slice(0, i));
              return;
            }
            // A box that held a digit gets the new one typed beside it.
            const typed = value[i] && digits.length > 1 && digits.startsWith(value[i]) ? digits.slice(1) : digits;
            put(i, typed);
          }}
          className="size-11 rounded-xl border border-neutral-300 bg-white text-center text-xl tabular-nums outline-none focus:border-neutral-500 dark:border-neutral-700 dark:bg-neutral-900"
        />
      ))}
    </div>
  );
}
