// Pictures at the edge of the size limits open while the page goes on
// drawing: they are decoded and reduced off the page's thread, so no frame
// waits for them. The frame-gap watch is the one the application's own
// window is measured with (tests/native/integration/import_test.cpp).
import { expect, test } from "@playwright/test";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { fixtureDir, largeDir, makeFixtures, makeLargeFixtures } from "./fixtures/make-fixtures.mjs";

const frameGaps = readFileSync(new URL("./frame-gaps.js", import.meta.url), "utf8");

// Decoding one of these on the page's thread held it for 3 to 15 s. What is
// left on it is the first preview's render; on a loaded machine a frame may
// wait a while for that, but not for seconds.
const frozen = 2500;

// One page at a time, so the pages do not measure each other's load.
test.describe.configure({ mode: "serial" });

test.beforeAll(async () => {
  test.setTimeout(180_000);
  makeFixtures();
  await makeLargeFixtures();
});

for (const [name, size] of [
  ["square-16384.png", "6500 × 6500 px"],
  ["photo-8000.jpg", "6500 × 4875 px"],
  ["photo-8000.webp", "6500 × 4875 px"],
  ["photo-8000.tif", "6500 × 4875 px"],
]) {
  test(`${name} opens as ${size} while the page keeps drawing`, async ({ page }) => {
    test.setTimeout(180_000);
    await page.goto("/");
    await expect(page.locator(".foot .msg")).toHaveText("Import a photograph to begin editing.");
    await page.evaluate(frameGaps);
    await page.locator('input[type="file"]').setInputFiles(join(largeDir, name));
    await expect(page.locator(".foot .format")).toHaveText(size, { timeout: 150_000 });
    await expect(page.locator(".thumb img")).toHaveJSProperty("complete", true);
    // Two more frames, so the first preview's drawing is inside the watch.
    const gaps = await page.evaluate(async () => {
      for (let i = 0; i < 2; i++) await new Promise((r) => requestAnimationFrame(r));
      return (window as unknown as { __frameGaps: { stop(): { frames: number; maxGapMs: number; over250: number } } }).__frameGaps.stop();
    });
    test.info().annotations.push({ type: "frame gaps", description: `${name}: ${JSON.stringify(gaps)}` });
    console.log(`${name}: longest frame gap ${gaps.maxGapMs} ms over ${gaps.frames} frames, ${gaps.over250} over 250 ms`);
    expect(gaps.maxGapMs).toBeLessThan(frozen);
  });
}

// The first preview after an import is developed from a copy that the
// picture worker scaled and read back; where a worker has no 2D canvas the
// page scales the working image itself, as it always did. Both give the same
// pixels, and only the second draws the working image on the page's thread.
test("the first preview is the same whether the worker or the page scaled the working image", async ({ page }) => {
  await page.addInitScript(() => {
    const Original = window.Worker;
    const w = window as unknown as { Worker: unknown; __workersWithoutCanvas?: boolean; __largeDraws: number[][] };
    w.__largeDraws = [];
    w.Worker = function (url: string | URL, options?: WorkerOptions) {
      if (!w.__workersWithoutCanvas) return new Original(url, options);
      const start = `self.OffscreenCanvas = undefined; importScripts(${JSON.stringify(String(url))});`;
      return new Original(URL.createObjectURL(new Blob([start], { type: "text/javascript" })), options);
    };
    const draw = CanvasRenderingContext2D.prototype.drawImage;
    CanvasRenderingContext2D.prototype.drawImage = function (this: CanvasRenderingContext2D, ...args: unknown[]) {
      const source = args[0] as { width: number; height: number };
      if (source.width * source.height > 1400 * 1400) w.__largeDraws.push([source.width, source.height]);
      return (draw as (...a: unknown[]) => void).apply(this, args);
    } as typeof draw;
  });
  await page.goto("/");
  const viewPixels = async (name: string) => {
    await page.locator('input[type="file"]').setInputFiles({ name, mimeType: "image/jpeg", buffer: readFileSync(join(fixtureDir, "texture.jpg")) });
    await expect(page.locator(".worktop h1")).toHaveText(name);
    await expect(page.locator(".foot .format")).toHaveText("2400 × 1600 px");
    return page.evaluate(() => {
      const view = document.querySelector<HTMLCanvasElement>(".viewcanvas")!;
      const d = view.getContext("2d")!.getImageData(0, 0, view.width, view.height).data;
      const w = window as unknown as { __largeDraws: number[][] };
      const draws = w.__largeDraws.splice(0);
      let sum = 0;
      for (let i = 0; i < d.length; i++) sum = (sum * 31 + d[i]) >>> 0;
      return { size: [view.width, view.height], sum, bytes: Array.from(d.subarray(0, 4096)), draws };
    });
  };
  const fromWorker = await viewPixels("worker.jpg");
  await page.evaluate(() => ((window as unknown as { __workersWithoutCanvas: boolean }).__workersWithoutCanvas = true));
  const fromPage = await viewPixels("page.jpg");
  expect(fromWorker.size).toEqual([1400, 933]);
  expect(fromWorker.draws).toEqual([]);
  expect(fromPage.draws).toEqual([[2400, 1600]]);
  expect(fromPage.size).toEqual(fromWorker.size);
  expect(fromPage.bytes).toEqual(fromWorker.bytes);
  expect(fromPage.sum).toBe(fromWorker.sum);
});
