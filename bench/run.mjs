// Runs every bench/*.bench.mjs module in name order. Each exports
// `async function run(ctx)` and prints its own lines through ctx.log.
//
//   npm run bench              all of them
//   npm run bench -- kernel    only those whose file name contains "kernel"
//
// ctx:
//   root         the repository folder
//   log(line)    prints one line
//   importUi(p)  imports a TypeScript module of ui/ (e.g. "develop.ts") in Node
//   browser      a launched headless Chromium (Playwright), closed after the run
//   harnessUrl   the test harness page (e2e/harness), which puts modules on window.tn
//   openHarness()  a new Chromium page on the harness, once window.tn is set
import { readdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { runnerImport } from "vite";
import { chromium } from "playwright-core";
import { buildHarness, removeHarness } from "../e2e/harness/serve.mjs";
import { chromiumArgs } from "../e2e/uiServer.mjs";
import { serveFolder } from "./serve-folder.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, "..");
const filters = process.argv.slice(2);

async function main() {
  const benches = readdirSync(here)
    .filter((f) => f.endsWith(".bench.mjs"))
    .filter((f) => filters.length === 0 || filters.some((w) => f.includes(w)))
    .sort();
  if (benches.length === 0) throw new Error(`no bench module matches ${filters.join(", ")}`);

  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: chromiumArgs, headless: true });
  const harnessDir = await buildHarness();
  const server = await serveFolder(harnessDir);
  const harnessUrl = `http://127.0.0.1:${server.address().port}/index.html`;
  const ctx = {
    root,
    log: (line) => console.log(line),
    importUi: async (path) => (await runnerImport(resolve(root, "ui", path))).module,
    browser,
    harnessUrl,
    async openHarness() {
      const page = await browser.newPage();
      await page.goto(harnessUrl);
      await page.waitForFunction(() => typeof window.tn === "object");
      return page;
    },
  };
  let failed = 0;
  try {
    for (const file of benches) {
      console.log(`\n== ${file}`);
      try {
        const mod = await import(pathToFileURL(join(here, file)).href);
        await mod.run(ctx);
      } catch (err) {
        failed++;
        console.error(`${file} failed:`, err);
      }
    }
  } finally {
    await browser.close();
    server.close();
    removeHarness(harnessDir);
  }
  if (failed) process.exitCode = 1;
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
