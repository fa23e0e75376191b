// Statuses for tests: the program's own status record, as its tests write
// it, made calm (no interrupt, hint or update) and then changed as a test needs.
import programStatus from "../../../app/state/testdata/status.json";
import type { Status } from "../bridge/records";

/** The program's record as it stands. */
export const PROGRAM_STATUS = programStatus as unknown as Status;

/** A signed-in, consented, working status with nothing in front of the day view. */
export function calmStatus(changes: Partial<Status> = {}): Status {
  return {
    ...PROGRAM_STATUS,
    phase: "working",
    closeHint: null,
    prompt: null,
    question: null,
    answered: null,
    seatQuestion: null,
    autoEnded: null,
    update: null,
    whatsNew: null,
    ownerPlan: null,
    projectNote: null,
    tolva: null,
    sync: { ...PROGRAM_STATUS.sync },
    ...changes,
  };
}

export const account = (needsConsent = false): Status["account"] => ({ ...PROGRAM_STATUS.account!, needsConsent });
