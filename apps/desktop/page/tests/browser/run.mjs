// Loads the embedded page in Debian's Chromium as the program serves it (the
// same bytes, content types and content-security policy, from
// quorvane-serve-page on 127.0.0.1), with the fake program answering at the
// level of the real transport. Fails on any policy violation, console error,
// page error or failed request; keeps screenshots in the output folder.
//
//   node tests/browser/run.mjs --server <quorvane-serve-page> --out <folder>

import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";
import { WAIT, checker, runSuite, suiteArguments } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const values = suiteArguments("run.mjs");

const { failures, check } = checker();

// Everything that must not happen while a page loads and runs.
function watch(page) {
  const problems = [];
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console error: ${message.text()}`);
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("requestfailed", (request) => problems.push(`request failed: ${request.url()}`));
  page.on("response", (response) => {
    if (response.status() >= 400) problems.push(`HTTP ${response.status()}: ${response.url()}`);
  });
  return problems;
}

// Records policy violations inside the page, from before its first script.
const recordViolations = () => {
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (e) =>
    window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`),
  );
};

// Counts the message channels the page makes, from before its first script:
// in WebKit each of their messages goes through another process and back.
const countChannels = () => {
  window.__channels = 0;
  const Channel = window.MessageChannel;
  window.MessageChannel = class extends Channel {
    constructor() {
      super();
      window.__channels += 1;
    }
  };
};

async function openPage(browser, url, colorScheme = "light", reducedMotion = "no-preference") {
  const context = await browser.newContext({ viewport: { width: 400, height: 540 }, colorScheme, reducedMotion });
  const page = await context.newPage();
  const problems = watch(page);
  await page.addInitScript(recordViolations);
  await page.addInitScript(countChannels);
  await page.addInitScript({ path: join(here, "../fake-program.js") });
  await page.goto(url, { waitUntil: "load", timeout: WAIT });
  return { context, page, problems };
}

const calls = (page) => page.evaluate(() => window.__fakeProgram.calls.map((c) => c.command));

// The main window: status first, then ready; the status event redraws it.
async function mainWindow(browser, origin) {
  const { context, page, problems } = await openPage(browser, `${origin}/index.html`);
  await page.waitForFunction(() => window.__fakeProgram.calls.some((c) => c.command === "window_ready"), null, {
    timeout: WAIT,
  });
  const commands = await calls(page);
  check(commands.indexOf("status") >= 0, "the main window asks for the status");
  check(commands.indexOf("status") < commands.indexOf("window_ready"), "it reports ready after asking for the status");
  check(commands.includes("shell:listen"), "it listens to the status event");

  await page.evaluate(() => window.__fakeProgram.emit("status", { ...window.__fakeProgram.status, phase: "working" }));
  await page.getByRole("status").getByText("Working", { exact: true }).waitFor({ timeout: WAIT });
  check(true, "a status event sent by the program reaches the page");
  const channels = await page.evaluate(() => window.__channels);
  check(channels === 0, `React's scheduler posts its tasks without a message channel (${channels} made)`);

  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(values.out, "main.png") });
  const violations = await page.evaluate(() => window.__violations);
  check(violations.length === 0, `no policy violation while loading (${violations.join("; ")})`);
  check(problems.length === 0, `no console or page error, no failed request (${problems.join("; ")})`);

  // The policy itself: an injected inline script and a remote image are refused.
  const blocked = await page.evaluate(async () => {
    const script = document.createElement("script");
    script.textContent = "window.__inlineRan = true;";
    document.body.append(script);
    const image = new Image();
    image.src = "https://example.invalid/pixel.png";
    document.body.append(image);
    await new Promise((resolve) => setTimeout(resolve, 100));
    return { inlineRan: window.__inlineRan === true, violations: window.__violations };
  });
  check(!blocked.inlineRan, "an inline script added to the page does not run");
  check(blocked.violations.some((v) => v.startsWith("script-src")), "the refused inline script is reported");
  check(blocked.violations.some((v) => v.startsWith("img-src")), "an image from a remote address is refused");
  await context.close();
}

