// Pictures at the edge of the size limits open while the page goes on
// drawing: they are decoded and reduced off the page's thread, so no frame
// waits for them. The frame-gap watch is the one the application's own
// window is measured with (tests/native/integration/import_test.cpp).
import { expect, test } from "@playwright/test";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { largeDir, makeLargeFixtures } from "./fixtures/make-fixtures.mjs";

const frameGaps = readFileSync(new URL("./frame-gaps.js", import.meta.url), "utf8");

// Decoding one of these on the page's thread held it for 3 to 15 s. What is
// left on it is the first preview's render; on a loaded machine a frame may
// wait a while for that, but not for seconds.
const frozen = 2500;

// One page at a time, so the pages do not measure each other's load.
test.describe.configure({ mode: "serial" });

test.beforeAll(async () => {
  test.setTimeout(180_000);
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
