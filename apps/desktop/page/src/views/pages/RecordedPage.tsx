// What is recorded for this company, and what never is, then the privacy
// notice the user agreed to.
import { Eye } from "lucide-react";
import { BRAND_PATCH, Caption, ErrorLine, PageLayout, SectionCard } from "../../frame";
import type { ViewProps } from "../../common/viewProps";
import { FullNotice, NoticeSummary } from "../account/NoticeBody";
import { recordedRows } from "./recorded";

export function RecordedPage({ status, error, close }: ViewProps) {
  return (
    <PageLayout title="What is recorded" icon={Eye} color="lime" onBack={close}>
      <ErrorLine text={error} />
      <SectionCard title="On for your company">
        <p className="mb-3 text-sm text-neutral-600 dark:text-neutral-300">
          Only from Start Work to End Work: nothing at all before or after. On a break, the keyboard, mouse and AI agents aren't watched.
        </p>
        <ul className="flex flex-col divide-y divide-neutral-200 dark:divide-neutral-800">
          {recordedRows(status).map((row) => (
            <li key={row.name} className="flex flex-col gap-1 py-2 first:pt-0 last:pb-0">
              <div className="flex items-center justify-between gap-2">
                <span className="text-sm font-medium">{row.name}</span>
                <span
                  className={`rounded-full px-2 py-0.5 text-xs ${
                    row.on ? BRAND_PATCH.lime : "bg-neutral-100 text-neutral-500 dark:bg-neutral-800 dark:text-neutral-400"
                  }`}
                >
                  {row.on ? "On" : "Off"}
                </span>
              </div>
              <Caption>{row.line}</Caption>
            </li>
          ))}
        </ul>
      </SectionCard>
      <NoticeSummary />
      <FullNotice />
    </PageLayout>
  );
}
