// The day's star: earned pieces in their colours, the rest faint; with
// `assemble` the earned pieces fly into place.
import type { CSSProperties } from "react";
import { BRAND_FILL, BRAND_STROKE } from "../frame/colors";
import { STAR_PIECES, STAR_POLYGONS } from "../shapes/star";
import { piecesSentence } from "./star";

// Where each piece flies in from: x, y (px) and rotation (degrees).
const FLIGHTS: readonly [number, number, number][] = [
  [0, -34, -40],
  [32, -10, 35],
  [20, 28, -30],
  [-20, 28, 40],
  [-32, -10, -35],
];

export interface StarDrawingProps {
  /** Five earned flags in piece order. */
  pieces: readonly boolean[];
  assemble?: boolean;
  /** Makes the drawing an image named by the pieces sentence. */
  labelled?: boolean;
  size?: number;
  className?: string;
}

export function StarDrawing({ pieces, assemble = false, labelled = false, size = 96, className = "" }: StarDrawingProps) {
  const naming = labelled ? { role: "img", "aria-label": piecesSentence(pieces) } : { "aria-hidden": true };
  return (
    <svg viewBox="0 0 100 100" width={size} height={size} className={`overflow-visible ${className}`} {...naming}>
      {STAR_POLYGONS.map((points, i) => {
        const earned = pieces[i] === true;
        const colour = `${BRAND_FILL[STAR_PIECES[i].color]} ${BRAND_STROKE[STAR_PIECES[i].color]}`;
        const look = earned ? colour : `${colour} opacity-35 dark:fill-white dark:stroke-white dark:opacity-13`;
        const [x, y, r] = FLIGHTS[i];
        const flight: CSSProperties | undefined =
          assemble && earned
            ? ({
                "--fly-x": `${x}px`,
                "--fly-y": `${y}px`,
                "--fly-r": `${r}deg`,
                animationDelay: `${0.05 + 0.07 * i}s`,
                transformBox: "fill-box",
                transformOrigin: "center",
              } as CSSProperties)
            : undefined;
        return (
          <polygon
            key={points}
            points={points}
            strokeWidth={5}
            strokeLinejoin="round"
            className={`${look} ${flight ? "animate-star-assemble" : ""}`}
            style={flight}
            data-piece={STAR_PIECES[i].id}
            data-earned={earned}
          />
        );
      })}
    </svg>
  );
}
