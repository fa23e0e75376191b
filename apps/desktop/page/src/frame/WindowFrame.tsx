// The window's frame: the header sits under the transparent title bar and
// moves the window; the body scrolls; an optional footer holds the actions.
import type { MouseEvent, ReactNode } from "react";
import { bridge, windowLabel } from "../bridge/bridge";

function dragWindow(event: MouseEvent<HTMLElement>) {
  if (event.button !== 0) return;
  if (event.detail === 2) {
    if (windowLabel() === "main") void bridge.toggleMaximize().catch(() => {});
    return;
  }
  void bridge.startDragging().catch(() => {});
}

export function WindowFrame({ children, footer }: { children: ReactNode; footer?: ReactNode }) {
  return (
    <div className="flex h-full flex-col">
      <header className="h-11 shrink-0" onMouseDown={dragWindow} data-drag-region />
      <main className="min-h-0 flex-1 overflow-y-auto px-6 pb-4">{children}</main>
      {footer && <footer className="shrink-0 px-6 pb-6">{footer}</footer>}
    </div>
  );
}
