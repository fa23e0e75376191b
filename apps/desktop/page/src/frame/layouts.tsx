// The layouts every screen is composed from.
import { useLayoutEffect, useRef, type MouseEvent, type ReactNode } from "react";
import { ChevronLeft, type LucideIcon } from "lucide-react";
import { HeroBadge } from "./brand";
import type { BrandColor } from "./colors";
import { ErrorLine } from "./controls";

export interface BaseLayoutProps {
  /** Centred in the free space. */
  children?: ReactNode;
  /** The notice line, under the content. */
  notice?: ReactNode;
  actions?: ReactNode;
  /** One link, in a row of its own that keeps its height when empty. */
  link?: ReactNode;
}

export function BaseLayout({ children, notice, actions, link }: BaseLayoutProps) {
  return (
    <div className="flex min-h-full flex-1 flex-col">
      <div className="flex flex-1 flex-col justify-center py-4">{children}</div>
      {notice && <div className="pb-3">{notice}</div>}
      {actions && <div className="flex flex-col gap-2">{actions}</div>}
      <div className="flex h-9 items-center justify-center">{link}</div>
    </div>
  );
}

/**
 * How long after an interrupt appears, in ms, a click may still be meant
 * for the screen before. (Keys have their own, longer wait: app/keyGuard.ts.)
 */
export const INPUT_GUARD_MS = 400;

/**
 * `BaseLayout` in a polite live region that swallows every click for 400 ms
 * after it was first drawn, so a click meant for the screen before does not
 * land on a button of the interrupt that replaced it.
 */
export function InterruptLayout(props: BaseLayoutProps) {
  const drawnAt = useRef<number | null>(null);
  useLayoutEffect(() => {
    drawnAt.current ??= performance.now();
  }, []);
  const guard = (event: MouseEvent) => {
    if (drawnAt.current === null || performance.now() - drawnAt.current < INPUT_GUARD_MS) {
      event.preventDefault();
      event.stopPropagation();
    }
  };
  return (
    <section aria-live="polite" className="flex min-h-full flex-col" onClickCapture={guard}>
      <BaseLayout {...props} />
    </section>
  );
}

export interface HeroLayoutProps {
  /** The hero drawing, usually a `HeroBadge`. */
  hero?: ReactNode;
  title: ReactNode;
  /** An optional line under the title. */
  line?: ReactNode;
  /** Further content under the line. */
  children?: ReactNode;
  error?: string | null;
  notice?: ReactNode;
  actions?: ReactNode;
  link?: ReactNode;
}

export function HeroLayout({ hero, title, line, children, error = null, notice, actions, link }: HeroLayoutProps) {
  return (
    <InterruptLayout
      notice={notice}
      actions={
        error !== null || actions ? (
          <>
            <ErrorLine text={error} />
            {actions}
          </>
        ) : undefined
      }
      link={link}
    >
      <div className="flex flex-col items-start gap-4">
        {hero}
        <h1 className="font-heading text-2xl font-semibold">{title}</h1>
        {line && <p className="max-w-[320px] text-neutral-600 dark:text-neutral-300">{line}</p>}
        {children}
      </div>
    </InterruptLayout>
  );
}

export interface PageLayoutProps {
  title: ReactNode;
  icon?: LucideIcon;
  color?: BrandColor;
  /** Draws the round "Back" button. */
  onBack?: () => void;
  children?: ReactNode;
}

export function PageLayout({ title, icon, color = "lime", onBack, children }: PageLayoutProps) {
  return (
    <div className="flex min-h-full flex-col gap-4 pt-1">
      <div className="flex items-center gap-3">
        {onBack && (
          <button
            type="button"
            onClick={onBack}
            aria-label="Back"
            title="Back"
            className="flex size-8 shrink-0 items-center justify-center rounded-full border border-neutral-300 text-neutral-600 hover:bg-neutral-100 dark:border-neutral-700 dark:text-neutral-300 dark:hover:bg-neutral-900"
          >
            <ChevronLeft className="size-4" aria-hidden />
          </button>
        )}
        {icon && <HeroBadge icon={icon} color={color} small />}
        <h1 className="font-heading text-xl font-semibold">{title}</h1>
      </div>
      {children}
    </div>
  );
}

export function SectionCard({
  title,
  icon: Icon,
  children,
  className = "",
}: {
  title: ReactNode;
  icon?: LucideIcon;
  children?: ReactNode;
  className?: string;
}) {
  return (
    <section className={`rounded-2xl border border-neutral-200 p-4 dark:border-neutral-800 ${className}`}>
      <h2 className="mb-2 flex items-center gap-2 text-sm font-semibold">
        {Icon && <Icon className="size-4 text-neutral-500" aria-hidden />}
        {title}
      </h2>
      {children}
    </section>
  );
}

/** Pushed to the bottom of the height left free, as the actions of a form. */
export function FooterBlock({ children }: { children?: ReactNode }) {
  return <div className="mt-auto flex flex-col gap-2 pt-4">{children}</div>;
}
