import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { fakeProgram } from "../testing/fakeProgram";
import { NoticeLine } from "./NoticeLine";

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("NoticeLine", () => {
  it("offline: Try now asks for a sync and rests for 4 s", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const program = fakeProgram();
    render(<NoticeLine notice={{ kind: "offline", text: "No internet since 9:00 am." }} open={() => {}} />);
    const button = screen.getByRole("button", { name: "Try now" }) as HTMLButtonElement;
    await act(async () => void fireEvent.click(button));
    expect(program.calls.map((c) => c.command)).toEqual(["sync_now"]);
    expect(button.disabled).toBe(true);
    await act(async () => void vi.advanceTimersByTime(3_999));
    expect(button.disabled).toBe(true);
    await act(async () => void vi.advanceTimersByTime(1));
    expect(button.disabled).toBe(false);
  });

  it("the owner's plan opens its page of the website", async () => {
    const program = fakeProgram();
    render(<NoticeLine notice={{ kind: "owner-plan", text: "Your trial ends soon", action: "Upgrade", page: "/billing" }} open={() => {}} />);
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: /Your trial ends soon Upgrade/ })));
    expect(program.calls).toEqual([{ command: "open_dashboard", args: { page: "/billing" } }]);
  });

  it.each<[Parameters<typeof NoticeLine>[0]["notice"], string | null]>([
    [{ kind: "permission", text: "Allow Input Monitoring" }, "this-mac"],
    [{ kind: "project-gone", text: "Gone. Choose another project.", required: true }, "working-on"],
    [{ kind: "updated", text: "Updated to 2 · What's new ›" }, "whats-new"],
    [{ kind: "project-gone", text: "Gone. Automatic for now.", required: false }, null],
    [{ kind: "back", text: "You're back." }, null],
  ])("%o opens %s", (notice, page) => {
    const open = vi.fn();
    render(<NoticeLine notice={notice} open={open} />);
    const button = screen.queryByRole("button");
    if (page === null) {
      expect(button).toBeNull();
      expect(screen.getByText(notice!.text)).toBeTruthy();
      return;
    }
    fireEvent.click(button!);
    expect(open).toHaveBeenCalledWith(page);
  });

  it("an error reads as an alert, and no notice draws nothing", () => {
    const { container, rerender } = render(<NoticeLine notice={{ kind: "error", text: "Work isn't open" }} open={() => {}} />);
    expect(screen.getByRole("alert").textContent).toBe("Work isn't open");
    rerender(<NoticeLine notice={null} open={() => {}} />);
    expect(container.innerHTML).toBe("");
  });
});
