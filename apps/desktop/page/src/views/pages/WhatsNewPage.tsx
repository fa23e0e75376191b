// The notes of the version just installed.
import { useEffect, useRef } from "react";
import { Sparkles } from "lucide-react";
import { bridge } from "../../bridge/bridge";
import { BRAND_PATCH, ErrorLine, PageLayout, type BrandColor } from "../../frame";
import type { ViewProps } from "../../common/viewProps";

/** The notes as lines: bullets and spaces taken off, empty lines dropped. */
export function noteLines(notes: string): string[] {
  return notes
    .split(/\r\n|\r|\n/)
    .map((line) => line.replace(/^\s*[-*•]\s*/, "").trim())
    .filter((line) => line !== "");
}

const BADGES: readonly BrandColor[] = ["lime", "sky", "tangerine", "bubblegum"];

export function WhatsNewPage({ status, error, close }: ViewProps) {
  const whatsNew = status.whatsNew;
  const dismissed = useRef(false);
  useEffect(() => {
    if (!whatsNew || whatsNew.seen || dismissed.current) return;
    dismissed.current = true;
    void bridge.dismissWhatsNew().catch(() => {});
  }, [whatsNew]);
  const lines = noteLines(whatsNew?.notes ?? "");
  return (
    <PageLayout title={`What's new in ${whatsNew?.version ?? status.version}`} icon={Sparkles} color="lemon" onBack={close}>
      <ErrorLine text={error} />
      {lines.length > 0 ? (
        <ol className="flex flex-col gap-3">
          {lines.map((line, i) => (
            <li key={i} className="flex items-start gap-3">
              <span
                className={`flex size-6 shrink-0 items-center justify-center rounded-md text-xs font-semibold ${BRAND_PATCH[BADGES[i % 4]]} ${i % 2 === 0 ? "-rotate-3" : "rotate-3"}`}
              >
                {i + 1}
              </span>
              <span className="text-sm">{line}</span>
            </li>
          ))}
        </ol>
      ) : (
        <p className="text-sm">Small fixes and improvements.</p>
      )}
    </PageLayout>
  );
}
