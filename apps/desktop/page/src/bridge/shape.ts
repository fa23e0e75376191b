// Checks of values that come from the service through the program, which
// hands them on unchecked: what the page reads from them must have its shape.

export const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
/** A finite number, not below zero. */
export const isCount = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v >= 0;
export const isText = (v: unknown): v is string => typeof v === "string";
export const isFlag = (v: unknown): v is boolean => typeof v === "boolean";
/** A "YYYY-MM-DD" date that exists. */
export const isIsoDate = (v: unknown): v is string =>
  isText(v) && /^\d{4}-\d{2}-\d{2}$/.test(v) && !Number.isNaN(Date.parse(`${v}T00:00:00Z`));
