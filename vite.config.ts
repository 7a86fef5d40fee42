import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

import { notices, workerNotices } from "./tools/notices.mjs";

// The shell embeds dist/ as exactly four files (page, bundle, style sheet, icon),
// so nothing may be split out or copied from a public folder. The one font
// travels inside the style sheet; every other asset stays a file of its own.
// TONALITH_OUT_DIR and TONALITH_PORT let several checkouts build and preview
// side by side without overwriting each other's page.
const outDir = process.env.TONALITH_OUT_DIR ?? "../dist";
const previewPort = Number(process.env.TONALITH_PORT ?? 4173);

export default defineConfig({
  root: "ui",
  base: "./",
  publicDir: false,
  plugins: [react(), ...notices()],
  worker: { plugins: workerNotices },
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  preview: { host: "127.0.0.1", port: previewPort, strictPort: true },
  build: {
    outDir,
    emptyOutDir: true,
    assetsDir: "assets",
    assetsInlineLimit: (file) => file.endsWith(".woff2"),
    modulePreload: false,
    rollupOptions: {
      output: { codeSplitting: false },
    },
  },
  test: {
    root: ".",
    include: ["ui/**/*.test.{ts,tsx}"],
    environment: "node",
    // The first render of the whole editor in jsdom builds all 220 looks on a
    // cold JIT; on a loaded machine (a load of 40 on 8 cores) that alone took 28 s.
    testTimeout: 60_000,
  },
});
