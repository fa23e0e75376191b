import { describe, expect, it } from "vitest";
import {
  initialLogin,
  initialSeats,
  loginReducer,
  seatsReducer,
  type LoginAction,
  type LoginState,
  type SeatsAction,
  type SeatsState,
} from "./preferencesModel";

describe("the login switch's reducer", () => {
  // Each case: the state before, the action, and what it changes; everything else stays.
  it.each<[string, LoginState, LoginAction, Partial<LoginState>]>([
    ["the answer read shows the switch", initialLogin, { type: "read", on: true }, { on: true }],
    ["no answer to be had hides the card", initialLogin, { type: "read", on: null }, { on: null }],
    ["switching clears the error", { on: false, busy: false, error: "x" }, { type: "switching" }, { busy: true, error: null }],
    ["the program's answer is what shows", { on: false, busy: true, error: null }, { type: "switched", on: false }, { busy: false }],
    ["a refusal keeps the switch as it was", { on: true, busy: true, error: null }, { type: "failed", text: "No" }, { busy: false, error: "No" }],
  ])("%s", (_name, before, action, changes) => {
    expect(loginReducer(before, action)).toEqual({ ...before, ...changes });
  });
});

describe("the AI seats' reducer", () => {
  it.each<[string, SeatsState, SeatsAction, Partial<SeatsState>]>([
    ["a tool's answers open", initialSeats, { type: "toggle", toolId: "claude" }, { openTool: "claude" }],
    ["another tool's replace them", { ...initialSeats, openTool: "claude" }, { type: "toggle", toolId: "codex" }, { openTool: "codex" }],
    ["the open tool's close", { ...initialSeats, openTool: "claude" }, { type: "toggle", toolId: "claude" }, { openTool: null }],
    ["saving clears the error", { openTool: "claude", saving: false, error: "x" }, { type: "saving" }, { saving: true, error: null }],
    ["a saved answer closes the answers", { openTool: "claude", saving: true, error: null }, { type: "saved" }, { saving: false, openTool: null }],
    ["a refused answer keeps them open", { openTool: "claude", saving: true, error: null }, { type: "failed", text: "No" }, { saving: false, error: "No" }],
  ])("%s", (_name, before, action, changes) => {
    expect(seatsReducer(before, action)).toEqual({ ...before, ...changes });
  });
});
