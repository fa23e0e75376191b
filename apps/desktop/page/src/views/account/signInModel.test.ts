import { describe, expect, it } from "vitest";
import { SIGN_IN_TEXTS } from "../texts";
import { initialSignIn, signInReducer, submitAction, type SignInAction, type SignInState } from "./signInModel";

const filled = (changes: Partial<SignInState> = {}): SignInState => ({ ...initialSignIn("ada@example.com"), password: "secret", ...changes });
const codeStep = (changes: Partial<SignInState> = {}) => filled({ codeStep: true, ...changes });

describe("the sign-in form's reducer", () => {
  it("starts on the password step with the last e-mail, or an empty one", () => {
    expect(initialSignIn("ada@example.com")).toMatchObject({ email: "ada@example.com", password: "", codeStep: false, busy: false, error: null });
    expect(initialSignIn(null).email).toBe("");
  });

  // Each case: the state before, the action, and what it changes; everything else stays.
  it.each<[string, SignInState, SignInAction, Partial<SignInState>]>([
    ["typing the e-mail keeps the error shown", filled({ error: "Wrong password" }), { type: "email", email: "b@c.d" }, { email: "b@c.d" }],
    ["typing the password", filled(), { type: "password", password: "other" }, { password: "other" }],
    ["typing the code", codeStep(), { type: "code", code: "123" }, { code: "123" }],
    ["a refused code only shows its line", codeStep({ fieldInvalid: true, note: "plan" }), { type: "error", text: SIGN_IN_TEXTS.sixDigits }, { error: SIGN_IN_TEXTS.sixDigits }],
    ["a missing field marks the fields and drops the plan note", filled({ note: "plan", error: "x" }), { type: "missing" }, { error: SIGN_IN_TEXTS.missing, fieldInvalid: true, note: null }],
    ["sending clears every line", filled({ error: "x", fieldInvalid: true, note: "paused" }), { type: "sending" }, { busy: true, error: null, fieldInvalid: false, note: null }],
    ["an answer that asks for a code opens the second step", filled({ busy: true }), { type: "answered", codeNeeded: true }, { busy: false, codeStep: true }],
    ["an answer without a code ends the wait", codeStep({ busy: true }), { type: "answered", codeNeeded: false }, { busy: false }],
    [
      "a refusal shows its line, marks the fields as told and empties the code",
      codeStep({ busy: true, code: "123456" }),
      { type: "failed", shown: { error: "Wrong code", fieldInvalid: true, note: "paused" } },
      { busy: false, error: "Wrong code", fieldInvalid: true, note: "paused", code: "" },
    ],
    ["switching to a backup code empties the code and the error", codeStep({ code: "12", error: "x" }), { type: "switch-mode" }, { backup: true, code: "", error: null }],
    ["switching back to the app", codeStep({ backup: true, code: "abc" }), { type: "switch-mode" }, { backup: false, code: "" }],
    [
      "a different e-mail goes back to the first step with the e-mail kept",
      codeStep({ backup: true, code: "abc", error: "x", note: "plan", fieldInvalid: true }),
      { type: "different-email" },
      { codeStep: false, backup: false, code: "", password: "", error: null, note: null, fieldInvalid: false },
    ],
  ])("%s", (_name, before, action, changes) => {
    expect(signInReducer(before, action)).toEqual({ ...before, ...changes });
  });
});

describe("what a submit does", () => {
  it.each<[string, SignInState, string, SignInAction]>([
    ["a filled first step is sent", filled(), "", { type: "sending" }],
    ["an e-mail of spaces is missing", filled({ email: "  " }), "", { type: "missing" }],
    ["an empty password is missing", filled({ password: "" }), "", { type: "missing" }],
    ["6 digits are sent", codeStep(), "123456", { type: "sending" }],
    ["5 digits are refused", codeStep(), "12345", { type: "error", text: SIGN_IN_TEXTS.sixDigits }],
    ["a backup code is sent", codeStep({ backup: true }), " abcde-12345 ", { type: "sending" }],
    ["6 digits are not a backup code", codeStep({ backup: true }), "123456", { type: "error", text: SIGN_IN_TEXTS.backup }],
    ["the code is checked before the fields", codeStep({ password: "" }), "1", { type: "error", text: SIGN_IN_TEXTS.sixDigits }],
    ["a good code with the password gone is missing", codeStep({ password: "" }), "123456", { type: "missing" }],
  ])("%s", (_name, state, typed, action) => {
    expect(submitAction(state, typed)).toEqual(action);
  });
});
