// Every kind of TIFF that photo tools write, each made by a real encoder,
// opened through the real file input: the picture the page takes as the photo
// must be the one libtiff or ImageMagick renders (per channel within a few
// levels, size and orientation exact), or the import must refuse the file
// with a message that names what is not supported.
import { expect, test, type Page } from "@playwright/test";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { fixtureDir, makeFixtures, tiffVariants } from "./fixtures/make-fixtures.mjs";

test.beforeAll(() => makeFixtures());

const variant = (name: string) => join(fixtureDir, "variants", name);
const status = (page: Page) => page.locator(".foot .msg");
const loaded = "1 photograph(s) loaded • non-destructive edits ready";

/** Draws a picture the way the page does (through an image element into a canvas) and returns its RGBA. */
async function drawn(page: Page, url: string) {
  const r = await page.evaluate(async (url) => {
    const img = new Image();
    img.src = url;
    await img.decode();
    const c = document.createElement("canvas");
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const ctx = c.getContext("2d")!;
    ctx.drawImage(img, 0, 0);
    const data = ctx.getImageData(0, 0, c.width, c.height).data;
    let bin = "";
    for (let i = 0; i < data.length; i += 0x8000) bin += String.fromCharCode(...data.subarray(i, i + 0x8000));
    return { w: c.width, h: c.height, b64: btoa(bin) };
  }, url);
  return { w: r.w, h: r.h, data: Buffer.from(r.b64, "base64") };
}

// The photo's own picture is the object URL the import makes just before its thumbnail's.
async function trackPictures(page: Page) {
  await page.addInitScript(() => {
    const made: string[] = [];
    const create = URL.createObjectURL.bind(URL);
    URL.createObjectURL = (b: Blob | MediaSource) => {
      const u = create(b);
      made.push(u);
      return u;
    };
    (window as unknown as { pictureOf: (thumb: string) => string }).pictureOf = (thumb) => made[made.indexOf(thumb) - 1];
  });
}

async function selectedPicture(page: Page): Promise<string> {
  const thumb = (await page.locator(".thumb.selected img").getAttribute("src"))!;
  return page.evaluate((t) => (window as unknown as { pictureOf: (thumb: string) => string }).pictureOf(t), thumb);
}

test.describe("TIFF variants", () => {
  for (const v of tiffVariants) {
    test(`${v.name} ${v.refusal ? "is refused with its reason" : "opens as its reference picture"}`, async ({ page }) => {
      await trackPictures(page);
      if (v.slow) test.slow();
      await page.goto("/");
      await page.locator('input[type="file"]').setInputFiles(variant(v.name));
      if (v.refusal) {
        await expect(status(page)).toHaveText(`Could not open ${v.name}: ${v.refusal}`);
        await expect(page.locator(".thumb")).toHaveCount(0);
        return;
      }
      await expect(status(page)).toHaveText(loaded);
      const url = await selectedPicture(page);
      const got = await drawn(page, url);
      const want = await drawn(page, `data:image/png;base64,${readFileSync(variant(`${v.name}.png`)).toString("base64")}`);
      expect([got.w, got.h]).toEqual([want.w, want.h]);
      await expect(page.locator(".foot .format")).toHaveText(`${want.w} × ${want.h} px`);
      let worst = 0;
      let sum = 0;
      let counted = 0;
      for (let i = 0; i < got.data.length; i += 4) {
        // Colour is compared where the picture is opaque enough to show it.
        const channels = want.data[i + 3] >= 64 ? [0, 1, 2, 3] : [3];
        for (const c of channels) {
          const d = Math.abs(got.data[i + c] - want.data[i + c]);
          worst = Math.max(worst, d);
          sum += d;
          counted++;
        }
      }
      const limit = v.tolerance ?? { worst: 3, mean: 1 };
      expect(worst, "largest difference of one channel").toBeLessThanOrEqual(limit.worst);
      expect(sum / counted, "mean difference").toBeLessThanOrEqual(limit.mean);
    });
  }
});

