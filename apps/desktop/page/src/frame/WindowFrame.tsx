// The window's frame: the title bar (the window's drag region, with the
// "More" menu and, off the Mac, the window buttons), an optional status bar,
// the scrolling main area and an optional footer.
import { memo, type MouseEvent, type ReactNode } from "react";
import { Ellipsis, Minus, X } from "lucide-react";
import { bridge, windowLabel } from "../bridge/bridge";
import { showWindowError } from "../bridge/errors";
import { isMac } from "../bridge/platform";
import { Logo, WordMark } from "./brand";

function dragWindow(event: MouseEvent<HTMLElement>) {
  if (event.button !== 0) return;
  // The bar's buttons are not part of the drag region.
  if ((event.target as Element).closest("button")) return;
  if (event.detail === 2) {
    if (windowLabel() === "main") void bridge.toggleMaximize().catch(() => {});
    return;
  }
  void bridge.startDragging().catch(() => {});
}

// The bar's buttons share their shape; each carries one highlight of its own.
// Two highlights on one button would leave the colour to the order the
// stylesheet happens to list them in, and Close would lose its red.
const barButtonShape =
  "flex h-10 w-[46px] items-center justify-center text-neutral-500 focus-visible:outline-none dark:text-neutral-400";
const barButton = `${barButtonShape} hover:bg-neutral-100 hover:text-neutral-900 focus-visible:bg-neutral-100 dark:hover:bg-neutral-800 dark:hover:text-neutral-100 dark:focus-visible:bg-neutral-800`;
const closeButton = `${barButtonShape} hover:bg-[#c42b1c] hover:text-white focus-visible:bg-[#c42b1c] focus-visible:text-white`;

function openMore(event: MouseEvent<HTMLButtonElement>) {
  const box = event.currentTarget.getBoundingClientRect();
  bridge.openMoreMenu(box.left, box.bottom).catch(showWindowError);
}

// Nothing of it changes with a status: drawn once.
export const TitleBar = memo(function TitleBar({ mac = isMac }: { mac?: boolean }) {
  return (
    <header className="flex h-10 shrink-0 items-center" onMouseDown={dragWindow} data-drag-region>
      <div className={`flex min-w-0 flex-1 items-center gap-2 ${mac ? "pl-[78px]" : "pl-3"}`}>
        {!mac && <Logo size={18} />}
        <WordMark className="text-[15px]" />
      </div>
      <button type="button" className={barButton} aria-label="More" title="More" onClick={openMore}>
        <Ellipsis className="size-4" aria-hidden />
      </button>
      {!mac && (
        <>
          <button
            type="button"
            className={barButton}
            aria-label="Minimise"
            title="Minimise"
            onClick={() => void bridge.minimizeWindow().catch(() => {})}
          >
            <Minus className="size-4" aria-hidden />
          </button>
          <button
            type="button"
            className={closeButton}
            aria-label="Close"
            title="Close"
            onClick={() => void bridge.hideWindow().catch(() => {})}
          >
            <X className="size-4" aria-hidden />
          </button>
        </>
      )}
    </header>
  );
});

export interface WindowFrameProps {
  children?: ReactNode;
  /** Under the title bar: the status bar or nothing. */
  top?: ReactNode;
  footer?: ReactNode;
  /** Extra classes of the main area. */
  className?: string;
}

export function WindowFrame({ children, top, footer, className = "" }: WindowFrameProps) {
  return (
    <div className="flex h-full flex-col">
      <TitleBar />
      {top}
      <main className={`min-h-0 flex-1 overflow-y-auto px-6 pb-4 ${className}`}>{children}</main>
      {footer && <footer className="shrink-0 px-6 pb-6">{footer}</footer>}
    </div>
  );
}
