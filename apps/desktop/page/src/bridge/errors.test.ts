import { describe, expect, it, vi } from "vitest";
import { errorText, FALLBACK_TEXT, reportPageError, showWindowError, WINDOW_ERROR_EVENT } from "./errors";

describe("errorText", () => {
  it.each([
    ["a code of the table wins over the message", { message: "Bad request", code: "INVALID_PASSWORD" }, "That password isn't right."],
    ["a code of the table with no message", { message: "", code: "PASSWORD_TOO_SHORT" }, "Use at least 12 characters."],
    ["an unknown code keeps the message", { message: "The server refused the request (403 Forbidden).", code: "NOPE" }, "The server refused the request (403 Forbidden)."],
    ["no code keeps the message", { message: "Please sign in first.", code: null }, "Please sign in first."],
    ["an empty message with an unknown code", { message: "", code: "NOPE" }, FALLBACK_TEXT],
    ["a message that is not text", { message: 5, code: null }, FALLBACK_TEXT],
    ["a code inherited from Object is no code", { message: "m", code: "toString" }, "m"],
    ["a plain text unchanged", "Permission names are exact.", "Permission names are exact."],
    ["an empty plain text unchanged", "", ""],
    ["a number", 42, FALLBACK_TEXT],
    ["null", null, FALLBACK_TEXT],
    ["undefined", undefined, FALLBACK_TEXT],
    ["an object without a message", { code: "INVALID_PASSWORD" }, FALLBACK_TEXT],
    ["an Error object shows its message", new Error("boom"), "boom"],
  ])("%s", (_, value, text) => {
    expect(errorText(value)).toBe(text);
  });
});

describe("showWindowError", () => {
  it("dispatches the text on the window", () => {
    const seen: string[] = [];
    const listener = (e: Event) => seen.push((e as CustomEvent<string>).detail);
    window.addEventListener(WINDOW_ERROR_EVENT, listener);
    showWindowError({ message: "x", code: "INVALID_CODE" });
    window.removeEventListener(WINDOW_ERROR_EVENT, listener);
    expect(seen).toEqual(["That code didn't work. Check that the time on your phone is correct and try again."]);
  });
});

describe("reportPageError", () => {
  function reported(value: unknown) {
    const reportWindowError = vi.fn((_message: string, _stack: string | null) => Promise.resolve(null));
    reportPageError(value, { reportWindowError });
    expect(reportWindowError).toHaveBeenCalledTimes(1);
    const [message, stack] = reportWindowError.mock.calls[0];
    return { message, stack };
  }

  it("sends an error's name, message and stack", () => {
    const error = new TypeError("x is undefined");
    expect(reported(error)).toEqual({ message: "TypeError: x is undefined", stack: error.stack });
  });

  it("cuts a long message to its first 1000 characters", () => {
    const { message } = reported(new Error("m".repeat(5000)));
    expect(message).toBe(`Error: ${"m".repeat(993)}`);
    expect(message).toHaveLength(1000);
  });

  it("sends a rejection reason that is a plain text as it is, with no stack", () => {
    expect(reported("network down")).toEqual({ message: "network down", stack: null });
    expect(reported(undefined)).toEqual({ message: "undefined", stack: null });
  });

  it("drops a report that fails, whether it throws or rejects", async () => {
    const rejecting = vi.fn(() => Promise.reject(new Error("no")));
    const throwing = vi.fn(() => {
      throw new Error("no");
    });
    expect(() => reportPageError("a", { reportWindowError: rejecting })).not.toThrow();
    expect(() => reportPageError("a", { reportWindowError: throwing })).not.toThrow();
    await Promise.resolve();
    expect(rejecting).toHaveBeenCalledTimes(1);
  });
});