test("a TIFF larger than the working image opens reduced, within 2 levels of its whole page drawn down", async ({ page }) => {
  test.slow();
  await trackPictures(page);
  await page.goto("/");
  await page.locator('input[type="file"]').setInputFiles(join(fixtureDir, "large.tif"));
  // 48 megapixels: decoding them may take a while on a busy machine.
  await expect(status(page)).toHaveText(loaded, { timeout: 90_000 });
  await expect(page.locator(".foot .format")).toHaveText("6500 × 4875 px");
  const url = await selectedPicture(page);
  const whole = `data:image/png;base64,${readFileSync(join(fixtureDir, "large-page.png")).toString("base64")}`;
  // The whole page drawn down as the working image was made before (one
  // scaled drawImage), against the reduced page drawn as it is.
  const diff = await page.evaluate(
    async ([reduced, whole]) => {
      const pixels = async (src: string, w: number, h: number) => {
        const img = new Image();
        img.src = src;
        await img.decode();
        const c = document.createElement("canvas");
        c.width = w;
        c.height = h;
        const ctx = c.getContext("2d")!;
        ctx.drawImage(img, 0, 0, w, h);
        return { natural: [img.naturalWidth, img.naturalHeight], data: ctx.getImageData(0, 0, w, h).data };
      };
      const got = await pixels(reduced, 6500, 4875);
      const want = await pixels(whole, 6500, 4875);
      let sum = 0;
      let over = 0;
      for (let i = 0; i < got.data.length; i++) {
        if (i % 4 === 3) continue;
        const d = Math.abs(got.data[i] - want.data[i]);
        sum += d;
        if (d > 2) over++;
      }
      const samples = (got.data.length / 4) * 3;
      return { natural: got.natural, mean: sum / samples, over: over / samples };
    },
    [url, whole],
  );
  expect(diff.natural, "the photo's picture is made at the working size").toEqual([6500, 4875]);
  expect(diff.mean, "mean difference").toBeLessThanOrEqual(0.5);
  // Only along the square's edges may the two filters differ by more.
  expect(diff.over, "share of samples more than 2 levels apart").toBeLessThanOrEqual(0.001);
});

const workingImages = readFileSync(new URL("./working-images.js", import.meta.url), "utf8");

interface KeptWorking {
  width: number;
  height: number;
  worker: string;
}

// A TIFF whose pixels are the ones the engine would decode from its PNG is
// not decoded again: its own worker makes the working image. Opened again
// later, the photo comes from the PNG, through the picture worker, and must
// be the very same picture.
test("a TIFF's own working image is the one its PNG decodes to", async ({ page }) => {
  await page.goto("/");
  await page.evaluate(workingImages);
  const title = page.locator(".worktop h1");
  const kept = () => page.evaluate(() => (window as unknown as { __workingImages: KeptWorking[] }).__workingImages.map(({ width, height, worker }) => ({ width, height, worker })));
  // 8 and 16 bits without a profile; then one with a profile, which the engine converts.
  const own = ["tiles-8-lzw.tif", "planar-16-lzw.tif"];
  for (const name of [...own, "adobe-rgb-16.tif"]) {
    await page.locator('input[type="file"]').setInputFiles(variant(name));
    await expect(title).toHaveText(name);
    await expect(page.locator(".foot .format")).not.toHaveText("");
  }
  for (const [k, name] of own.entries()) {
    await page.locator(".thumb").nth(k).click();
    await expect(title).toHaveText(name);
    await page.waitForFunction((n) => (window as unknown as { __workingImages: unknown[] }).__workingImages.length === n, 4 + k);
  }
  const got = await kept();
  expect(got.map((k) => k.worker)).toEqual(["tiff", "tiff", "picture", "picture", "picture"]);
  for (const [k, again] of [[0, 3], [1, 4]]) {
    expect([got[again].width, got[again].height]).toEqual([got[k].width, got[k].height]);
    const difference = await page.evaluate(([a, b]) => (window as unknown as { __workingDifference(a: number, b: number): { largest: number } }).__workingDifference(a, b), [k, again]);
    expect(difference.largest, own[k]).toBe(0);
  }
});
