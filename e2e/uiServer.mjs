// A Vite dev server over ui/ for the tests and benchmarks that import the
// page's modules as they are, with an empty same-origin page to import them
// into (the server's own 404 page forbids scripts).
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { createServer } from "vite";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");

/** Debian's Chromium, headless; the closed network here refuses its background connections. */
export const chromiumArgs = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

const blankPage = {
  name: "blank-page",
  configureServer(s) {
    s.middlewares.use("/blank", (_req, res) => {
      res.setHeader("Content-Type", "text/html");
      res.end("<!doctype html><title>modules</title>");
    });
  },
};

export async function startUiServer() {
  const server = await createServer({
    configFile: false,
    root: resolve(root, "ui"),
    appType: "custom",
    logLevel: "silent",
    plugins: [blankPage],
    server: { host: "127.0.0.1", port: 0, hmr: false },
  });
  await server.listen();
  const origin = `http://127.0.0.1:${server.httpServer.address().port}`;
  return { origin, blankUrl: `${origin}/blank`, close: () => server.close() };
}

/**
 * Runs `use` with a headless Chromium page on the server's empty page, where
 * the page's modules can be imported, and closes both afterwards.
 */
export async function withModulePage(use) {
  const server = await startUiServer();
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: chromiumArgs, headless: true });
  try {
    const page = await browser.newPage();
    await page.goto(server.blankUrl);
    return await use(page);
  } finally {
    await browser.close();
    await server.close();
  }
}
