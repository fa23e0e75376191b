// The preferences page's two cards that call the program: the login switch
// and the AI seats. Their state as reducers; pure, the cards call.

export interface LoginState {
  /** Whether the app starts at login; undefined while asking, null when there is no answer to be had. */
  on: boolean | null | undefined;
  busy: boolean;
  error: string | null;
}

export type LoginAction =
  | { type: "read"; on: boolean | null }
  | { type: "switching" }
  | { type: "switched"; on: boolean }
  | { type: "failed"; text: string };

export const initialLogin: LoginState = { on: undefined, busy: false, error: null };

export function loginReducer(state: LoginState, action: LoginAction): LoginState {
  switch (action.type) {
    case "read":
      return { ...state, on: action.on };
    case "switching":
      return { ...state, busy: true, error: null };
    case "switched":
      return { ...state, on: action.on, busy: false };
    case "failed":
      return { ...state, error: action.text, busy: false };
  }
}

export interface SeatsState {
  /** The tool whose answers are open. */
  openTool: string | null;
  saving: boolean;
  error: string | null;
}

export type SeatsAction =
  | { type: "toggle"; toolId: string }
  | { type: "saving" }
  | { type: "saved" }
  | { type: "failed"; text: string };

export const initialSeats: SeatsState = { openTool: null, saving: false, error: null };

export function seatsReducer(state: SeatsState, action: SeatsAction): SeatsState {
  switch (action.type) {
    case "toggle":
      return { ...state, openTool: state.openTool === action.toolId ? null : action.toolId };
    case "saving":
      return { ...state, saving: true, error: null };
    case "saved":
      return { ...state, saving: false, openTool: null };
    case "failed":
      return { ...state, saving: false, error: action.text };
  }
}
