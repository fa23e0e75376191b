// Turning failures into the sentence the user sees, and telling the
// application about failures of the page itself.
import { bridge as appBridge, type Bridge } from "./bridge";

export const FALLBACK_TEXT = "Something went wrong. Please try again.";

/** Texts for the machine codes the service sends with a refusal. */
export const ERROR_CODES: Readonly<Record<string, string>> = {
  INVALID_EMAIL_OR_PASSWORD: "Wrong email or password.",
  EMAIL_NOT_VERIFIED:
    "You haven't set your password yet. Use the link in your invite email, or choose “Forgot password?” to get a new one.",
  INVALID_PASSWORD: "That password isn't right.",
  INVALID_TOKEN:
    "This link has expired or was already used. Choose “Forgot password?” to get a new one, or ask the owner to resend your invite.",
  PASSWORD_TOO_SHORT: "Use at least 12 characters.",
  PASSWORD_TOO_LONG: "Use at most 128 characters.",
  INVALID_CODE: "That code didn't work. Check that the time on your phone is correct and try again.",
  INVALID_BACKUP_CODE: "That backup code didn't work, or it was already used.",
  TOO_MANY_ATTEMPTS_REQUEST_NEW_CODE: "Too many wrong codes. Please sign in again.",
  INVALID_TWO_FACTOR_COOKIE: "Signing in took too long. Please sign in again.",
  ACCOUNT_TEMPORARILY_LOCKED: "Too many wrong codes. Your account is locked for 15 minutes; try again after that.",
  SESSION_EXPIRED: "For your safety, please sign out, sign in again, and then try again.",
  PASSKEY_NOT_FOUND:
    "This passkey isn't on your account any more. Sign in with your password, then add it again in Settings › Sign-in & security.",
  AUTHENTICATION_FAILED: "That passkey didn't work. Try again, or sign in with your password.",
  CHALLENGE_NOT_FOUND: "That took too long. Please try again.",
  PREVIOUSLY_REGISTERED: "This passkey is already added.",
  ERROR_AUTHENTICATOR_PREVIOUSLY_REGISTERED: "This device already has a passkey for your account.",
  FAILED_TO_VERIFY_REGISTRATION: "The passkey couldn't be added. Please try again.",
};

/** The sentence for a failed command: a code's text, the message, or the fallback. */
export function errorText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value !== null && typeof value === "object" && "message" in value) {
    const { message, code } = value as { message: unknown; code?: unknown };
    if (typeof code === "string" && Object.hasOwn(ERROR_CODES, code)) return ERROR_CODES[code];
    if (typeof message === "string" && message !== "") return message;
  }
  return FALLBACK_TEXT;
}

export const WINDOW_ERROR_EVENT = "qv-window-error";

/** Puts a failure on the main page's error line. */
export function showWindowError(value: unknown): void {
  window.dispatchEvent(new CustomEvent<string>(WINDOW_ERROR_EVENT, { detail: errorText(value) }));
}

export const REPORT_MESSAGE_LIMIT = 1000;

/** The message and stack a page failure is reported with. */
export function pageErrorReport(value: unknown): { message: string; stack: string | null } {
  const message = value instanceof Error ? `${value.name}: ${value.message}` : String(value);
  const stack = value instanceof Error ? (value.stack ?? null) : null;
  return { message: message.slice(0, REPORT_MESSAGE_LIMIT), stack };
}

/** Sends a page failure to the application; a failing report is dropped. */
export function reportPageError(value: unknown, to: Pick<Bridge, "reportWindowError"> = appBridge): void {
  let report;
  try {
    report = pageErrorReport(value);
  } catch {
    // A value whose text conversion throws still gets reported.
    report = { message: "Unprintable page error", stack: null };
  }
  try {
    to.reportWindowError(report.message, report.stack).catch(() => {});
  } catch {
    // Reporting must never raise a new page error.
  }
}
