// Walks the account screens, the day views and the interrupts in Debian's
// Chromium, the page served as the program serves it and the fake program
// answering at the level of the real transport. Every status is derived
// from the program's own status record (written by its tests). The browser
// runs in Los Angeles while the status says Kolkata, so a clock text in the
// browser's zone shows up as a failure. The page's clock is held still and
// moved by hand, so the click guard of the interrupts is tested without
// waiting. Keeps a picture of each screen in the output folder.
//
//   node tests/browser/screens.mjs --server <quorvane-serve-page> --out <folder>
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";
import { WAIT, checker, runSuite, suiteArguments } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const values = suiteArguments("screens.mjs");

const { failures, check } = checker();

// The program's record, made calm: nothing in front of the day view.
const PROGRAM = JSON.parse(readFileSync(join(here, "../../../app/state/testdata/status.json"), "utf8"));
const CALM = {
  ...PROGRAM,
  closeHint: null,
  prompt: null,
  question: null,
  answered: null,
  seatQuestion: null,
  autoEnded: null,
  signedOut: null,
  update: null,
  whatsNew: null,
  ownerPlan: null,
  projectNote: null,
  tolva: null,
  agent: null,
};
const NOW = PROGRAM.nowMs; // 11:10 am in Kolkata, 10:40 pm the day before in Los Angeles.
const MIN = 60_000;
const at = (hour, minute) => {
  // An instant of the status's day in Kolkata (UTC+5:30).
  const day = Math.floor((NOW + 330 * MIN) / 86_400_000) * 86_400_000;
  return day + (hour * 60 + minute - 330) * MIN;
};

