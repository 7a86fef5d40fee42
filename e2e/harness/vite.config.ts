import { defineConfig } from "vite";
import { dirname } from "node:path";
import { fileURLToPath } from "node:url";

// Built by e2e/harness/serve.mjs into a fresh temporary folder per run, so
// parallel runs never share an output folder; TONALITH_HARNESS_OUT_DIR names it
// when the page is built from the command line.
export default defineConfig({
  root: dirname(fileURLToPath(import.meta.url)),
  base: "./",
  publicDir: false,
  logLevel: "warn",
  build: {
    outDir: process.env.TONALITH_HARNESS_OUT_DIR ?? "../../test-results/harness",
    emptyOutDir: true,
    modulePreload: false,
  },
});
