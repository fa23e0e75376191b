// The day-done view, the break, meeting and working-on pages and the
// quick-note window in Debian's Chromium, served as the program serves them,
// with the fake program answering. Keeps a screenshot of each in the output
// folder and fails on any console or page error.
//
//   node tests/browser/pages.mjs --server <quorvane-serve-page> --out <folder>

import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";
import { WAIT, checker, runSuite, suiteArguments } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const values = suiteArguments("pages.mjs");

const { failures, check } = checker();

async function openPage(browser, url) {
  const context = await browser.newContext({ viewport: { width: 400, height: 540 }, reducedMotion: "reduce" });
  const page = await context.newPage();
  const problems = [];
  page.on("console", (m) => m.type() === "error" && problems.push(`console error: ${m.text()}`));
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("requestfailed", (r) => problems.push(`request failed: ${r.url()}`));
  // Time flows, and moves on at once where a test says (a view takes no Enter in its first 700 ms).
  await page.clock.install();
  await page.addInitScript({ path: join(here, "../fake-program.js") });
  await page.goto(url, { waitUntil: "load", timeout: WAIT });
  const shot = async (name) => {
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(values.out, name) });
  };
  const sent = (command) =>
    page.evaluate((c) => window.__fakeProgram.calls.filter((x) => x.command === c).map((x) => x.args), command);
  const forget = () => page.evaluate(() => (window.__fakeProgram.calls.length = 0));
  return { context, page, problems, shot, sent, forget };
}

const nowMs = 1797240000000; // 2:50 pm in Kolkata
const MIN = 60_000;

// The main window with the helpers its walks share; each walk starts where
// the one before ended.
async function openMainWindow(browser, origin) {
  const opened = await openPage(browser, `${origin}/index.html`);
  const { page, problems } = opened;
  // Changes stay for the statuses after.
  const status = (changes) =>
    page.evaluate((c) => window.__fakeProgram.emit("status", { ...Object.assign(window.__fakeProgram.status, c) }), changes);
  const open = (name) => page.evaluate((n) => window.__fakeProgram.emit("open-page", n), name);
  // A screen that fails to draw leaves only the error page: say why.
  const view = (key) =>
    page
      .locator(`[data-view="${key}"]`)
      .waitFor({ timeout: WAIT })
      .catch((error) => {
        throw new Error(`the view ${key} did not show (${problems.join("; ") || "no page error"})`, { cause: error });
      });
  const tiles = () =>
    page.locator('[data-view="opened:break"] .grid button > span:first-child').allTextContents();
  await view("base:not-started");
  return { ...opened, status, open, view, tiles };
}

