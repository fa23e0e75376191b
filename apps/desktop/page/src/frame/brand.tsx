// The brand pieces: the star logo, the word mark, the highlight patch and
// the hero badge.
import type { ReactNode } from "react";
import type { LucideIcon } from "lucide-react";
import { STAR_PIECES, STAR_POLYGONS } from "../shapes/star";
import { BRAND_FILL, BRAND_PATCH, BRAND_STROKE, type BrandColor } from "./colors";

/** The five-piece star in its brand colours; 28 px unless sized. */
export function Logo({ size = 28, className = "" }: { size?: number; className?: string }) {
  return (
    <svg viewBox="0 0 100 100" width={size} height={size} className={className} aria-hidden>
      {STAR_POLYGONS.map((points, i) => (
        <polygon
          key={points}
          points={points}
          className={`${BRAND_FILL[STAR_PIECES[i].color]} ${BRAND_STROKE[STAR_PIECES[i].color]}`}
          strokeWidth={5}
          strokeLinejoin="round"
        />
      ))}
    </svg>
  );
}

/** The product name with its one accented letter. */
export function WordMark({ className = "" }: { className?: string }) {
  return (
    <span className={`font-heading font-extrabold tracking-tight ${className}`} aria-label="Quorvane">
      <span aria-hidden>
        Quorv<span className="text-wordmark">a</span>ne
      </span>
    </span>
  );
}

/** A word on a tilted brand-colour patch. */
export function Highlight({ children, color = "lime" }: { children: ReactNode; color?: BrandColor }) {
  return (
    <span className={`inline-block -rotate-3 rounded-md px-1.5 ${BRAND_PATCH[color]}`}>{children}</span>
  );
}

/**
 * An icon on a tilted brand-colour tile over a grey one; `small` gives the
 * 32 px single tile of page titles.
 */
export function HeroBadge({
  icon: Icon,
  color = "lime",
  spin = false,
  small = false,
}: {
  icon: LucideIcon;
  color?: BrandColor;
  spin?: boolean;
  small?: boolean;
}) {
  const iconClass = `${small ? "size-4" : "size-7"} ${spin ? "animate-spin" : ""}`;
  if (small) {
    return (
      <span className={`flex size-8 shrink-0 -rotate-3 items-center justify-center rounded-lg ${BRAND_PATCH[color]}`} aria-hidden>
        <Icon className={iconClass} />
      </span>
    );
  }
  return (
    <span className="relative block size-14 shrink-0" aria-hidden>
      <span className="absolute inset-0 translate-x-1.5 translate-y-1 rotate-6 rounded-2xl bg-neutral-200 dark:bg-neutral-800" />
      <span className={`absolute inset-0 flex -rotate-3 items-center justify-center rounded-2xl ${BRAND_PATCH[color]}`}>
        <Icon className={iconClass} />
      </span>
    </span>
  );
}
