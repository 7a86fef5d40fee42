// In the application a PNG larger than the working image is read and reduced
// row by row in the picture worker; an interlaced one is left to the
// engine's decoder. Both give the same working image, whichever reader made
// it. A browser leaves every PNG to its own decoder.
import { expect, test } from "@playwright/test";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { fakeShell } from "./fakeShell.ts";
import { largeDir, makeLargeFixtures } from "./fixtures/make-fixtures.mjs";

const workingImages = readFileSync(new URL("./working-images.js", import.meta.url), "utf8");

interface Kept {
  width: number;
  height: number;
  fromPixels: number;
}

test.beforeAll(async () => {
  test.setTimeout(180_000);
  await makeLargeFixtures();
});

for (const kind of ["", "-rgba16"]) {
  test(`a large${kind ? " 16-bit RGBA" : ""} PNG read row by row gives the working image the engine gives`, async ({ page }) => {
    test.setTimeout(180_000);
    await fakeShell(page, "main");
    await page.goto("/");
    await expect(page.locator(".foot .msg")).toHaveText("Import a photograph to begin editing.");
    await page.evaluate(workingImages);
    for (const name of [`wide-9750${kind}.png`, `wide-9750${kind}-adam7.png`]) {
      await page.locator('input[type="file"]').setInputFiles(join(largeDir, name));
      await expect(page.locator(".worktop h1")).toHaveText(name, { timeout: 120_000 });
      await expect(page.locator(".foot .format")).toHaveText("6500 × 1000 px");
    }
    const kept = await page.evaluate(() => (window as unknown as { __workingImages: Kept[] }).__workingImages.map(({ width, height, fromPixels }) => ({ width, height, fromPixels })));
    // The first was read here, the interlaced one by the engine.
    expect(kept).toEqual([
      { width: 6500, height: 1000, fromPixels: 1 },
      { width: 6500, height: 1000, fromPixels: 0 },
    ]);
    const difference = await page.evaluate(() => (window as unknown as { __workingDifference(a: number, b: number): { largest: number; over2: number } }).__workingDifference(0, 1));
    console.log(`wide-9750${kind}.png against the engine's decoder: ${JSON.stringify(difference)}`);
    expect(difference.largest).toBeLessThanOrEqual(2);
  });
}

test("a browser leaves a large PNG to its own decoder", async ({ page }) => {
  test.setTimeout(180_000);
  await page.goto("/");
  await page.evaluate(workingImages);
  await page.locator('input[type="file"]').setInputFiles(join(largeDir, "wide-9750.png"));
  await expect(page.locator(".foot .format")).toHaveText("6500 × 1000 px", { timeout: 120_000 });
  const kept = await page.evaluate(() => (window as unknown as { __workingImages: Kept[] }).__workingImages.map(({ fromPixels }) => fromPixels));
  expect(kept).toEqual([0]);
});

test("a damaged large PNG is refused by name and adds no photo", async ({ page }) => {
  await fakeShell(page, "main");
  await page.goto("/");
  const bytes = readFileSync(join(largeDir, "wide-9750.png"));
  // A byte of the pixel data changed: its chunk's checksum no longer holds.
  const damaged = Buffer.from(bytes);
  damaged[bytes.length >> 1] ^= 0x55;
  await page.locator('input[type="file"]').setInputFiles({ name: "damaged.png", mimeType: "image/png", buffer: damaged });
  await expect(page.locator(".foot .msg")).toHaveText("Unable to decode image damaged.png", { timeout: 60_000 });
  await expect(page.locator(".thumbs .thumb")).toHaveCount(0);
});