// The page with the fake program and the page's clock held still, and the
// helpers the walks below share; each walk starts where the one before ended.
async function openScreens(browser, origin) {
  const context = await browser.newContext({
    viewport: { width: 400, height: 600 },
    reducedMotion: "reduce",
    timezoneId: "America/Los_Angeles",
  });
  const page = await context.newPage();
  const problems = [];
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console error: ${message.text()}`);
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  await page.clock.install({ time: NOW });
  await page.addInitScript({ path: join(here, "../fake-program.js") });
  await page.addInitScript((status) => (window.__fakeProgram.answers.status = { ok: status }), {
    ...CALM,
    account: null,
    lastEmail: null,
  });
  await page.goto(`${origin}/index.html`, { waitUntil: "load", timeout: WAIT });
  // From here on time moves only when the test says.
  await page.clock.pauseAt(NOW + 60_000);

  const emit = (changes) =>
    page.evaluate((status) => window.__fakeProgram.emit("status", status), { ...CALM, ...changes });
  const openPage = (name) => page.evaluate((n) => window.__fakeProgram.emit("open-page", n), name);
  const answer = (command, reply) =>
    page.evaluate(([c, r]) => (window.__fakeProgram.answers[c] = r), [command, reply]);
  const clearCalls = () => page.evaluate(() => (window.__fakeProgram.calls.length = 0));
  const calls = (command) =>
    page.evaluate((c) => window.__fakeProgram.calls.filter((call) => call.command === c).map((call) => call.args), command);
  const view = (key) => page.locator(`[data-view="${key}"]`).waitFor({ timeout: WAIT });
  const text = (t) => page.getByText(t, { exact: true }).first().waitFor({ timeout: WAIT });
  const has = async (t) => (await page.getByText(t, { exact: true }).count()) > 0;
  const button = (name) => page.getByRole("button", { name, exact: true });
  // An interrupt takes clicks 400 ms after it appeared, a view keys 700 ms after.
  const settle = () => page.clock.runFor(750);
  const shot = async (name) => {
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(values.out, name), fullPage: true });
  };
  // The next command of that name is held until released with a reply.
  const hold = (command) =>
    page.evaluate((c) => {
      const program = window.__fakeProgram;
      const post = program.post;
      program.post = (message) => {
        const { command: name, args } = JSON.parse(message);
        if (name !== c) return post(message);
        program.calls.push({ command: name, args });
        program.post = post;
        return new Promise((resolve) => (window.__release = (reply) => resolve(JSON.stringify(reply))));
      };
    }, command);
  const release = (reply) => page.evaluate((r) => window.__release(r), reply);
  const signedIn = (changes = {}) => emit({ phase: "working", ...changes });
  // How far the main area runs over the window's height.
  const overflow = () =>
    page.evaluate(() => {
      const main = document.querySelector("main");
      return main.scrollHeight - main.clientHeight;
    });
  return { context, problems, page, emit, openPage, answer, clearCalls, calls, view, text, has, button, settle, shot, hold, release, signedIn, overflow };
}

// ---- Sign-in ----------------------------------------------------------
async function signIn({ page, calls, view, text, has, button, shot, hold, release, overflow }) {
  // In the window's own height, a refusal must not make the screen scroll.
  await page.setViewportSize({ width: 400, height: 540 });
  await view("sign-in");
  await text("Sign in");
  await shot("sign-in.png");

  await page.getByLabel("Email").fill("   ");
  await page.getByLabel("Password", { exact: true }).fill("secret");
  await button("Sign in").click();
  await text("Enter your email and password.");
  check((await calls("sign_in")).length === 0, "an e-mail of spaces is refused without a call");
  check((await overflow()) <= 0, `the refusal fits in the window (${await overflow()} px over)`);

  // The first step asks for a code; codes answer by the table below.
  await page.evaluate(() => {
    const refusals = {
      "111111": { message: "bad code", code: "INVALID_CODE" },
      "abcde-12345": null,
    };
    window.__fakeProgram.answers.sign_in = (args) => {
      if (args.code === undefined) return { ok: { codeNeeded: true } };
      const refusal = refusals[args.code];
      return refusal ? { error: refusal } : { ok: { codeNeeded: false } };
    };
  });
  await page.getByLabel("Email").fill("asha@example.in");
  await page.getByLabel("Password", { exact: true }).press("Enter");
  await text("Enter your code");
  check((await calls("sign_in")).at(-1)?.code === undefined, "the first step sends no code");
  await shot("sign-in-code.png");

  const boxes = page.getByRole("group", { name: "6-digit code" }).getByRole("textbox");
  await boxes.first().pressSequentially("12345");
  await button("Continue").click();
  await text("Enter the 6-digit code from your authenticator app.");
  check((await calls("sign_in")).length === 1, "five digits send nothing");

  // A pasted code of six digits signs in at once.
  await boxes.first().focus();
  await page.evaluate(() => {
    const data = new DataTransfer();
    data.setData("text/plain", "111 111");
    document.activeElement.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  });
  await text("That code didn't work. Check that the time on your phone is correct and try again.");
  const pasted = await calls("sign_in");
  check(pasted.length === 2 && pasted[1].code === "111111", `a pasted code is sent once, as digits (${JSON.stringify(pasted.at(-1))})`);
  check((await boxes.first().inputValue()) === "" && (await has("Enter your code")), "a refused code empties the boxes and stays in the code step");
  check((await overflow()) <= 0, `the refused code fits in the window (${await overflow()} px over)`);

  // The sixth digit while the call is under way sends nothing more.
  await hold("sign_in");
  await boxes.first().pressSequentially("222222");
  await boxes.nth(5).press("Backspace");
  await boxes.nth(5).pressSequentially("2");
  await boxes.first().press("Enter");
  check((await calls("sign_in")).length === 3, "the sixth digit while busy sends once");
  await release({ error: { message: "", code: "TOO_MANY_ATTEMPTS_REQUEST_NEW_CODE" } });
  await text("Too many wrong codes. Please sign in again.");

  await button("Lost your phone? Use a backup code").click();
  const backup = page.getByLabel("Backup code");
  check(
    (await backup.inputValue()) === "" && (await backup.getAttribute("placeholder")) === "abcde-12345" && !(await has("Too many wrong codes. Please sign in again.")),
    "the backup step starts empty, with its placeholder and no error",
  );
  await backup.fill("abcde_12345");
  await button("Continue").click();
  await text("Enter one of your backup codes, like abcde-12345.");
  check((await calls("sign_in")).length === 3, "a backup code of the wrong shape sends nothing");
  await backup.fill("  abcde-12345 ");
  await shot("sign-in-backup.png");
  await backup.press("Enter");
  await page.waitForFunction(() => window.__fakeProgram.calls.filter((c) => c.command === "sign_in").length === 4);
  check((await calls("sign_in"))[3].code === "abcde-12345", "a backup code is sent trimmed");

  await button("Use a different email").click();
  await text("Sign in");
  check(
    (await page.getByLabel("Email").inputValue()) === "asha@example.in" && (await page.getByLabel("Password", { exact: true }).inputValue()) === "",
    "a different e-mail keeps the e-mail and empties the password",
  );
}

async function signInRefusals({ page, answer, button, shot, overflow }) {
  // The refusals of the first step.
  const refusals = [
    ["INVALID_EMAIL_OR_PASSWORD", "Wrong email or password.", true, "alert"],
    ["INVALID_PASSWORD", "That password isn't right.", true, "alert"],
    ["EMAIL_NOT_VERIFIED", "You haven't set your password yet. Use the link in your invite email, or choose “Forgot password?” to get a new one.", false, "alert"],
    ["not_on_plan", "Your company is not on a plan.", false, "plan"],
    ["company_suspended", "Your company is paused.", false, "plan"],
    // The service's own words, on two and on three lines.
    ["company_suspended", "Your company is paused. Ask the owner to start it again on the website, then sign in again.", false, "plan"],
    ["not_on_plan", "Your company's plan has ended. Ask the owner to choose a plan on the website, and then sign in again here to go on.", false, "plan"],
    ["SOMETHING_NEW", "", false, "alert"],
  ];
  for (const [code, shown, invalid] of refusals) {
    const message = code === "not_on_plan" || code === "company_suspended" ? shown : "";
    await answer("sign_in", { error: { message, code } });
    await page.getByLabel("Password", { exact: true }).fill("secret");
    await button("Sign in").click();
    const expected = shown === "" ? "Something went wrong. Please try again." : shown;
    await page.getByRole("alert").filter({ hasText: expected }).waitFor({ timeout: WAIT });
    const marked = (await page.getByLabel("Password", { exact: true }).getAttribute("aria-invalid")) === "true";
    check(marked === invalid, `${code} shows its text and ${invalid ? "marks" : "leaves"} the password field`);
    check((await overflow()) <= 0, `${code} fits in the window (${await overflow()} px over)`);
    if (code === "not_on_plan") await shot("sign-in-plan-note.png");
  }
  await page.setViewportSize({ width: 400, height: 600 });
}

async function signedOutByTheWebsite({ page, emit, view, text, shot, signedIn }) {
  // Signed out by the website: the box and its heading, the time in Kolkata.
  await signedIn();
  await view("base:working");
  await emit({ account: null, signedOut: { dayEndedMs: at(10, 10) }, lastEmail: "asha@example.in" });
  await text("Sign in to go on");
  check(
    await page.getByText("Your day ended at 10:10 am and everything until then is saved.", { exact: false }).isVisible(),
    "the signed-out box gives the day's end in the status's zone",
  );
  check((await page.getByLabel("Email").inputValue()) === "asha@example.in", "a new sign-in starts with the last e-mail");
  await shot("sign-in-signed-out.png");
  await signedIn();
  await view("base:working");
  await emit({ account: null, signedOut: { dayEndedMs: null } });
  await text("Sign in to go on");
  check(await page.getByText("Everything recorded before is saved.", { exact: false }).isVisible(), "without a day's end everything before is saved");
}

// ---- Consent ----------------------------------------------------------
async function consent({ page, emit, answer, clearCalls, calls, view, text, has, button, shot }) {
  const consenting = { ...PROGRAM.account, needsConsent: true };
  await clearCalls();
  await emit({ account: consenting, phase: "not_working", workedSeconds: 0 });
  await view("consent");
  const agree = button("Agree and continue");
  check(await agree.isDisabled(), "the agreement waits for the box");
  check(await has("Please read this before you start."), "before work the notice asks to be read first");
  check(!(await page.getByText("No one is judged by screenshots or app names alone.").isVisible()), "the notice's sections start closed");
  await page.getByText("Fair review", { exact: true }).click();
  check(await page.getByText("No one is judged by screenshots or app names alone.").isVisible(), "a section opens when clicked");
  await shot("consent.png");
  await button("Sign out").click();
  await page.getByLabel("I have read this notice and I agree to it.").check();
  await agree.click();
  await page.waitForFunction(() => window.__fakeProgram.calls.some((c) => c.command === "accept_privacy_notice"));
  check(JSON.stringify(await calls("accept_privacy_notice")) === '[{"noticeVersion":19}]', "agreeing sends notice version 19");
  check((await calls("sign_out")).length === 1, "while not working the way out is signing out");
  await clearCalls();
  await emit({ account: consenting, phase: "working" });
  await text("It has changed. Please read it and agree: your work is still being recorded meanwhile.");
  check(await page.getByRole("status").getByText("Working", { exact: true }).isVisible(), "while work is open the status bar shows");
  await button("End Work").click();
  await page.waitForFunction(() => window.__fakeProgram.calls.some((c) => c.command === "end_work"));
  check((await calls("sign_out")).length === 0, "while work is open the way out is End Work");
  await answer("accept_privacy_notice", { error: { message: "Not now.", code: null } });
  await page.getByLabel("I have read this notice and I agree to it.").check();
  await agree.click();
  await page.getByRole("alert").filter({ hasText: "Not now." }).waitFor({ timeout: WAIT });
  check(!(await agree.isDisabled()), "a refused agreement shows its text and can be tried again");
  await shot("consent-working.png");
}

// ---- Day views --------------------------------------------------------
async function notStarted({ page, emit, answer, clearCalls, calls, view, text, button, shot }) {
  await answer("today", { ok: null });
  await clearCalls();
  await emit({ phase: "not_working", workedSeconds: 0, meetingStartedMs: null, meetingEndsMs: null });
  await view("base:not-started");
  await text("Your work day: 10:00 am to 7:00 pm");
  check((await page.getByRole("heading", { level: 1 }).innerText()).replace(/\s+/g, " ") === "Good morning, Asha", "the greeting is of the morning in Kolkata");
  check(await button("Start Work").isDisabled(), "with a project to choose Start Work waits");
  const focused = await page.evaluate(() => document.activeElement?.textContent?.trim() ?? "");
  check(focused === "Choose a project", `the way to choose a project has the focus, where Enter can act (${focused})`);
  await shot("day-not-started.png");
  await button("Choose a project").click();
  await view("opened:working-on");
  await page.keyboard.press("Escape");
  await emit({ phase: "not_working", workedSeconds: 0, lastProject: "p2" });
  await button("Start Work").click();
  await page.waitForFunction(() => window.__fakeProgram.calls.some((c) => c.command === "start_work"));
  check(JSON.stringify((await calls("start_work"))[0]) === '{"projectId":"p2","taskId":null}', "Start Work starts with the last project");
}

async function working({ page, emit, answer, clearCalls, calls, view, text, has, button, shot }) {
  await answer("today", {
    ok: {
      unreadable: false,
      stretches: [{ fromMs: at(10, 0), toMs: at(10, 45), group: "worked", projectId: null }],
      agents: [
        { fromMs: at(10, 0), toMs: at(10, 30), mode: "added", remote: false },
        { fromMs: at(10, 30), toMs: at(10, 45), mode: "beside", remote: true },
      ],
    },
  });
  await clearCalls();
  await emit({ phase: "working", agent: "Codex", workedSeconds: 2700, nowMs: at(10, 45) });
  await view("base:working");
  await text("Codex is working · for 45 min");
  check(await has("On your request from your phone"), "a remote run says it was asked from the phone");
  check(await has("While you're away it counts as work, up to 20 min."), "the agent's allowance is shown");
  // The counter catches up on the next second.
  await page.clock.runFor(1100);
  await shot("day-working.png");
  // The stepped animations' lengths and steps come from the page's script:
  // styles that read none would not animate at all.
  await page.emulateMedia({ reducedMotion: "no-preference" });
  const stepped = await page.evaluate(() =>
    [".animate-qv-breathe", ".qv-roll"].map((selector) => {
      const element = document.querySelector(selector);
      if (!element) return `${selector} missing`;
      const style = getComputedStyle(element);
      return `${style.animationName} ${style.animationDuration} ${style.animationTimingFunction}`;
    }),
  );
  await page.emulateMedia({ reducedMotion: "reduce" });
  check(
    JSON.stringify(stepped) === JSON.stringify(["qv-breathe 2.4s steps(12)", "qv-roll 0.3s steps(1)"]),
    `the halo and the slide step as the page sets them (${stepped.join("; ")})`,
  );
  await button("End Work").click();
  await button("Take a Break").click();
  await view("opened:break");
  await page.keyboard.press("Escape");
  await button("Start Meeting").click();
  await view("opened:meeting");
  await page.keyboard.press("Escape");
  check((await calls("end_work")).length === 1, "End Work ends the day");
}

async function paused({ page, emit, openPage, calls, view, text, has, button, shot }) {
  // Time stops counting: the chip with the longest reason stays on one line
  // inside its card.
  await emit({ phase: "working", agent: null, unusual: "program_input", workedSeconds: 2700, pauseCountsFromMs: null, nowMs: at(10, 45) });
  // The counter catches up, then stands still long enough to dim.
  await page.clock.runFor(15_000);
  const chip = page.getByRole("button", { name: "Paused: input from a program doesn't count" });
  await chip.waitFor({ timeout: WAIT });
  const fit = await chip.evaluate((c) => {
    const box = c.getBoundingClientRect();
    const card = c.parentElement.getBoundingClientRect();
    const text = c.querySelector("span");
    return { height: box.height, inside: box.left >= card.left && box.right <= card.right, whole: text.scrollWidth <= text.clientWidth };
  });
  check(fit.height < 36 && fit.inside && fit.whole, `the paused chip is one whole line inside its card (${JSON.stringify(fit)})`);
  await shot("day-working-paused.png");

  await emit({ phase: "working", unusual: "pointer_only", unusualSinceMs: at(11, 0) });
  await openPage("paused");
  await view("opened:paused");
  await text("Only the pointer moved, since 11:00 am");
  await emit({ phase: "working", unusual: null });
  check(await has("Only the pointer moved, since 11:00 am"), "the paused page keeps the reason it opened with");
  await shot("page-paused.png");
  await button("Open my day").click();
  await page.waitForFunction(() => window.__fakeProgram.calls.some((c) => c.command === "open_dashboard"));
  check((await calls("open_dashboard"))[0].page === "my-day", "Open my day opens the day on the website");
  await page.keyboard.press("Escape");
}

async function breakAndMeeting({ page, emit, answer, calls, view, text, has, button, shot }) {
  await answer("today", { ok: null });
  await emit({ phase: "on_break", breakStartedMs: NOW - 10 * MIN, breakEndsMs: NOW + 61_000, breakIsLunch: true, extraBreak: false, freeBreakLeftMs: 0 });
  await view("base:on-break");
  const lunch = page.getByRole("img", { name: /minutes? of lunch left/ });
  await lunch.waitFor({ timeout: WAIT });
  check((await lunch.getAttribute("aria-label")) === "2 minutes of lunch left, until 11:11 am", `the lunch timer reads in Kolkata (${await lunch.getAttribute("aria-label")})`);
  check(await has("Free break time used up. Extra minutes show as Break overrun."), "a used-up free break shows the overrun line");
  await shot("day-on-break.png");
  await button("Back to Work").click();
  await emit({ phase: "on_break", breakStartedMs: NOW - 10 * MIN, breakEndsMs: null, breakIsLunch: false, freeBreakLeftMs: 5 * MIN + 30_000 });
  await text("5 min of free break time left");
  await shot("day-on-break-open.png");
  check((await calls("back_to_work")).length === 1, "Back to Work ends the break");

  await emit({ phase: "in_meeting" });
  await view("base:in-meeting");
  const meeting = page.getByRole("img", { name: /of the meeting left/ });
  await meeting.waitFor({ timeout: WAIT });
  check((await meeting.getAttribute("aria-label")) === "20 minutes of the meeting left, until 11:30 am", "the meeting timer reads in Kolkata");
  check(await has("Client visit"), "the meeting's note is its title");
  await shot("day-in-meeting.png");
  await button("Back to Work").click();
  await page.waitForFunction(() => window.__fakeProgram.calls.some((c) => c.command === "end_meeting"));
  check(true, "Back to Work ends the meeting");
}

async function autoEnded({ page, emit, clearCalls, calls, view, text, button, settle, shot }) {
  await clearCalls();
  await emit({ phase: "not_working", workedSeconds: 7500, autoEnded: { endedMs: at(10, 10), cause: "inactive", idleMinutes: 61 } });
  await view("base:auto-ended");
  await text("Your day ended by itself");
  await text("At 10:10 am, after 1 hour 1 minute without activity. Nothing has been recorded since then.");
  await shot("day-auto-ended.png");
  await button("Not now").click();
  check((await calls("dismiss_auto_end")).length === 0, "a click as the automatic end appears is swallowed");
  await settle();
  await button("Not now").click();
  await page.waitForFunction(() => window.__fakeProgram.calls.some((c) => c.command === "dismiss_auto_end"));
  await button("Start Work").click();
  await view("opened:working-on");
  check((await calls("start_work")).length === 0, "with a project to choose Start Work opens the project list");
  await page.keyboard.press("Escape");
}

async function signOutPage({ page, emit, openPage, calls, view, text, button, settle, shot, hold, release }) {
  await emit({ phase: "not_working", workedSeconds: 0 });
  await openPage("sign-out");
  await view("opened:sign-out");
  await text("Sign out of this PC?");
  await shot("page-sign-out.png");
  // A refusal (the keyring is locked) is shown as the program words it, the
  // page stays, and the focus is back on Sign out, so that Enter tries again.
  const refusal = "Unlock your keyring to sign out. Quorvane can't remove your sign-in from this PC while the keyring is locked.";
  await hold("sign_out");
  await settle();
  await button("Sign out").focus();
  await page.keyboard.press("Enter");
  await text("Sending your time first…");
  await release({ error: { message: refusal, code: null } });
  await text(refusal);
  await view("opened:sign-out");
  await shot("page-sign-out-refused.png");
  const focusBack = await page
    .waitForFunction(() => document.activeElement?.textContent?.trim() === "Sign out", null, { timeout: WAIT })
    .then(() => true, () => false);
  const focused = await page.evaluate(() => document.activeElement?.textContent?.trim() ?? "");
  check(focusBack, `after a refusal Sign out has the focus (${focused.slice(0, 40)})`);
  await hold("sign_out");
  await settle();
  await button("Sign out").click();
  await text("Sending your time first…");
  await release({ ok: null });
  await view("base:not-started");
  check((await calls("sign_out")).length === 2, "Sign out, asked again, signs out and closes the page");
}

// ---- Interrupts -------------------------------------------------------
// Each: the status, the screen's name, what it shows, then the presses and what each sends.
const INTERRUPTS = [
  {
    name: "close-hint-note",
    status: { closeHint: "note" },
    shows: ["Quorvane is still running", "Find its star among the status icons in your panel, by the clock. Click it to open this window again."],
    presses: [["Got it", "hide_window", null]],
  },
  {
    name: "close-hint-ask",
    status: { closeHint: "ask" },
    shows: ["Quorvane is still running"],
    presses: [
      ["Keep it by the clock", "keep_by_clock", { keep: true }],
      ["No thanks", "keep_by_clock", { keep: false }],
    ],
  },
  {
    name: "updating",
    status: { update: { version: "1.0.28", installing: true } },
    shows: ["Updating Quorvane", "It opens again in a few seconds. Please don't shut down the PC until then."],
    presses: [],
  },
  {
    name: "question",
    status: { phase: "working", question: { fromMs: at(14, 2), toMs: at(14, 49) }, freeBreakLeftMs: 0 },
    shows: ["Were you on a break?", "away from the PC, 2:02 pm – 2:49 pm", "Your free break time is used up, so the owner reviews this break."],
    presses: [
      ["Yes, a break", "answer_question", { answer: "break", note: "" }],
      ["Leave it as inactive time", "answer_question", { answer: "dismiss", note: "" }],
    ],
  },
  {
    name: "prompt-lunch",
    status: { phase: "working", prompt: "lunch", freeBreakLeftMs: 30 * MIN },
    shows: ["Time for lunch", "In 15 min"],
    presses: [
      ["Take lunch", "answer_prompt", { prompt: "lunch", choice: "take" }],
      ["In 15 min", "answer_prompt", { prompt: "lunch", choice: "later" }],
    ],
    timer: "Lunch of 30 minutes, until 11:40 am",
  },
  {
    name: "prompt-lunch-again",
    status: { phase: "working", prompt: "lunch", freeBreakLeftMs: 30 * MIN, promptAskedBefore: true },
    presses: [["Not today", "answer_prompt", { prompt: "lunch", choice: "skip" }]],
    fresh: { phase: "working" },
  },
  {
    name: "prompt-lunch-used-up",
    status: { phase: "working", prompt: "lunch", freeBreakLeftMs: 0 },
    shows: ["Your free break time is used up today."],
    presses: [["Not today", "answer_prompt", { prompt: "lunch", choice: "skip" }]],
  },
  {
    name: "prompt-end-of-day",
    status: { phase: "working", prompt: "end_of_day" },
    shows: ["Time to wrap up?", "Your work day ends at 7:00 pm."],
    presses: [
      ["End Work", "answer_prompt", { prompt: "end_of_day", choice: "end" }],
      ["I'm still working", "answer_prompt", { prompt: "end_of_day", choice: "later" }],
    ],
  },
  {
    name: "prompt-end-of-day-again",
    status: { phase: "working", prompt: "end_of_day", promptAskedBefore: true },
    presses: [["Don't ask again today", "answer_prompt", { prompt: "end_of_day", choice: "skip" }]],
    fresh: { phase: "working" },
  },
  {
    name: "prompt-break-ending",
    status: { phase: "on_break", prompt: "break_ending", breakStartedMs: NOW - 13 * MIN, breakEndsMs: NOW + 2 * MIN, breakIsLunch: true },
    shows: ["Lunch ends in 2 min"],
    presses: [
      ["Back to Work", "answer_prompt", { prompt: "break_ending", choice: "back" }],
      ["OK", "answer_prompt", { prompt: "break_ending", choice: "ok" }],
    ],
  },
  {
    name: "prompt-break-over",
    status: { phase: "on_break", prompt: "break_over", breakStartedMs: NOW - 15 * MIN, breakEndsMs: at(11, 5), freeBreakLeftMs: 0 },
    shows: ["Your break is over", "Extra minutes now show as Break overrun."],
    presses: [["5 more min", "answer_prompt", { prompt: "break_over", choice: "more" }]],
    timer: "Your break ended at 11:05 am",
  },
  {
    name: "prompt-back-from-break",
    status: { phase: "on_break", prompt: "back_from_break", breakStartedMs: NOW - 15 * MIN },
    shows: ["Welcome back"],
    presses: [["Still on my break", "answer_prompt", { prompt: "back_from_break", choice: "stay" }]],
  },
  {
    name: "prompt-meeting-over",
    status: { phase: "in_meeting", prompt: "meeting_over" },
    shows: ["Is the meeting over?", "“Client visit”"],
    presses: [
      ["Back to Work", "answer_prompt", { prompt: "meeting_over", choice: "back" }],
      ["15 more min", "answer_prompt", { prompt: "meeting_over", choice: "more" }],
    ],
    timer: "The meeting was planned until 11:30 am",
  },
  {
    name: "prompt-start-work",
    status: { phase: "not_working", workedSeconds: 0, prompt: "start_work", lastProject: "p1" },
    shows: ["Your work day: 10:00 am to 7:00 pm"],
    presses: [
      ["Start Work", "answer_prompt", { prompt: "start_work", choice: "start" }],
      ["In 15 min", "answer_prompt", { prompt: "start_work", choice: "later" }],
    ],
  },
  {
    name: "answered-approved",
    status: { phase: "working", answered: { id: "r-7", status: "approved", note: "Doctor" } },
    shows: ["Your break is approved", "“Doctor”"],
    presses: [
      ["Take a Break", "take_approved_break", { requestId: "r-7" }],
      ["Later", "dismiss_answer", null],
    ],
  },
  {
    name: "answered-declined",
    status: { phase: "on_break", answered: { id: "r-8", status: "declined", note: null } },
    shows: ["Your break request was declined"],
    presses: [["OK", "dismiss_answer", null]],
  },
  {
    name: "seat",
    status: { phase: "not_working", workedSeconds: 3600, seatQuestion: "codex" },
    shows: ["Who pays for your Codex?"],
    presses: [
      ["The company's seat", "answer_ai_seat", { toolId: "codex", answer: "company_seat" }],
      ["Company API key", "answer_ai_seat", { toolId: "codex", answer: "company_api_key" }],
      ["Not sure, ask me later", "answer_ai_seat", { toolId: "codex", answer: null }],
    ],
  },
  {
    name: "seat-unknown-tool",
    status: { phase: "not_working", workedSeconds: 3600, seatQuestion: "zz_tool" },
    shows: ["Who pays for your zz_tool?"],
    presses: [],
  },
];

async function interrupts({ page, emit, clearCalls, calls, view, text, has, settle, shot }) {
  for (const item of INTERRUPTS) {
    // Something else in between, so each interrupt is drawn afresh.
    await emit(item.fresh ?? { phase: "working" });
    await view("base:working");
    await clearCalls();
    await emit(item.status);
    await page.getByRole("heading", { level: 1 }).first().waitFor({ timeout: WAIT });
    for (const t of item.shows ?? []) {
      await text(t).catch(() => {});
      check(await has(t), `${item.name} shows "${t}"`);
    }
    if (item.timer) {
      check((await page.getByRole("img", { name: item.timer, exact: true }).count()) === 1, `${item.name} reads "${item.timer}"`);
    }
    await shot(`${item.name}.png`);
    for (const [label, command, args] of item.presses) {
      await settle();
      await clearCalls();
      await page.getByRole("button", { name: label, exact: true }).click();
      await page.waitForFunction((c) => window.__fakeProgram.calls.some((call) => call.command === c), command, { timeout: WAIT }).catch(() => {});
      const sent = await calls(command);
      const ok = sent.length === 1 && (args === null || JSON.stringify(sent[0]) === JSON.stringify(args));
      check(ok, `${item.name}: "${label}" sends ${command} ${args ? JSON.stringify(args) : ""} (${JSON.stringify(sent)})`);
    }
  }
}

async function clickGuard({ page, emit, clearCalls, calls, view, button }) {
  // The click guard: at 300 ms a click is swallowed, at 500 ms it is taken.
  await emit({ phase: "working" });
  await view("base:working");
  await clearCalls();
  await emit({ closeHint: "note" });
  await view("close-hint");
  await button("Got it").click();
  await page.clock.runFor(300);
  await button("Got it").click();
  check((await calls("hide_window")).length === 0, "clicks in the first 400 ms of an interrupt are swallowed");
  await page.clock.runFor(200);
  await button("Got it").click();
  await page.waitForFunction(() => window.__fakeProgram.calls.some((c) => c.command === "hide_window"));
  check(true, "a click 500 ms after the interrupt appeared is taken");
}

async function keysForTheViewBefore({ page, emit, openPage, clearCalls, calls, view, settle }) {
  const focused = () => page.evaluate(() => document.activeElement?.textContent?.trim() ?? "");
  const sentOnce = (command) => page.waitForFunction((c) => window.__fakeProgram.calls.some((x) => x.command === c), command);
  const sentNames = async () => JSON.stringify(await page.evaluate(() => window.__fakeProgram.calls.map((c) => c.command)));
  // Opens the page over the working view and sends its field's text with Enter.
  const enterOnPage = async (name, label, text) => {
    await openPage(name);
    await view(`opened:${name}`);
    await settle();
    const field = page.getByLabel(label);
    await field.fill(text);
    await clearCalls();
    await field.press("Enter");
  };

  // Enter asks for the break and the page closes onto the working view,
  // whose End Work takes the focus: a second Enter at once, 250 ms or
  // 500 ms later must not end the day; an Enter once the view has settled
  // does.
  await emit({ phase: "working", freeBreakLeftMs: 0 });
  await view("base:working");
  await enterOnPage("break", "Reason for the owner", "Bank visit");
  await view("base:working");
  await page.keyboard.press("Enter");
  for (const after of [250, 250]) {
    await page.clock.runFor(after);
    await page.keyboard.press("Enter");
  }
  check((await focused()) === "End Work", `the working view's End Work has the focus (${await focused()})`);
  check(
    (await calls("ask_for_break")).length === 1 && (await calls("end_work")).length === 0,
    `Enter again at once, 250 ms and 500 ms later asks for the break once and ends no work (${await sentNames()})`,
  );
  await page.clock.runFor(250);
  await page.keyboard.press("Enter");
  await sentOnce("end_work");
  check((await calls("end_work")).length === 1, "Enter 750 ms after the view appeared ends work once");

  // The meeting starts on Enter and the in-meeting view focuses Back to
  // Work: Space 150 ms later must not end the meeting.
  await page.evaluate(() => {
    const program = window.__fakeProgram;
    program.answers.start_meeting = () => {
      program.emit("status", { ...program.status, phase: "in_meeting" });
      return { ok: null };
    };
  });
  await emit({ phase: "working" });
  await view("base:working");
  await enterOnPage("meeting", "Description", "Standup");
  await view("base:in-meeting");
  await page.clock.runFor(150);
  await page.keyboard.press(" ");
  check((await focused()) === "Back to Work", `the in-meeting view's Back to Work has the focus (${await focused()})`);
  check(
    (await calls("start_meeting")).length === 1 && (await calls("end_meeting")).length === 0,
    `Enter, then Space 150 ms later, starts the meeting and leaves it running (${await sentNames()})`,
  );

  // Enter held down on a break tile acts once, on its release; its
  // repeats, a second later, reach nothing, nor does the release reach the
  // on-break view's Back to Work.
  await page.evaluate(() => {
    const program = window.__fakeProgram;
    program.answers.take_break = () => {
      program.emit("status", { ...program.status, phase: "on_break", breakStartedMs: program.status.nowMs });
      return { ok: null };
    };
  });
  await emit({ phase: "working", freeBreakLeftMs: 60 * MIN });
  await view("base:working");
  await openPage("break");
  await view("opened:break");
  await settle();
  await clearCalls();
  await page.keyboard.down("Enter");
  await page.clock.runFor(1000);
  await page.keyboard.down("Enter");
  await page.keyboard.down("Enter");
  check((await calls("take_break")).length === 0, "a held Enter takes no break before its release");
  await page.keyboard.up("Enter");
  await view("base:on-break");
  await page.clock.runFor(1000);
  check(
    (await calls("take_break")).length === 1 && (await calls("back_to_work")).length === 0 && (await calls("end_work")).length === 0,
    `a held Enter takes one break and nothing else (${await sentNames()})`,
  );
  await page.evaluate(() => delete window.__fakeProgram.answers.take_break);
  await page.evaluate(() => delete window.__fakeProgram.answers.start_meeting);
}

