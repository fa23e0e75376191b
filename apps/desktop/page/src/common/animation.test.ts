import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { manualTime } from "../testing/manualTime";
import { createAnimationSteps, HALO_AFTER_TICK_MS, HALO_STEP_MS, STEP_PROPERTIES } from "./animation";
import { createAppClock } from "./clock";

describe("the animation steps", () => {
  it("are set on the page's root under every name the styles read", () => {
    const styles = ["../styles.css", "../views/views.css"].map((file) => readFileSync(new URL(file, import.meta.url), "utf8"));
    const read = [...styles.join("\n").matchAll(/var\((--qv-[\w-]+)/g)].map((m) => m[1]);
    expect(read.length).toBeGreaterThan(0);
    for (const name of read) {
      expect(Object.keys(STEP_PROPERTIES)).toContain(name);
      expect(document.documentElement.style.getPropertyValue(name)).toBe(STEP_PROPERTIES[name]);
    }
    expect(STEP_PROPERTIES["--qv-halo-cycle"]).toBe("2400ms");
    expect(STEP_PROPERTIES["--qv-slide-time"]).toBe("300ms");
  });

  it("keep the grid of the latest halo when an earlier one is taken away", () => {
    // The clock on a halo step: 2 ms past the whole second and 50 ms after the tick.
    const steps = createAnimationSteps(createAppClock(manualTime(1_000_000_000 + 2 + HALO_AFTER_TICK_MS).source));
    const halo = () => ({ startTime: null }) as unknown as Animation;
    const first = steps.startHalo(halo(), 1_000);
    const second = steps.startHalo(halo(), 1_000 + HALO_STEP_MS);
    first();
    expect(steps.grid()).toBe(1_000 + HALO_STEP_MS);
    second();
    expect(steps.grid()).toBeNull();
  });
});
