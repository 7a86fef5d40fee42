import { cpus } from "node:os";
import { defineConfig } from "@playwright/test";

import { chromiumArgs } from "./e2e/uiServer.mjs";

export { chromiumArgs };

const port = Number(process.env.TONALITH_PORT ?? 4173);

export default defineConfig({
  testDir: "e2e",
  testMatch: "**/*.spec.ts",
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
    reuseExistingServer: !process.env.CI,
    timeout: 30_000,
  },
});
