/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { writeCommandTypes } from "./scripts/gen-commands.mjs";

// The bridge's types come from the command table; keep them current for
// every build and test run.
writeCommandTypes();

export default defineConfig({
  plugins: [react(), tailwindcss()],
  build: {
    // The program embeds every output file; fonts stay files so the webview
    // fetches only the subsets the shown text needs.
    assetsInlineLimit: 0,
    // One module script: the page loads from memory, so splitting gains nothing.
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 1500,
    emptyOutDir: true,
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.{ts,tsx}"],
    // The machine's zone differs from every zone the tests show times in, so a
    // text taken from the browser's zone instead of the status's fails.
    env: { TZ: "Pacific/Honolulu" },
    // Loading the whole page for the first time takes seconds on a busy
    // machine; a test waits for it rather than timing it.
    testTimeout: 30_000,
    setupFiles: ["src/testing/timerGuard.ts"],
  },
});
