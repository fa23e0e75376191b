// Statuses for tests: the program's own status record, as its tests write
// it, made calm (no interrupt, hint or update) and then changed as a test needs.
import programStatus from "../../../app/state/testdata/status.json";
import { SYSTEMS } from "../bridge/platform";
import type { Project, RequestView, Status, Today } from "../bridge/records";

/** A type as JSON text can hold it: every string union is a plain string. */
type AsJson<T> = T extends string
  ? string
  : T extends (infer U)[]
    ? AsJson<U>[]
    : T extends object
      ? { [K in keyof T]: AsJson<T[K]> }
      : T;

type SameKeys<A, B> = [keyof A] extends [keyof B] ? ([keyof B] extends [keyof A] ? true : false) : false;

// The fixture and the type name the same keys, each holding what the type
// allows: a key added on either side alone fails the type check. "tolva" is
// the service's record passed on as it came; the program's test writes a
// small one, so only its presence is checked.
const fixtureKeysAreStatusKeys: SameKeys<typeof programStatus, Status> = true;
const { tolva: _passedThrough, ...fixtureRest } = programStatus;
const fixtureValuesFitStatus: Omit<AsJson<Status>, "tolva"> = fixtureRest;
void fixtureKeysAreStatusKeys;
void _passedThrough;

// Each string union the fixture holds a value of, with its values.
const PHASES: readonly Status["phase"][] = ["not_working", "working", "on_break", "in_meeting"];
const CLOSE_HINTS: readonly Status["closeHint"][] = ["note", "ask", null];
const PROMPTS: readonly Status["prompt"][] = [
  "start_work", "lunch", "end_of_day", "break_ending", "break_over", "back_from_break", "meeting_over", null,
];
const UNUSUAL: readonly Status["unusual"][] = [
  "program_input", "machine_input", "pointer_only", "single_keys", null,
];
const COLORS: readonly Project["color"][] = [
  "indigo", "blue", "teal", "green", "amber", "orange", "rose", "violet", null,
];
const SEAT_ANSWERS: readonly Status["aiSeats"][number]["answer"][] = [
  "company_seat", "own_plan", "company_api_key", null,
];
const KINDS: readonly RequestView["kind"][] = ["extra_break", "meeting"];
const REQUEST_STATUSES: readonly RequestView["status"][] = ["pending", "approved", "declined"];

const isOneOf = <T,>(values: readonly T[], value: unknown): boolean => values.includes(value as T);

/** Whether a record of Status's shape holds only values its string unions allow. */
function isStatus(r: Omit<AsJson<Status>, "tolva">): r is Omit<Status, "tolva"> {
  return (
    isOneOf(PHASES, r.phase) &&
    isOneOf(SYSTEMS, r.system) &&
    isOneOf(CLOSE_HINTS, r.closeHint) &&
    isOneOf(PROMPTS, r.prompt) &&
    isOneOf(UNUSUAL, r.unusual) &&
    r.autoEnded === null &&
    [...r.projects, ...(r.currentProject ? [r.currentProject] : [])].every((p) => isOneOf(COLORS, p.color)) &&
    r.aiSeats.every((seat) => isOneOf(SEAT_ANSWERS, seat.answer)) &&
    r.requests.every((q) => isOneOf(KINDS, q.kind) && isOneOf(REQUEST_STATUSES, q.status))
  );
}

function programRecord(): Status {
  if (!isStatus(fixtureValuesFitStatus)) throw new Error("the program's status record holds a value the page does not know");
  return { ...fixtureValuesFitStatus, tolva: null };
}

/** The program's record as it stands. */
export const PROGRAM_STATUS: Status = programRecord();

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
    screenshotSkips: { counts: {}, stopped: null },
    projectNote: null,
    tolva: null,
    sync: { ...PROGRAM_STATUS.sync },
    ...changes,
  };
}

export const account = (needsConsent = false): Status["account"] => ({ ...PROGRAM_STATUS.account!, needsConsent });

/** A day summary with nothing in it, changed as a test needs. */
export function emptyToday(changes: Partial<Today> = {}): Today {
  return {
    unreadable: false,
    stretches: [],
    agents: [],
    active: 0,
    meeting: 0,
    workedSeconds: 0,
    onBreak: 0,
    idle: 0,
    inactive: 0,
    appMinutes: 0,
    siteMinutes: 0,
    screenshots: 0,
    focus: null,
    meetings: 0,
    picked: [],
    tokens: [],
    agentWork: 0,
    agentBeside: 0,
    agentWaited: 0,
    agentRemote: 0,
    firstRemoteMs: null,
    ...changes,
  };
}
