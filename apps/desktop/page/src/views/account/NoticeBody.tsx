// The privacy notice as the consent screen and the recorded page draw it:
// the short summary, then the full notice in collapsible sections.
import type { ReactNode } from "react";
import { Check, ChevronRight } from "lucide-react";
import { SectionCard } from "../../frame";
import { NOTICE_INTRO, NOTICE_SECTIONS, NOTICE_SUMMARY } from "./privacyNotice";

export function NoticeSummary() {
  return (
    <SectionCard title="In short">
      <ul className="flex flex-col gap-2 text-sm">
        {NOTICE_SUMMARY.map((item) => (
          <li key={item} className="flex items-start gap-2">
            <Check className="mt-0.5 size-4 shrink-0 text-worked" aria-hidden />
            <span>{item}</span>
          </li>
        ))}
      </ul>
    </SectionCard>
  );
}

/** The full notice; `children` go under its sections. */
export function FullNotice({ children }: { children?: ReactNode }) {
  return (
    <section className="flex flex-col gap-2">
      <h2 className="text-sm font-semibold">The full notice</h2>
      <p className="text-sm text-neutral-600 dark:text-neutral-300">{NOTICE_INTRO}</p>
      <div className="divide-y divide-neutral-200 rounded-2xl border border-neutral-200 dark:divide-neutral-800 dark:border-neutral-800">
        {NOTICE_SECTIONS.map((section) => (
          <details key={section.heading} className="group px-4 py-2">
            <summary className="flex cursor-pointer list-none items-center gap-2 text-sm font-medium [&::-webkit-details-marker]:hidden">
              <ChevronRight className="size-4 transition-transform group-open:rotate-90" aria-hidden />
              {section.heading}
            </summary>
            <ul className="mt-2 list-disc pl-10 text-sm text-neutral-700 dark:text-neutral-300">
              {section.items.map((item) => (
                <li key={item}>{item}</li>
              ))}
            </ul>
          </details>
        ))}
      </div>
      {children}
    </section>
  );
}
