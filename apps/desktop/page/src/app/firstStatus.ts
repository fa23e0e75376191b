// The main window's first status, asked for once before the page's views
// are set up (see askFirst.ts) and taken by the status feed's first ask.
import { bridge } from "../bridge/bridge";
import type { Status } from "../bridge/records";

let early: Promise<Status> | null = null;
// The early answer once it is in, while it is still to be taken.
let answered: Status | null = null;

/** Asks for the status at once; the feed's first ask takes this answer. */
export function askStatusEarly() {
  if (early) return;
  const asked = bridge.status();
  early = asked;
  answered = null;
  // Handled here too, so that a failure that comes before the feed asks
  // isn't reported twice; the feed still sees it.
  asked.then(
    (status) => {
      if (early === asked) answered = status;
    },
    () => {},
  );
}

/** The early answer when it is already in: the first view can be drawn with it. */
export function earlyAnswer(): Status | null {
  return answered;
}

/** The answer asked for early, once; after it, a new ask. */
export function firstStatus(): Promise<Status> {
  const asked = early ?? bridge.status();
  early = null;
  answered = null;
  return asked;
}
