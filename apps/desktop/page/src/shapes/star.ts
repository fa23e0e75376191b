// The star's shape: its five pieces, their names and colours, and the
// polygons that draw them. The logo and the day's star both draw it, so it
// depends on nothing.
export type BrandColor = "grape" | "lime" | "tangerine" | "sky" | "bubblegum" | "lemon" | "coral";

export interface StarPiece {
  id: "start" | "focus" | "break" | "day" | "end";
  name: string;
  color: BrandColor;
}

/** The pieces in bit order. */
export const STAR_PIECES: readonly StarPiece[] = [
  { id: "start", name: "Start Work", color: "lime" },
  { id: "focus", name: "Focus", color: "sky" },
  { id: "break", name: "Take a Break", color: "coral" },
  { id: "day", name: "Full day", color: "grape" },
  { id: "end", name: "End Work", color: "tangerine" },
];

/** The five polygons of the star in a 100 × 100 box, in piece order. */
export const STAR_POLYGONS: readonly string[] = [
  "50,47.8 40.01,34.05 50,5.8 59.99,34.05",
  "54.95,51.39 64.94,37.64 94.89,38.41 71.11,56.65",
  "53.06,57.21 69.22,62.46 77.74,91.19 53.06,74.21",
  "46.94,57.21 46.94,74.21 22.26,91.19 30.78,62.46",
  "45.05,51.39 28.89,56.65 5.11,38.41 35.06,37.64",
];