// The break, meeting and working-on pages.
async function breakPages({ page, shot, sent, forget, status, open, view, tiles }) {
  const projects = [
    { id: "p1", name: "Website", space: "Marketing", client: "Acme", color: "teal", readOnly: false },
    { id: "p2", name: "Mobile app", space: null, client: null, color: "violet", readOnly: true },
    { id: "p3", name: "Support", space: null, client: null, color: null, readOnly: false },
  ];
  await status({ phase: "working", freeBreakLeftMs: 20 * MIN, projects, currentProject: projects[0] });
  await open("break");
  await view("opened:break");
  check(JSON.stringify(await tiles()) === JSON.stringify(["15 min", "Lunch", "No limit"]), "20 free minutes: 15 min, Lunch, No limit");
  await shot("page-break.png");

  await status({ phase: "working", freeBreakLeftMs: 15 * MIN });
  await page.getByText("15 min of free break time left today.").waitFor({ timeout: WAIT });
  check(JSON.stringify(await tiles()) === JSON.stringify(["Lunch", "No limit"]), "15 free minutes: no 15 min tile");

  await status({ phase: "working", freeBreakLeftMs: 59_999 });
  await page.getByText("Your free break time is used up today.").waitFor({ timeout: WAIT });
  check(true, "less than a minute left shows the request form");
  const reason = page.getByRole("textbox", { name: "Reason for your manager" });
  await reason.fill("x".repeat(301));
  check((await reason.inputValue()).length === 300, "the reason stops at 300 characters");
  await reason.fill("Bank visit");
  await shot("page-break-request.png");
  await forget();
  await page.clock.runFor(750);
  await reason.press("Enter");
  await view("base:working");
  check(JSON.stringify(await sent("ask_for_break")) === JSON.stringify([{ note: "Bank visit" }]), "Enter asks for the break and the page closes");

  await status({ phase: "working", freeBreakLeftMs: 60 * MIN });
  await open("break");
  await forget();
  await page.getByRole("button", { name: /^30 min/ }).click();
  await view("base:working");
  check(JSON.stringify(await sent("take_break")) === JSON.stringify([{ minutes: 30, lunch: false }]), "a tile takes its break");

  await open("meeting");
  await view("opened:meeting");
  await status({ phase: "working", meetingNotes: ["Standup", "Client visit"], meetingAutoMinutes: 60 });
  await page.getByRole("button", { name: "Client visit" }).click();
  await shot("page-meeting.png");
  // A long description's pill stays one line inside the window.
  const long = "Quarterly planning with the whole design team in the big room upstairs, then lunch together at the corner café";
  await status({ phase: "working", meetingNotes: ["Standup", long, "https://meet.example.com/a-very-long-room-name-without-any-spaces-at-all"] });
  const pills = await page
    .locator('[data-view="opened:meeting"] [aria-pressed]')
    .evaluateAll((all) => all.map((p) => ({ right: p.getBoundingClientRect().right, height: p.getBoundingClientRect().height })));
  check(
    pills.every((p) => p.right <= 400 && p.height < 40),
    `long meeting descriptions' pills are one line inside the window (${JSON.stringify(pills)})`,
  );
  await shot("page-meeting-long.png");
  await page.getByRole("button", { name: long }).click();
  check((await page.getByLabel("Description").inputValue()) === long, "a cut pill still gives its whole description");
  await status({ phase: "working", meetingNotes: ["Standup", "Client visit"] });
  await page.getByRole("button", { name: "Client visit" }).click();
  await forget();
  await page.getByRole("button", { name: "Start Meeting" }).click();
  await view("base:working");
  check(JSON.stringify(await sent("start_meeting")) === JSON.stringify([{ note: "Client visit", minutes: 60 }]), "a meeting starts with the chosen pill");

  await open("working-on");
  await view("opened:working-on");
  await shot("page-working-on.png");
  await forget();
  await page.getByRole("button", { name: /Mobile app/ }).click();
  await view("base:working");
  check(JSON.stringify(await sent("set_project")) === JSON.stringify([{ projectId: "p2", taskId: null }]), "a project row sets the project");
}

async function settingsPages({ page, shot, sent, forget, status, open, view }) {
  // The settings pages.
  await open("preferences");
  await view("opened:preferences");
  // Each switch's knob sits inside its track, at the left end when off and
  // at the right end when on.
  const knobs = await page.getByRole("switch").evaluateAll((switches) =>
    switches.map((s) => {
      const track = s.getBoundingClientRect();
      const knob = s.firstElementChild.getBoundingClientRect();
      return { on: s.getAttribute("aria-checked") === "true", left: knob.left - track.left, right: track.right - knob.right };
    }),
  );
  const atItsEnd = (k) => k.left >= 0 && k.right >= 0 && (k.on ? k.right : k.left) <= 3;
  check(
    knobs.some((k) => k.on) && knobs.some((k) => !k.on) && knobs.every(atItsEnd),
    `every switch's knob is at its end of the track (${JSON.stringify(knobs)})`,
  );
  await forget();
  await page.getByRole("switch", { name: "Show notifications" }).click();
  await page.getByRole("switch", { name: "Use keyboard shortcuts in any app" }).click();
  check(
    JSON.stringify((await sent("set_task_toasts")).concat(await sent("set_shortcuts"))) ===
      JSON.stringify([{ on: false }, { on: true }]),
    "the preference switches send their commands",
  );
  await shot("page-preferences.png");
  // A refused shortcut: its error line, under the keys' card below the
  // fold, comes into view whole.
  await page.evaluate(() => {
    window.__fakeProgram.answers.set_shortcuts = { error: { message: "Another app already uses Ctrl+Alt+S and Ctrl+Alt+B and Ctrl+Alt+M and Ctrl+Alt+W.", code: null } };
  });
  await page.getByRole("switch", { name: "Use keyboard shortcuts in any app" }).click();
  const inView = await page
    .waitForFunction(() => {
      const line = [...document.querySelectorAll("[role=alert]")].find((a) => a.textContent.includes("Another app already uses"));
      if (!line) return false;
      const r = line.getBoundingClientRect();
      const frame = document.querySelector("main").getBoundingClientRect();
      return r.top >= frame.top && r.bottom <= frame.bottom;
    }, null, { timeout: WAIT })
    .then(() => true, () => false);
  check(inView, "a refused shortcut's error line shows whole in the window");
  await shot("page-preferences-refused.png");
  await page.evaluate(() => delete window.__fakeProgram.answers.set_shortcuts);
  await page.evaluate(() => (window.__fakeProgram.answers.check_for_updates = { ok: "1.1.0" }));
  await open("updates");
  await view("opened:updates");
  await page.getByText("Version 1.1.0 is available").waitFor({ timeout: WAIT });
  check(true, "the updates page checks when it opens");
  await shot("page-updates.png");
  await status({ permissions: { inputMonitoring: false, accessibility: true, screenRecording: false } });
  await open("this-mac");
  await view("opened:this-mac");
  await shot("page-this-mac.png");
  await status({ whatsNew: { version: "1.0.27", notes: "- Quick notes take pictures\n\n* The day ends with your star", seen: false } });
  await open("whats-new");
  await view("opened:whats-new");
  await page.waitForFunction(() => window.__fakeProgram.calls.some((c) => c.command === "dismiss_whats_new"), null, { timeout: WAIT });
  check((await page.locator("ol li").count()) === 2, "what's new lists its two notes");
  await shot("page-whats-new.png");
  await page.keyboard.press("Escape");
  await status({ whatsNew: null });
}