// The app: navigation, Escape, typing, one command for a double click,
// and a picture of each layout.
async function app(browser, origin) {
  // Reduced motion: no entry animation, so each picture shows its layout at rest.
  const { context, page, problems } = await openPage(browser, `${origin}/index.html`, "light", "reduce");
  const status = (changes) =>
    page.evaluate((c) => window.__fakeProgram.emit("status", { ...window.__fakeProgram.status, ...c }), changes);
  const openPageEvent = (name) => page.evaluate((n) => window.__fakeProgram.emit("open-page", n), name);
  const view = (key) => page.locator(`[data-view="${key}"]`).waitFor({ timeout: WAIT });
  const shot = async (name) => {
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(values.out, name) });
  };

  await view("base:not-started");
  await shot("layout-base.png");
  await page.evaluate(() => (window.__fakeProgram.calls.length = 0));
  // Each click posts its command at once, so both are counted when the double click returns.
  await page.getByRole("button", { name: "Start Work" }).dblclick();
  const starts = (await calls(page)).filter((c) => c === "start_work").length;
  check(starts === 1, `a double click on Start Work sends one command (${starts})`);

  await openPageEvent("today");
  await view("opened:today");
  await shot("layout-page.png");
  await page.keyboard.press("Escape");
  await view("base:not-started");
  check(!(await calls(page)).includes("hide_window"), "Escape closes an open page and leaves the window alone");
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => window.__fakeProgram.calls.some((c) => c.command === "hide_window"), null, { timeout: WAIT });
  check(true, "Escape with no page open hides the window");

  // A working day with its summary and star: from 9:00 to now, 2:50 pm in Kolkata.
  const nowMs = 1797240000000;
  const nine = nowMs - 350 * 60_000;
  const minutes = (m) => nine + m * 60_000;
  await page.evaluate(
    (today) => (window.__fakeProgram.answers.today = { ok: today }),
    {
      unreadable: false,
      stretches: [
        { fromMs: minutes(0), toMs: minutes(150), group: "worked", projectId: null },
        { fromMs: minutes(150), toMs: minutes(180), group: "break", projectId: null },
        { fromMs: minutes(180), toMs: minutes(200), group: "away", projectId: null },
        { fromMs: minutes(200), toMs: minutes(345), group: "worked", projectId: null },
      ],
      agents: [{ fromMs: minutes(180), toMs: minutes(200), mode: "added", remote: false }],
    },
  );
  const working = {
    phase: "working",
    workedSeconds: 8_000,
    screenshotsPerHour: 6,
    schedule: { reminders: true, startMs: nine, lunchMs: minutes(240), endMs: minutes(540) },
    tolva: { date: "2026-12-14", pieces: 0b10101, earned: 3, complete: false, expected: true, worked: true },
  };
  await status(working);
  await view("base:working");
  await page.getByRole("img", { name: /^Your day from 9:00 am to now/ }).waitFor({ timeout: WAIT });
  // The counter jumps to the far status on the next second.
  await page.waitForFunction(() => !document.body.innerText.includes("0:00:00"), null, { timeout: WAIT });
  await shot("layout-base-working.png");

  // The screenshot badge's tooltip with the longest text it has: within the
  // window, not cut at its edge.
  const stopped =
    "No screenshots for 12 minutes: a browser window has no address field to read (an installed web app or developer tools).";
  await status({ ...working, screenshotSkips: { counts: { noAddressField: 12 }, stopped: stopped.slice(0, -1) } });
  await page.getByRole("img", { name: stopped }).hover();
  await page.waitForFunction(() => getComputedStyle(document.querySelector("[data-tooltip]")).opacity === "1", null, {
    timeout: WAIT,
  });
  const tooltip = page.locator("[data-tooltip]");
  const box = await tooltip.boundingBox();
  const windowWidth = page.viewportSize().width;
  check(
    box !== null && box.x >= 0 && box.x + box.width <= windowWidth,
    `the screenshot badge's tooltip lies within the ${windowWidth} px window (${JSON.stringify(box)})`,
  );
  check((await tooltip.textContent()) === stopped, "the tooltip says why screenshots stopped");
  await shot("layout-badge-tooltip.png");
  await page.mouse.move(200, 400);
  await status(working);
  await openPageEvent("meeting");
  await view("opened:meeting");
  const field = page.getByRole("textbox").first();
  await field.fill("Client visit");
  // The camera badge going away shows this status was taken.
  const camera = page.getByRole("img", { name: /^Screenshots are on/ });
  await camera.waitFor({ timeout: WAIT });
  await status({ phase: "working", screenshotsPerHour: 0, question: { fromMs: 1797239400000, toMs: 1797240000000 } });
  await camera.waitFor({ state: "detached", timeout: WAIT });
  check((await page.locator('[data-view="opened:meeting"]').count()) === 1, "a page being typed in stays over a question");
  await field.fill("");
  await view("question");
  check(true, "with its text gone the page gives way to the question");
  await shot("layout-hero.png");

  await status({
    phase: "not_working",
    question: null,
    autoEnded: { endedMs: 1797238800000, cause: "inactive", idleMinutes: 30 },
  });
  await view("base:auto-ended");
  await shot("layout-interrupt.png");
  check(problems.length === 0, `the app runs cleanly (${problems.join("; ")})`);

  // A status the page can't take, from a program gone wrong: the window
  // says so, rather than keep a view that no longer follows the day.
  await page.evaluate(() => window.__fakeProgram.emit("status", null));
  await page.getByRole("heading", { name: "Something went wrong" }).waitFor({ timeout: WAIT });
  const reports = await page.evaluate(() =>
    window.__fakeProgram.calls.filter((c) => c.command === "report_window_error").map((c) => c.args.message),
  );
  check(reports.length === 1 && reports[0].startsWith("TypeError"), `the failure is reported once (${JSON.stringify(reports)})`);
  await page.screenshot({ path: join(values.out, "broken.png") });
  await context.close();
}

