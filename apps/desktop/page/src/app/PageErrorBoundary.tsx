// Catches a failure while drawing any screen, reports it and shows a fixed
// page in its place until the window is reloaded. A failure outside drawing
// (an event handler, a promise nobody waited on, a handler of the program's
// events) shows the same page: the screen it left behind may no longer
// follow the day.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { RotateCw, TriangleAlert } from "lucide-react";
import { reportPageError } from "../bridge/errors";
import { WindowFrame } from "../frame/WindowFrame";

export function BrokenPage() {
  return (
    <WindowFrame
      footer={
        <button
          type="button"
          onClick={() => window.location.reload()}
          className="flex w-full items-center justify-center gap-2 rounded-xl bg-neutral-900 px-4 py-3 font-medium text-white hover:bg-neutral-800 dark:bg-white dark:text-neutral-900 dark:hover:bg-neutral-200"
        >
          <RotateCw className="size-4" aria-hidden />
          Reload the window
        </button>
      }
    >
      <div className="flex flex-col gap-4 pt-6">
        <span className="flex size-12 items-center justify-center rounded-2xl bg-tangerine-100 text-tangerine-500 dark:bg-tangerine-900 dark:text-tangerine-100">
          <TriangleAlert className="size-6" aria-hidden />
        </span>
        <h1 className="font-heading text-2xl font-semibold">Something went wrong</h1>
        <p className="text-neutral-600 dark:text-neutral-300">
          This window couldn't be drawn. Your work time is still recorded as before: the app keeps going behind it.
        </p>
        <p className="text-neutral-600 dark:text-neutral-300">
          Reload the window to see your day again. If this keeps happening, choose Quit in the ⋯ menu and open
          Quorvane again.
        </p>
      </div>
    </WindowFrame>
  );
}

// Whether a failure outside drawing broke the page, and who shows it.
let brokenOutside = false;
const showBroken = new Set<() => void>();

/** Reports a failure outside drawing and puts the broken-window page up. */
export function pageFailed(failure: unknown): void {
  reportPageError(failure);
  brokenOutside = true;
  for (const show of [...showBroken]) show();
}

// The browser's own notice that a resize observer ran late: nothing failed.
const NOT_A_FAILURE = /^ResizeObserver loop/;

/**
 * Sends the window's uncaught errors and unanswered promise rejections to
 * `pageFailed`; gives the function that stops it.
 */
export function watchPageFailures(win: Window = window): () => void {
  const onError = (event: ErrorEvent) => {
    if (event.error == null && NOT_A_FAILURE.test(event.message)) return reportPageError(event.message);
    pageFailed(event.error ?? event.message);
  };
  const onRejection = (event: PromiseRejectionEvent) => pageFailed(event.reason);
  win.addEventListener("error", onError);
  win.addEventListener("unhandledrejection", onRejection);
  return () => {
    win.removeEventListener("error", onError);
    win.removeEventListener("unhandledrejection", onRejection);
  };
}

export class PageErrorBoundary extends Component<{ children: ReactNode }, { broken: boolean }> {
  state = { broken: brokenOutside };
  private readonly show = () => this.setState({ broken: true });

  static getDerivedStateFromError() {
    return { broken: true };
  }

  componentDidMount() {
    showBroken.add(this.show);
    // One that came between the first drawing and now.
    if (brokenOutside) this.show();
  }

  componentWillUnmount() {
    showBroken.delete(this.show);
  }

  componentDidCatch(error: unknown, _info: ErrorInfo) {
    reportPageError(error);
  }

  render() {
    return this.state.broken ? <BrokenPage /> : this.props.children;
  }
}
