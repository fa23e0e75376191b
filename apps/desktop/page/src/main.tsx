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

const root = document.getElementById("root");
if (root) {
  const note = windowLabel() === "note";
  createRoot(root).render(
    <StrictMode>
      <PageErrorBoundary>{note ? <NoteWindow /> : <App />}</PageErrorBoundary>
    </StrictMode>,
  );
}