// The quick-note window never starts the main status feed.
async function noteWindow(browser, origin) {
  const { context, page, problems } = await openPage(browser, `${origin}/index.html?window=note`, "dark");
  await page.getByText("Quick note").waitFor({ timeout: WAIT });
  await page.screenshot({ path: join(values.out, "note-dark.png") });
  const commands = await calls(page);
  check(!commands.includes("window_ready"), "the quick-note window leaves the status feed alone");
  check(await page.evaluate(() => document.documentElement.classList.contains("dark")), "a dark system gives the dark theme");
  check(problems.length === 0, `the quick-note window loads cleanly (${problems.join("; ")})`);
  await context.close();
}

// The window buttons' highlights, as the stylesheet resolves them: Close
// turns red under the pointer and on keyboard focus, the others grey.
async function windowButtons(browser, origin) {
  const RED = "rgb(196, 43, 28)";
  const WHITE = "rgb(255, 255, 255)";
  for (const scheme of ["light", "dark"]) {
    const { context, page, problems } = await openPage(browser, `${origin}/index.html`, scheme, "reduce");
    await page.locator('[data-view="base:not-started"]').waitFor({ timeout: 10_000 });
    const look = (name) =>
      page.getByRole("button", { name, exact: true }).evaluate((b) => {
        const style = getComputedStyle(b);
        return { background: style.backgroundColor, color: style.color };
      });
    await page.getByRole("button", { name: "Close", exact: true }).hover();
    const hovered = await look("Close");
    check(hovered.background === RED && hovered.color === WHITE, `${scheme}: Close is red under the pointer (${JSON.stringify(hovered)})`);
    await page.getByRole("button", { name: "Minimise", exact: true }).hover();
    const grey = await look("Minimise");
    check(grey.background !== RED && grey.background !== "rgba(0, 0, 0, 0)", `${scheme}: Minimise is grey under the pointer (${JSON.stringify(grey)})`);
    const rest = await look("Close");
    check(rest.background !== RED, `${scheme}: Close is plain again once the pointer left (${JSON.stringify(rest)})`);

    // Keyboard focus: Tab from the top of the page until Close has it.
    await page.mouse.move(200, 400);
    await page.evaluate(() => document.activeElement?.blur());
    let reached = false;
    for (let i = 0; i < 10 && !reached; ++i) {
      await page.keyboard.press("Tab");
      reached = await page.evaluate(() => document.activeElement?.getAttribute("aria-label") === "Close");
    }
    check(reached, `${scheme}: Tab reaches Close`);
    const focused = await look("Close");
    check(focused.background === RED && focused.color === WHITE, `${scheme}: Close is red with the keyboard focus (${JSON.stringify(focused)})`);
    check(problems.length === 0, `${scheme}: the window buttons draw cleanly (${problems.join("; ")})`);
    await context.close();
  }
}

await runSuite(values, failures, async ({ browser, origin }) => {
  for (const walk of [mainWindow, app, noteWindow, windowButtons]) await walk(browser, origin);
});
