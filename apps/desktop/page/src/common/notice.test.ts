import { describe, expect, it } from "vitest";
import type { Status } from "../bridge/records";
import { calmStatus } from "../testing/status";
import { noticeFor, type Notice } from "./notice";

const NOW = 1717393200000; // 11:10 in Kolkata on 3 June 2024
const HOUR = 3_600_000;
const DAY = 24 * HOUR;

type SyncChanges = Partial<Status["sync"]>;
const withSync = (sync: SyncChanges, changes: Partial<Status> = {}) => {
  const status = calmStatus({ nowMs: NOW, phase: "not_working", ...changes });
  return { ...status, sync: { ...status.sync, ...sync } };
};

describe("noticeFor", () => {
  const cases: [string, Status, string | null, Notice | null][] = [
    ["nothing to say", withSync({}), null, null],
    ["the error line comes first", withSync({ problem: "Your plan ended", problemKind: "plan" }), "Wrong email or password.", { kind: "error", text: "Wrong email or password." }],
    ["a plan problem", withSync({ problem: "Your plan ended", problemKind: "plan" }), null, { kind: "plan", text: "Your plan ended" }],
    ["a paused company", withSync({ problem: "Paused", problemKind: "paused" }), null, { kind: "paused", text: "Paused" }],
    ["another problem", withSync({ problem: "Refused", problemKind: "device" }), null, { kind: "refused", text: "Refused" }],
    ["a problem while offline says nothing of it", withSync({ problem: "Refused", offlineSinceMs: NOW - 60_000 }), null, null],
    [
      "the owner's plan",
      withSync({}, { ownerPlan: { text: "Your trial ends soon", action: "Upgrade", page: "/billing" } }),
      null,
      { kind: "owner-plan", text: "Your trial ends soon", action: "Upgrade", page: "/billing" },
    ],
    [
      "back on the plan, one day",
      withSync({ back: { fromMs: NOW - 2 * HOUR, toMs: NOW - HOUR, kind: "plan" } }),
      null,
      { kind: "back", text: "You're back on your company's plan. Your saved time from Mon, 3 Jun was sent." },
    ],
    [
      "back for the company, two days",
      withSync({ back: { fromMs: NOW - DAY, toMs: NOW - HOUR, kind: "paused" } }),
      null,
      { kind: "back", text: "Quorvane is back for your company. Your saved time from Sun, 2 Jun to Mon, 3 Jun was sent." },
    ],
    [
      "back with no start",
      withSync({ back: { fromMs: null, toMs: NOW - 6 * HOUR + 1, kind: "plan" } }),
      null,
      { kind: "back", text: "You're back on your company's plan. Your saved time was sent." },
    ],
    ["back six hours ago is old news", withSync({ back: { fromMs: null, toMs: NOW - 6 * HOUR, kind: "plan" } }), null, null],
    [
      "offline three days",
      withSync({ waitingMinutes: 30, oldestWaitingMs: NOW - 3 * DAY - 1 }),
      null,
      { kind: "offline-long", text: "Offline for 3 days. Connect to the internet so your time reaches your company." },
    ],
    ["waiting exactly two days", withSync({ waitingMinutes: 30, oldestWaitingMs: NOW - 2 * DAY }), null, null],
    ["nothing waiting", withSync({ waitingMinutes: 0, oldestWaitingMs: NOW - 9 * DAY }), null, null],
    ["waiting with no oldest time", withSync({ waitingMinutes: 30, oldestWaitingMs: null }), null, null],
    [
      "a vanished project, required",
      withSync({}, { projectNote: "Website is archived", projectRequired: true }),
      null,
      { kind: "project-gone", text: "Website is archived. Choose another project.", required: true },
    ],
    [
      "a vanished project, not required",
      withSync({}, { projectNote: "Website is archived", projectRequired: false }),
      null,
      { kind: "project-gone", text: "Website is archived. Automatic for now.", required: false },
    ],
    [
      "input monitoring missing",
      withSync({}, { permissions: { inputMonitoring: false, accessibility: true, screenRecording: true, gnomeExtension: null } }),
      null,
      { kind: "permission", text: "Allow Input Monitoring, so your typing counts as yours and never as a program's." },
    ],
    [
      "input monitoring missing without the checks",
      withSync({}, { unusualChecks: false, permissions: { inputMonitoring: false, accessibility: true, screenRecording: true, gnomeExtension: null } }),
      null,
      null,
    ],
    ["offline for 119 s", withSync({ offlineSinceMs: NOW - 119_000 }), null, null],
    [
      "offline for 120 s",
      withSync({ offlineSinceMs: NOW - 120_000 }),
      null,
      { kind: "offline", text: "No internet since 11:08 am. Your time is saved on this PC and goes to the website by itself." },
    ],
    [
      "updated, not seen",
      withSync({}, { whatsNew: { version: "1.0.28", notes: "", seen: false } }),
      null,
      { kind: "updated", text: "Updated to 1.0.28 · What's new ›" },
    ],
    ["updated, seen", withSync({}, { whatsNew: { version: "1.0.28", notes: "", seen: true } }), null, null],
    ["updated, while working", withSync({}, { phase: "working", whatsNew: { version: "1.0.28", notes: "", seen: false } }), null, null],
  ];
  it.each(cases)("%s", (_name, status, error, notice) => {
    expect(noticeFor(status, error)).toEqual(notice);
  });

  it("leaves the offline notice out for a screen with its own sent line, and goes on down the rules", () => {
    const status = withSync({ offlineSinceMs: NOW - HOUR }, { whatsNew: { version: "1.0.28", notes: "", seen: false } });
    expect(noticeFor(status, null, false)?.kind).toBe("offline");
    expect(noticeFor(status, null, true)?.kind).toBe("updated");
  });
});
