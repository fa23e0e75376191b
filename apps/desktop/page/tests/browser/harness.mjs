// What every browser suite starts with: its arguments, a check that keeps
// the failures, and the page server on a port of its own.
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { parseArgs } from "node:util";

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

// Starts the page server; it prints its port first.
export function startServer(server) {
  const child = spawn(server, [], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    child.on("error", reject);
    child.on("exit", (code) => reject(new Error(`the page server stopped with ${code}`)));
    child.stdout.once("data", (data) => resolve({ child, port: Number(String(data).trim()) }));
  });
}