async function lunchWithoutFreeTime({ page, emit, calls, view, text, button, settle }) {
  // The lunch prompt without free time asks for a break and opens the break page.
  await emit({ phase: "working" });
  await view("base:working");
  await emit({ phase: "working", prompt: "lunch", freeBreakLeftMs: 0 });
  await text("Ask for a break");
  await settle();
  await button("Ask for a break").click();
  await view("opened:break");
  check(JSON.stringify((await calls("answer_prompt")).at(-1)) === '{"prompt":"lunch","choice":"skip"}', "Ask for a break skips the prompt, then opens the break page");
  await page.keyboard.press("Escape");
}

async function questionNote({ page, emit, clearCalls, calls, view, text, has, button, settle, shot }) {
  // The away question's note step.
  await emit({ phase: "working", prompt: null, question: { fromMs: at(14, 2), toMs: at(14, 49) }, freeBreakLeftMs: 0 });
  await view("question");
  await settle();
  await button("No, I was working").click();
  await text("What were you doing?");
  const note = page.getByLabel("What were you doing?");
  check(await has("Up to 2 h of meetings a day count without approval.") || (await page.getByText(/Up to 2 h of meetings a day count without approval/).count()) === 1, "the note step says how meetings count");
  await note.fill("x".repeat(310));
  check((await note.inputValue()).length === 300, "the note keeps at most 300 characters");
  await note.fill("Client call in the cabin");
  await shot("question-note.png");
  await clearCalls();
  await note.press("Escape");
  await text("Were you on a break?");
  check((await calls("hide_window")).length === 0, "Escape in the note goes back to the question and leaves the window");
  await settle();
  await button("No, I was working").click();
  check((await page.getByLabel("What were you doing?").inputValue()) === "Client call in the cabin", "the typed note stays while the question stays");
  await page.getByLabel("What were you doing?").press("Enter");
  await page.waitForFunction(() => window.__fakeProgram.calls.some((c) => c.command === "answer_question"));
  check(
    JSON.stringify((await calls("answer_question"))[0]) === '{"answer":"not_break","note":"Client call in the cabin"}',
    "Send answers that the time was work, with the note",
  );
}

