// Class names for the named colours; written out whole so the style sheet
// keeps them.
import type { ProjectColor } from "../bridge/records";
import type { BrandColor } from "../shapes/star";

export type { BrandColor };

export const PROJECT_COLORS: readonly ProjectColor[] = ["indigo", "blue", "teal", "green", "amber", "orange", "rose", "violet"];

/** The dot of a project colour. */
export const PROJECT_DOT: Readonly<Record<ProjectColor, string>> = {
  indigo: "bg-indigo-500",
  blue: "bg-blue-500",
  teal: "bg-teal-500",
  green: "bg-green-500",
  amber: "bg-amber-500",
  orange: "bg-orange-500",
  rose: "bg-rose-500",
  violet: "bg-violet-500",
};

/** The darker shade of a project colour, as the timeline draws worked time. */
export const PROJECT_SHADE: Readonly<Record<ProjectColor, string>> = {
  indigo: "bg-indigo-700",
  blue: "bg-blue-700",
  teal: "bg-teal-700",
  green: "bg-green-700",
  amber: "bg-amber-700",
  orange: "bg-orange-700",
  rose: "bg-rose-700",
  violet: "bg-violet-700",
};

/** A brand-colour patch with its text colour. */
export const BRAND_PATCH: Readonly<Record<BrandColor, string>> = {
  grape: "bg-grape text-white",
  lime: "bg-lime text-ink",
  tangerine: "bg-tangerine text-ink",
  sky: "bg-sky text-ink",
  bubblegum: "bg-bubblegum text-ink",
  lemon: "bg-lemon text-ink",
  coral: "bg-coral text-ink",
};

/** The fill of a brand colour in a drawing. */
export const BRAND_FILL: Readonly<Record<BrandColor, string>> = {
  grape: "fill-grape",
  lime: "fill-lime",
  tangerine: "fill-tangerine",
  sky: "fill-sky",
  bubblegum: "fill-bubblegum",
  lemon: "fill-lemon",
  coral: "fill-coral",
};

export const BRAND_STROKE: Readonly<Record<BrandColor, string>> = {
  grape: "stroke-grape",
  lime: "stroke-lime",
  tangerine: "stroke-tangerine",
  sky: "stroke-sky",
  bubblegum: "stroke-bubblegum",
  lemon: "stroke-lemon",
  coral: "stroke-coral",
};

export function isProjectColor(value: unknown): value is ProjectColor {
  return typeof value === "string" && (PROJECT_COLORS as readonly string[]).includes(value);
}
