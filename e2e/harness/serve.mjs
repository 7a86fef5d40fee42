// Builds the harness page into a temporary folder of its own and serves it to
// a Playwright page through request interception: no port, no shared folder,
// so parallel runs cannot collide.
import { build } from "vite";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

/** The origin the harness is served at; nothing listens there, every request is answered from the folder. */
export const harnessOrigin = "http://harness.tonalith.test";

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".wasm": "application/wasm",
};

export async function buildHarness() {
  const outDir = mkdtempSync(join(tmpdir(), "tonalith-harness-"));
  await build({
    configFile: resolve(here, "vite.config.ts"),
    logLevel: "warn",
    build: { outDir, emptyOutDir: true },
  });
  return outDir;
}

export function removeHarness(dir) {
  if (dir) rmSync(dir, { recursive: true, force: true });
}

export async function openHarness(page, dir) {
  await page.route(`${harnessOrigin}/**`, async (route) => {
    const path = new URL(route.request().url()).pathname;
    const file = normalize(join(dir, path === "/" ? "index.html" : path));
    if (!file.startsWith(dir)) return route.fulfill({ status: 403 });
    try {
      const body = readFileSync(file);
      await route.fulfill({ status: 200, body, contentType: types[extname(file)] ?? "application/octet-stream" });
    } catch {
      await route.fulfill({ status: 404, body: "" });
    }
  });
  await page.goto(`${harnessOrigin}/index.html`);
  await page.waitForFunction(() => typeof window.tn === "object");
}
