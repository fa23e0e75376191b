import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, screen } from "@testing-library/react";
import type { Today } from "../bridge/records";
import { calmStatus } from "../testing/status";
import { DayTimeline, TodayTimeline } from "./DayTimeline";
import { StarDrawing } from "./StarDrawing";

afterEach(cleanup);

const MIN = 60_000;
const NINE = Date.UTC(2024, 5, 3, 3, 30);

describe("DayTimeline", () => {
  const stretches = [
    { fromMs: NINE, toMs: NINE + 50 * MIN, group: "worked" as const, projectId: "p1" },
    { fromMs: NINE + 50 * MIN, toMs: NINE + 60 * MIN, group: "break" as const, projectId: null },
    { fromMs: NINE + 60 * MIN, toMs: NINE + 90 * MIN, group: "worked" as const, projectId: null },
  ];
  const draw = (working: boolean) =>
    render(
      <DayTimeline
        stretches={stretches}
        agents={[{ fromMs: NINE, toMs: NINE + 10 * MIN, mode: "wait", remote: false }]}
        projects={[{ id: "p1", name: "Web", space: null, client: null, color: "rose", readOnly: false }]}
        schedule={null}
        nowMs={NINE + 100 * MIN}
        working={working}
        zone="Asia/Kolkata"
        labels="all"
      />,
    );

  it("while working draws the last stretch up to now with the now mark and a 'now' label", () => {
    const { container } = draw(true);
    const parts = [...container.querySelectorAll<HTMLElement>("[data-part^=stretch]")];
    expect(parts.map((p) => p.className.match(/bg-[a-z]+(-\d+)?/)?.[0])).toEqual(["bg-rose-700", "bg-break", "bg-worked"]);
    // The span ends at now, so the last stretch runs from 60% to the end.
    expect(parts[2].style.left).toBe("calc(60% + 1px)");
    expect(container.querySelector<HTMLElement>("[data-part=now]")?.style.left).toBe("100%");
    expect(container.textContent).toContain("now");
    // Waiting agents are never drawn.
    expect(container.querySelector("[data-part=agents]")).toBeNull();
  });

  it("after work ends at the last stretch, without a now mark", () => {
    const { container } = draw(false);
    expect(container.querySelector("[data-part=now]")).toBeNull();
    expect(container.textContent).toContain("10:30 am");
  });
});

describe("DayTimeline of a measured width", () => {
  afterEach(() => vi.unstubAllGlobals());

  // A 360 px timeline over a nine-hour schedule: 90 s a pixel.
  const schedule = { reminders: true, startMs: NINE, lunchMs: null, endMs: NINE + 540 * MIN };
  const day = (nowMs: number) => (
    <DayTimeline
      stretches={[{ fromMs: NINE, toMs: NINE + 100 * MIN, group: "worked", projectId: null }]}
      agents={[]}
      projects={[]}
      schedule={schedule}
      nowMs={nowMs}
      working
      zone="Asia/Kolkata"
      labels="all"
    />
  );

  it("is drawn again only once now has moved by a pixel", () => {
    let measured: () => void = () => {};
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(callback: () => void) {
          measured = callback;
        }
        observe() {}
        disconnect() {}
      },
    );
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({ width: 360 } as DOMRect);
    const now = NINE + 100 * MIN + 5_000;
    const { container, rerender } = render(day(now));
    act(() => measured());
    const drawn = container.innerHTML;
    const mark = () => container.querySelector<HTMLElement>("[data-part=now]")!.style.left;
    expect(mark()).toBe(`${(67 / 360) * 100}%`);
    rerender(day(now + 5_000));
    rerender(day(now + 45_000));
    expect(container.innerHTML).toBe(drawn);
    rerender(day(now + 90_000));
    expect(mark()).toBe(`${(68 / 360) * 100}%`);
    vi.restoreAllMocks();
  });
});

describe("TodayTimeline", () => {
  it("draws nothing while the day has no stretch", () => {
    const { container } = render(<TodayTimeline status={calmStatus()} today={{ stretches: [], agents: [] } as unknown as Today} />);
    expect(container.innerHTML).toBe("");
  });
});

describe("StarDrawing", () => {
  it("is an image named by its pieces when labelled, with the earned pieces flying in", () => {
    const { container } = render(<StarDrawing pieces={[true, false, true, false, true]} labelled assemble />);
    expect(screen.getByRole("img").getAttribute("aria-label")).toBe("3 of 5 pieces: Start Work, Take a Break and End Work.");
    const flying = [...container.querySelectorAll("polygon")].map((p) => p.classList.contains("animate-star-assemble"));
    expect(flying).toEqual([true, false, true, false, true]);
  });
});
