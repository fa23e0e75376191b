// The quick-note window's root. It never follows the main status feed: each
// showing of the window ("open-note") starts a fresh editor, "drop-note"
// drops it without a draft, and an editor that closed leaves nothing drawn.
import { useCallback, useEffect, useState } from "react";
import { bridge } from "../bridge/bridge";
import { reportPageError } from "../bridge/errors";
import { applyTheme, readThemeChoice } from "../bridge/theme";
import { NoteEditor } from "./NoteEditor";

export function NoteRoot() {
  const [editor, setEditor] = useState<number | null>(1);
  useEffect(() => {
    const stops: Promise<() => void>[] = [
      bridge.listen("open-note", () => {
        applyTheme(readThemeChoice());
        setEditor((n) => (n ?? 0) + 1);
      }),
      bridge.listen("drop-note", () => setEditor(null)),
    ];
    for (const stop of stops) stop.catch(reportPageError);
    return () => {
      for (const stop of stops) void stop.then((unlisten) => unlisten(), () => {});
    };
  }, []);
  // A later "open-note" has already replaced the editor that reports.
  const closed = useCallback((which: number) => setEditor((n) => (n === which ? null : n)), []);
  if (editor === null) return null;
  return <NoteEditor key={editor} onClosed={() => closed(editor)} />;
}