async function seatAnswer({ page, emit, clearCalls, calls, view, button, settle, shot, hold, release }) {
  // A seat answer waits for its call: one press, every button off, back on after a refusal.
  await emit({ phase: "working", question: null });
  await view("base:working");
  await emit({ phase: "not_working", workedSeconds: 3600, seatQuestion: "claude" });
  await view("seat:claude");
  await settle();
  await clearCalls();
  await hold("answer_ai_seat");
  await button("My own plan").click();
  check(await button("The company's seat").isDisabled(), "a pending seat answer holds every button");
  await button("Company API key").click({ force: true });
  check((await calls("answer_ai_seat")).length === 1, "presses while an answer is pending send nothing");
  await release({ error: { message: "The server is busy.", code: null } });
  await page.getByRole("alert").filter({ hasText: "The server is busy." }).waitFor({ timeout: WAIT });
  check(!(await button("My own plan").isDisabled()), "the seat buttons come back after a refusal");
  await shot("seat-refused.png");
}

await runSuite(values, failures, async ({ browser, origin }) => {
  const screens = await openScreens(browser, origin);
  const walks = [
    signIn, signInRefusals, signedOutByTheWebsite, consent,
    notStarted, working, paused, breakAndMeeting, autoEnded, signOutPage,
    interrupts, clickGuard, keysForTheViewBefore, lunchWithoutFreeTime, questionNote, seatAnswer,
  ];
  for (const walk of walks) await walk(screens);
  check(screens.problems.length === 0, `the screens run cleanly (${screens.problems.join("; ")})`);
  await screens.context.close();
});