// The end of the day, with a star, a sync line and a timesheet line: the
// day summary and the timesheet the program answers with.
const nine = nowMs - 350 * MIN;
const DAY_DONE_TODAY = {
  unreadable: false,
  stretches: [
    { fromMs: nine, toMs: nine + 240 * MIN, group: "worked", projectId: null },
    { fromMs: nine + 240 * MIN, toMs: nine + 270 * MIN, group: "break", projectId: null },
    { fromMs: nine + 270 * MIN, toMs: nine + 340 * MIN, group: "worked", projectId: null },
  ],
  agents: [],
  active: 290,
  meeting: 20,
  workedSeconds: 18_600,
  onBreak: 30,
  idle: 4,
  inactive: 6,
  appMinutes: 210,
  siteMinutes: 80,
  screenshots: 0,
  focus: { fromMs: nine + 20 * MIN, toMs: nine + 115 * MIN },
  meetings: 1,
  picked: [{ projectId: "p1", minutes: 200 }, { projectId: null, minutes: 110 }],
  tokens: [{ name: "Claude Code", tokens: 1_250_000 }, { name: "Codex", tokens: 300_000 }],
  agentWork: 25,
  agentBeside: 40,
  agentWaited: 5,
  agentRemote: 0,
  firstRemoteMs: null,
};
const DAY_DONE_SHEET = {
  looseTotal: 45,
  date: "2026-12-14",
  loose: [
    { kind: "app", name: "Figma", minutes: 30, suggestion: { projectId: "p1" } },
    { kind: "site", name: "docs.example.com", minutes: 15, suggestion: null },
  ],
  projects: { p1: { name: "Website" } },
  week: { week: "2026-12-07", last: true, worked: 2400, unsorted: 45, approvalOn: true, canSubmit: true, status: "open", notYet: null, approver: "manager" },
};

