// The page's entry, the same script in both windows.
import "./immediate";
import "./askFirst";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { windowLabel } from "./bridge/bridge";
import { applyTheme, readThemeChoice } from "./bridge/theme";
import { App } from "./app/App";
import { PageErrorBoundary, watchPageFailures } from "./app/PageErrorBoundary";
import { NoteWindow } from "./views/registry";
import "./styles.css";

applyTheme(readThemeChoice());

watchPageFailures();

const container = document.getElementById("root");

/** The page's React root; unmounting it stops every timer the page runs. */
export const pageRoot = container ? createRoot(container) : null;

pageRoot?.render(
  <StrictMode>
    <PageErrorBoundary>{windowLabel() === "note" ? <NoteWindow /> : <App />}</PageErrorBoundary>
  </StrictMode>,
);
