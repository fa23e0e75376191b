// Catches a failure while drawing any screen, reports it and shows a fixed
// page in its place until the window is reloaded.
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

export class PageErrorBoundary extends Component<{ children: ReactNode }, { broken: boolean }> {
  state = { broken: false };

  static getDerivedStateFromError() {
    return { broken: true };
  }

  componentDidCatch(error: unknown, _info: ErrorInfo) {
    reportPageError(error);
  }

  render() {
    return this.state.broken ? <BrokenPage /> : this.props.children;
  }
}