async function dayEnd({ page, shot, sent, forget, status, view }) {
  await page.evaluate(
    ({ today, sheet }) => {
      window.__fakeProgram.answers.today = { ok: today };
      window.__fakeProgram.answers.timesheet = { ok: sheet };
    },
    { today: DAY_DONE_TODAY, sheet: DAY_DONE_SHEET },
  );
  await status({
    phase: "not_working",
    workedSeconds: 18_600,
    sync: { ...(await page.evaluate(() => window.__fakeProgram.status.sync)), allSent: true, lastSentMs: nowMs - 5 * MIN, lastSyncedMs: nowMs - 5 * MIN },
    tolva: {
      date: "2026-12-14",
      pieces: 0b11111,
      earned: 5,
      complete: true,
      streak: 3,
      line: "",
      stickers: ["first_star"],
      tolva: { latest: [{ from: "Priya Nair", reason: "great_focus" }], count: 1 },
      sky: null,
      expected: true,
      worked: true,
      endFinishes: false,
    },
  });
  await view("base:day-done");
  await page.getByText("45 min today has no project.").waitFor({ timeout: WAIT });
  await page.getByText("Star complete").waitFor({ timeout: WAIT });
  check(true, "day-done shows the star and the timesheet line");
  await shot("view-day-done.png");
  await page.keyboard.press("Escape");
  await view("base:day-done");
  await page.getByRole("button", { name: "Sort it" }).click();
  await view("opened:sort-today");
  await page.getByText("Website?").waitFor({ timeout: WAIT });
  await shot("page-sort-today.png");
  await forget();
  await page.getByRole("button", { name: "Yes" }).click();
  await page.waitForFunction(() => window.__fakeProgram.calls.filter((c) => c.command === "timesheet").length > 0, null, { timeout: WAIT });
  check(
    JSON.stringify(await sent("sort_today")) === JSON.stringify([{ date: "2026-12-14", kind: "app", name: "Figma", projectId: "p1" }]),
    "Yes sorts the row to its suggestion and the page asks again",
  );
  await page.keyboard.press("Escape");
  await view("base:day-done");
  await page.getByRole("button", { name: /^5 h 10 min worked · your 3rd day in a row$/ }).click();
  await view("opened:today");
  await page.getByText("Your star is complete").waitFor({ timeout: WAIT });
  check(true, "the star card's link opens today's page with the day and its star");
  await shot("page-today.png");
  await page.keyboard.press("Escape");
  await view("base:day-done");
}

async function recordedPage({ page, shot, status, open, view }) {
  await status({ screenshotsPerHour: 4, unusualChecks: true, webWaitOn: false, agentWorkMinutes: 20 });
  await open("recorded");
  await view("opened:recorded");
  const badge = (name) => page.locator("li", { has: page.getByText(name, { exact: true }) }).locator("span.rounded-full").textContent();
  check((await badge("Screenshots")) === "On" && (await badge("AI websites")) === "Off", "what is recorded follows the company's settings");
  await page.getByText("About 4 an hour, at random times while you work at the PC", { exact: false }).waitFor({ timeout: WAIT });
  await shot("page-recorded.png");
  await page.getByText("What it never records").click();
  await page.getByText("Anything from your camera or microphone.").waitFor({ timeout: WAIT });
  check(true, "the privacy notice's sections open");
  await shot("page-recorded-notice.png");
}

