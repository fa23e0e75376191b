import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { cleanup, fireEvent, screen } from "@testing-library/react";
import { fakeProgram } from "../../testing/fakeProgram";
import { calmStatus } from "../../testing/status";
import { renderScreen, settle } from "../testing/renderScreen";
import { Question } from "./Question";

beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  fakeProgram();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const NOW = calmStatus().nowMs;
const away = (fromMs: number, toMs: number) => calmStatus({ question: { fromMs, toMs } });

it("a note typed for one time away is not kept for the next one", async () => {
  // Clicks right after the question appears are held back; these come later.
  let clock = 0;
  vi.spyOn(performance, "now").mockImplementation(() => clock);
  const view = renderScreen(Question, away(NOW - 3_600_000, NOW - 3_000_000));
  clock += 1_000;
  fireEvent.click(screen.getByText("No, I was working"));
  fireEvent.change(screen.getByPlaceholderText("For example: meeting in the cabin"), {
    target: { value: "call with the client" },
  });

  // The same question again (a new status) keeps the note being written.
  view.update(away(NOW - 3_600_000, NOW - 3_000_000));
  await settle();
  expect(screen.getByDisplayValue("call with the client")).toBeTruthy();

  // A later absence replaces the question: it is asked from the start.
  view.update(away(NOW - 1_200_000, NOW - 600_000));
  await settle();
  expect(screen.queryByDisplayValue("call with the client")).toBeNull();
  expect(screen.getByText("Were you on a break?")).toBeTruthy();
});
