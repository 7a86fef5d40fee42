import { execFileSync } from "node:child_process";
import { cpus } from "node:os";
import { defineConfig } from "@playwright/test";

import { chromiumArgs } from "./e2e/uiServer.mjs";

export { chromiumArgs };

// The tests start a server of their own on this checkout's page and never take
// over one that already listens: on a given TONALITH_PORT that is taken they
// refuse to start. Without one they pick a free port, chosen once here and
// inherited by the workers and the server through the environment.
function freePort(): string {
  return execFileSync(process.execPath, [
    "-e",
    "const s = require('node:net').createServer().listen(0, '127.0.0.1', () => { console.log(s.address().port); s.close(); });",
  ])
    .toString()
    .trim();
}
process.env.TONALITH_PORT ??= freePort();
const port = Number(process.env.TONALITH_PORT);

export default defineConfig({
  testDir: "e2e",
  testMatch: "**/*.spec.ts",
  globalSetup: "./e2e/globalSetup.ts",
  outputDir: "test-results",
  timeout: 60_000,
  fullyParallel: true,
  // Decoding and developing large photos is heavy; on a small machine fewer
  // pages at once keep each within its time.
  workers: Math.max(1, Math.min(4, Math.floor(cpus().length / 2))),
  expect: { timeout: 15_000 },
  reporter: [["list"]],
  use: {
    baseURL: `http://127.0.0.1:${port}/`,
    headless: true,
    viewport: { width: 1450, height: 900 },
    acceptDownloads: true,
    launchOptions: { executablePath: "/usr/bin/chromium", args: chromiumArgs },
  },
  webServer: {
    command: "npx vite preview",
    url: `http://127.0.0.1:${port}/`,
    reuseExistingServer: false,
    timeout: 30_000,
  },
});