// The quick-note window: a draft brought back, pasting, the tick list, pictures, saving.
async function quickNote({ page, shot, sent }) {
  await page.evaluate((savedMs) => {
    const program = window.__fakeProgram;
    program.status.currentTask = null;
    program.answers.note_ready = { ok: true };
    program.answers.note_setup = { ok: { key: true, keyTypes: false, draft: { body: "Call back\nabout the invoice", projectId: null, taskId: null, post: false, savedMs } } };
    // The window is shown again: a fresh editor with the draft.
    program.emit("open-note", null);
  }, nowMs);
  await page.getByText("Quick note").waitFor({ timeout: WAIT });
  const title = page.getByRole("textbox", { name: "Note" });
  const rest = page.getByRole("textbox", { name: "More words" });
  await page.getByText(/^Your draft from/).waitFor({ timeout: WAIT });
  check((await title.inputValue()) === "Call back" && (await rest.inputValue()) === "about the invoice", "the draft comes back split");

  await title.evaluate((field) => {
    const data = new DataTransfer();
    data.setData("text/plain", "Invoice 42\nsend by Friday");
    field.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  });
  check((await title.inputValue()) === "Call backInvoice 42", "a pasted first line goes to the title");
  check((await rest.inputValue()) === "send by Friday\nabout the invoice", "the pasted other lines go in front of the rest");

  await rest.fill("milk\n  * [x] eggs");
  await page.getByRole("button", { name: "Tick list" }).click();
  check((await rest.inputValue()) === "milk\n  eggs", "the tick list takes the box off the last line");

  // Picture files chosen with the picture button: each a one-pixel PNG,
  // grown to its size after its end, or bytes that only say PNG.
  const choose = (files) =>
    page.evaluate((files) => {
      const onePixel = Uint8Array.from(
        atob("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="),
        (c) => c.charCodeAt(0),
      );
      const data = new DataTransfer();
      for (const { name, size, type, junk } of files) {
        const bytes = new Uint8Array(size);
        if (!junk) bytes.set(onePixel.subarray(0, Math.min(size, onePixel.length)));
        data.items.add(new File([bytes], name, { type: type ?? "image/png" }));
      }
      const input = document.querySelector('input[type="file"]');
      input.files = data.files;
      input.dispatchEvent(new Event("change", { bubbles: true }));
    }, files);
  const alert = () => page.getByRole("alert").textContent({ timeout: WAIT });

  // Bytes that only say PNG: no thumbnail, and the note says why; a good
  // picture after that takes the message away.
  await choose([{ name: "fake.png", size: 100, junk: true }]);
  check((await alert()) === "fake.png couldn't be opened as a picture.", "a file that only says PNG is refused with its name");
  check((await page.locator("li img").count()) === 0, "and leaves no broken thumbnail");
  await choose([{ name: "p1.png", size: 200 }]);
  await page.locator("li img").first().waitFor({ timeout: WAIT });
  check((await page.getByRole("alert").count()) === 0, "a good picture after it takes the old message away");
  await page.getByRole("button", { name: "Remove p1.png" }).click();

  // Pictures at the byte limit, one byte over it, a BMP and a sixth.
  await choose([
    { name: "edge.png", size: 26_214_400 },
    { name: "over.png", size: 26_214_401 },
    { name: "scan.bmp", size: 10, type: "image/bmp" },
    ...[2, 3, 4, 5, 6].map((n) => ({ name: `p${n}.png`, size: 200 })),
  ]);
  await page.locator("li img").nth(4).waitFor({ timeout: WAIT });
  const names = await page.locator("li img").evaluateAll((imgs) => imgs.map((i) => i.alt));
  check(JSON.stringify(names) === JSON.stringify(["edge.png", "p2.png", "p3.png", "p4.png", "p5.png"]), `five pictures kept, the sixth dropped (${names})`);
  check(await page.getByRole("button", { name: "Add a picture" }).isDisabled(), "no more pictures at five");
  await shot("note.png");

  await page.keyboard.press("Control+Enter");
  await page.getByText("Saved in your notes").waitFor({ timeout: WAIT });
  const saved = (await sent("save_note"))[0]?.note;
  check(saved?.pictures.length === 5 && saved.pictures[0].data.length === 34_952_536, "the picture at the limit goes whole");
  await page.getByText("Quick note").waitFor({ state: "detached", timeout: WAIT });
  check(JSON.stringify(await sent("close_note")) === JSON.stringify([{ draft: null }]), "the window closes after the save");
}

async function dropNoteWhileClosing({ page }) {
  // drop-note while a close waits for its answer.
  await page.evaluate(() => {
    const program = window.__fakeProgram;
    program.answers.note_setup = { ok: { key: true, keyTypes: false, draft: null } };
    const post = program.post;
    program.post = (text) => {
      if (JSON.parse(text).command !== "close_note") return post(text);
      program.calls.push({ command: "close_note", args: JSON.parse(text).args });
      return new Promise((resolve) => (window.__answerClose = () => resolve(JSON.stringify({ ok: null }))));
    };
    program.emit("open-note", null);
  });
  await page.getByText("Quick note").waitFor({ timeout: WAIT });
  await page.getByRole("textbox", { name: "Note" }).fill("half written");
  await page.keyboard.press("Escape");
  await page.evaluate(() => window.__fakeProgram.emit("drop-note", null));
  await page.getByText("Quick note").waitFor({ state: "detached", timeout: WAIT });
  await page.evaluate(() => window.__fakeProgram.emit("open-note", null));
  await page.getByText("Quick note").waitFor({ timeout: WAIT });
  // The answer, then two frames for React to draw whatever it leads to.
  await page.evaluate(async () => {
    window.__answerClose();
    for (let i = 0; i < 2; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
  });
  check((await page.getByText("Quick note").count()) === 1, "a close answered after drop-note leaves the new editor open");
}

await runSuite(values, failures, async ({ browser, origin }) => {
  // The main window's pages.
  const main = await openMainWindow(browser, origin);
  for (const walk of [breakPages, settingsPages, dayEnd, recordedPage]) await walk(main);
  check(main.problems.length === 0, `the pages run cleanly (${main.problems.join("; ")})`);
  await main.context.close();

  // The quick-note window.
  const note = await openPage(browser, `${origin}/index.html?window=note`);
  for (const walk of [quickNote, dropNoteWhileClosing]) await walk(note);
  check(note.problems.length === 0, `the quick-note window runs cleanly (${note.problems.join("; ")})`);
  await note.context.close();
});
