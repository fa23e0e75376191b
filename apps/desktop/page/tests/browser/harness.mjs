// What every browser suite starts with: its arguments, a check that keeps
// the failures, and the page server on a port of its own; and how it runs
// and ends.
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { parseArgs } from "node:util";
import { chromium } from "playwright-core";

// Every process of one run of the suite carries the run's mark: the pid and
// start of what runs the tests (ctest), this process's parent. The run's
// last test finds by it what was left running.
if (!process.env.QUORVANE_TEST_RUN) {
  try {
    const stat = readFileSync(`/proc/${process.ppid}/stat`, "utf8");
    const start = stat.slice(stat.lastIndexOf(")") + 2).split(" ")[19];
    process.env.QUORVANE_TEST_RUN = `${process.ppid}-${start}`;
  } catch {
    // Started by nothing that can be read: no run to belong to.
  }
}

// The bound on each wait for the page, its load among them (the browser's
// own is half as long). The page answers within a moment, but on a machine
// with every core busy loading it, reading a 25 MB picture or drawing a
// screen may take many times that; only a failing check waits it out.
export const WAIT = 60_000;

// --server <quorvane-serve-page> --out <folder> [--chromium <program>];
// the output folder is made.
export function suiteArguments(script) {
  const { values } = parseArgs({
    options: {
      server: { type: "string" },
      out: { type: "string" },
      chromium: { type: "string", default: process.env.CHROMIUM ?? "/usr/bin/chromium" },
    },
  });
  if (!values.server || !values.out) {
    console.error(`usage: ${script} --server <quorvane-serve-page> --out <folder>`);
    process.exit(2);
  }
  mkdirSync(values.out, { recursive: true });
  return values;
}

// check(ok, message) prints the result and keeps each failure in failures.
export function checker() {
  const failures = [];
  const check = (ok, message) => {
    if (!ok) failures.push(message);
    console.log(`${ok ? "ok  " : "FAIL"} ${message}`);
  };
  return { failures, check };
}

// Starts the page server; it prints its port first. It ends with this
// process however that ends (the browser's own launcher ends the browser).
export function startServer(server) {
  const child = spawn(server, [], { stdio: ["ignore", "pipe", "inherit"] });
  process.on("exit", () => child.kill("SIGKILL"));
  return new Promise((resolve, reject) => {
    child.on("error", reject);
    child.on("exit", (code) => reject(new Error(`the page server stopped with ${code}`)));
    child.stdout.once("data", (data) => resolve({ child, port: Number(String(data).trim()) }));
  });
}

// Starts the page server and Chromium, runs the suite with them and ends the
// process with the checks' verdict; an exception counts as one failure.
export async function runSuite(values, failures, suite) {
  const { child, port } = await startServer(values.server);
  const browser = await chromium.launch({
    executablePath: values.chromium,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-extensions"],
  });
  try {
    await suite({ browser, origin: `http://127.0.0.1:${port}` });
  } catch (error) {
    failures.push(String(error?.stack ?? error));
    console.error(error);
  } finally {
    await browser.close();
    child.kill();
  }
  console.log(`screenshots in ${values.out}`);
  if (failures.length > 0) {
    console.error(`${failures.length} check(s) failed`);
    process.exit(1);
  }
}
