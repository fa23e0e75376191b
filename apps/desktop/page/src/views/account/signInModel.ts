// The sign-in form's model: its fields and steps as a reducer, and the check
// a submit passes before anything is sent. Pure: the program's answer comes
// in as an action; the form sends.
import { isBackupCode, SIGN_IN_TEXTS, type PlanNote, type SignInFailure } from "../texts";

export interface SignInState {
  email: string;
  password: string;
  /** The 6-digit or backup code of the second step. */
  code: string;
  /** The account asked for a code: the form shows the second step. */
  codeStep: boolean;
  /** The second step takes a backup code instead of the 6 digits. */
  backup: boolean;
  busy: boolean;
  error: string | null;
  /** The error is about the e-mail and password themselves. */
  fieldInvalid: boolean;
  note: PlanNote | null;
}

export type SignInAction =
  | { type: "email"; email: string }
  | { type: "password"; password: string }
  | { type: "code"; code: string }
  | { type: "error"; text: string | null }
  | { type: "missing" }
  | { type: "sending" }
  | { type: "answered"; codeNeeded: boolean }
  | { type: "failed"; shown: SignInFailure }
  | { type: "switch-mode" }
  | { type: "different-email" };

export function initialSignIn(lastEmail: string | null): SignInState {
  return {
    email: lastEmail ?? "",
    password: "",
    code: "",
    codeStep: false,
    backup: false,
    busy: false,
    error: null,
    fieldInvalid: false,
    note: null,
  };
}

/**
 * What a submit of `typed` as the code does: an action that refuses it, or
 * "sending" when it may go to the program.
 */
export function submitAction(state: SignInState, typed: string): SignInAction {
  if (state.codeStep && !state.backup && typed.length !== 6) return { type: "error", text: SIGN_IN_TEXTS.sixDigits };
  if (state.codeStep && state.backup && !isBackupCode(typed)) return { type: "error", text: SIGN_IN_TEXTS.backup };
  if (state.email.trim() === "" || state.password === "") return { type: "missing" };
  return { type: "sending" };
}

export function signInReducer(state: SignInState, action: SignInAction): SignInState {
  switch (action.type) {
    case "email":
      return { ...state, email: action.email };
    case "password":
      return { ...state, password: action.password };
    case "code":
      return { ...state, code: action.code };
    case "error":
      return { ...state, error: action.text };
    case "missing":
      return { ...state, error: SIGN_IN_TEXTS.missing, fieldInvalid: true, note: null };
    case "sending":
      return { ...state, busy: true, error: null, fieldInvalid: false, note: null };
    case "answered":
      return { ...state, busy: false, codeStep: state.codeStep || action.codeNeeded };
    case "failed":
      return { ...state, busy: false, error: action.shown.error, fieldInvalid: action.shown.fieldInvalid, note: action.shown.note, code: "" };
    case "switch-mode":
      return { ...state, backup: !state.backup, code: "", error: null };
    case "different-email":
      return { ...state, codeStep: false, backup: false, code: "", password: "", error: null, note: null, fieldInvalid: false };
  }
}
