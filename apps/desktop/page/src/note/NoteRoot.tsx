// The quick-note window's root. It never follows the main status feed.
import { WindowFrame } from "../frame/WindowFrame";

export function NoteRoot() {
  return (
    <WindowFrame>
      <h1 className="font-heading text-xl font-semibold">Quick note</h1>
    </WindowFrame>
  );
}
