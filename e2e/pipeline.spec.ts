// The photo pipeline end to end in the built page: real files through the
// real file input, the light table and status line, the working image, the
// preview and the exported downloads, checked against the develop kernel.
import { expect, test, type Page } from "@playwright/test";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { developPixels } from "../ui/develop.ts";
import { initialRecipe } from "../ui/editor.ts";
import { readImageHeader } from "../ui/imageHeader.ts";
import { thumbSize } from "../ui/pictureSize.ts";
import { fixtureDir, makeFixtures } from "./fixtures/make-fixtures.mjs";

test.beforeAll(() => makeFixtures());

const fixture = (name: string) => join(fixtureDir, name);
const status = (page: Page) => page.locator(".foot .msg");
const sizeText = (page: Page) => page.locator(".foot .format");
const stripCount = (page: Page) => page.locator(".striphead span");
const loaded = (n: number) => `${n} photograph(s) loaded • non-destructive edits ready`;

async function open(page: Page) {
  await page.goto("/");
  await expect(status(page)).toHaveText("Import a photograph to begin editing.");
}

async function choose(page: Page, ...names: string[]) {
  await page.locator('input[type="file"]').setInputFiles(names.map(fixture));
}

/** The recipe under test: the starting look without its two overlay passes, so the result is the kernel's alone. */
async function withoutOverlays(page: Page) {
  for (const label of ["Clarity", "Sharpen"]) await page.getByRole("slider", { name: label, exact: true }).fill("0");
  return { ...initialRecipe(), clarity: 0, sharpen: 0 };
}

/** Decodes picture bytes in the page, optionally through a canvas of another size, and returns the RGBA bytes. */
async function pixelsOf(page: Page, bytes: Buffer, mime: string, steps: { w: number; h: number }[] = []) {
  const result = await page.evaluate(
    async ({ b64, mime, steps }) => {
      const blob = await (await fetch(`data:${mime};base64,${b64}`)).blob();
      const img = new Image();
      img.src = URL.createObjectURL(blob);
      await img.decode();
      // The same draws the page makes: the picture into its working canvas, then scaled copies.
      let source: CanvasImageSource = img;
      let w = img.naturalWidth;
      let h = img.naturalHeight;
      for (const step of [{ w, h }, ...steps]) {
        const c = document.createElement("canvas");
        c.width = step.w;
        c.height = step.h;
        c.getContext("2d")!.drawImage(source, 0, 0, step.w, step.h);
        source = c;
        w = step.w;
        h = step.h;
      }
      const data = (source as HTMLCanvasElement).getContext("2d")!.getImageData(0, 0, w, h).data;
      let bin = "";
      for (let i = 0; i < data.length; i += 0x8000) bin += String.fromCharCode(...data.subarray(i, i + 0x8000));
      return { w, h, b64: btoa(bin) };
    },
    { b64: bytes.toString("base64"), mime, steps },
  );
  return { w: result.w, h: result.h, data: new Uint8ClampedArray(Buffer.from(result.b64, "base64")) };
}

async function viewCanvasPixels(page: Page) {
  const result = await page.evaluate(() => {
    const c = document.querySelector<HTMLCanvasElement>("canvas.viewcanvas")!;
    const data = c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data;
    let bin = "";
    for (let i = 0; i < data.length; i += 0x8000) bin += String.fromCharCode(...data.subarray(i, i + 0x8000));
    return { w: c.width, h: c.height, b64: btoa(bin) };
  });
  return { w: result.w, h: result.h, data: new Uint8ClampedArray(Buffer.from(result.b64, "base64")) };
}

/** The largest difference of one byte; pictures of different sizes differ by 255. */
function worstDifference(a: Uint8ClampedArray, b: Uint8ClampedArray): number {
  if (a.length !== b.length) return 255;
  let worst = 0;
  for (let i = 0; i < a.length; i++) worst = Math.max(worst, Math.abs(a[i] - b[i]));
  return worst;
}

/** The first differing byte, or -1: a short message instead of a megabyte diff. */
function firstDifference(a: Uint8ClampedArray, b: Uint8ClampedArray): number {
  if (a.length !== b.length) return 0;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return i;
  return -1;
}

test.describe("importing each kind of file", () => {
  for (const [name, size] of [
    ["IMG_0042.JPG", "320 × 240 px"],
    ["photo.png", "160 × 120 px"],
    ["photo.webp", "160 × 120 px"],
    ["plain.tif", "120 × 90 px"],
    ["lzw.tiff", "120 × 90 px"],
    ["deflate.TIF", "120 × 90 px"],
    ["deep16.tif", "120 × 90 px"],
    // Only the first page is used: a page chain that loops after it does not matter.
    ["loop.tif", "4 × 4 px"],
    ["stray-bytes.jpg", "320 × 240 px"],
    ["panorama.jpg", "6500 × 127 px"],
    ["animated.png", "160 × 120 px"],
  ]) {
    test(`${name} becomes a photo of ${size}`, async ({ page }) => {
      await open(page);
      await choose(page, name);
      await expect(status(page)).toHaveText(loaded(1));
      await expect(sizeText(page)).toHaveText(size);
      await expect(page.locator("h1")).toHaveText(name);
      await expect(stripCount(page)).toHaveText("1 PHOTOS");
      await expect(page.locator(".thumb.selected span")).toHaveText(name);
      await expect(page.locator(".photo-stage")).toHaveClass("photo-stage viewer");
      // The light table shows a small PNG made at import, never the file itself.
      const src = (await page.locator(".thumb.selected img").getAttribute("src"))!;
      expect(src).toMatch(/^blob:/);
      const thumb = await page.evaluate(async (u) => {
        const img = new Image();
        img.src = u;
        await img.decode();
        return { w: img.naturalWidth, h: img.naturalHeight };
      }, src);
      const [w, h] = size.split(" × ").map((v) => parseInt(v, 10));
      const want = thumbSize(w, h);
      expect([thumb.w, thumb.h]).toEqual([want.w, want.h]);
      if (/\.tiff?$/i.test(name) && name !== "deep16.tif" && size === "120 × 90 px") {
        // Every 8-bit TIFF of the same picture arrives with exactly its pixels (shown 1:1 while the original is held).
        const reference = await pixelsOf(page, readFileSync(fixture("plain-reference.png")), "image/png");
        await page.getByRole("button", { name: "Hold for original" }).hover();
        await page.mouse.down();
        await expect.poll(async () => firstDifference((await viewCanvasPixels(page)).data, reference.data)).toBe(-1);
        await page.mouse.up();
      }
    });
  }

  test("one choice of an image, a raw file and a text file adds the image only", async ({ page }) => {
    await open(page);
    await choose(page, "IMG_0042.JPG", "raw.cr3", "notes.txt");
    await expect(status(page)).toHaveText(loaded(1));
    await expect(stripCount(page)).toHaveText("1 PHOTOS");
  });

  test.describe("refusals", () => {
    for (const [name, message] of [
      ["raw.cr3", "CR3 RAW decoding is not included in this browser build. Convert CR3 to 16-bit TIFF first for reliable editing."],
      ["notes.txt", "Could not open notes.txt: Error: Unsupported format"],
    ]) {
      test(`${name} alone is refused`, async ({ page }) => {
        await open(page);
        await choose(page, name);
        await expect(status(page)).toHaveText(message);
        await expect(stripCount(page)).toHaveText("0 PHOTOS");
      });
    }
  });

  test("the light table counts every photo and keeps them in order", async ({ page }) => {
    await open(page);
    await choose(page, "photo.png", "photo.webp");
    await expect(status(page)).toHaveText(loaded(2));
    await choose(page, "photo.png");
    await expect(stripCount(page)).toHaveText("3 PHOTOS");
    await expect(page.locator(".thumb span")).toHaveText(["photo.png", "photo.webp", "photo.png"]);
    await expect(page.locator(".thumb").nth(2)).toHaveClass("thumb selected");
    await page.locator(".thumb").nth(1).click();
    await expect(page.locator("h1")).toHaveText("photo.webp");
  });
});

test.describe("damaged and oversized files fail cleanly and lose nothing", () => {
  for (const [name, reason] of [
    ["cut.jpg", "Error: The JPEG file is damaged or incomplete"],
    ["garbage.jpg", "Error: The JPEG file is damaged or incomplete"],
    ["cut.png", "Error: The PNG file is damaged or incomplete"],
    ["cut.webp", "Error: The WebP file is damaged or incomplete"],
    ["cut.tif", "Error: The TIFF file is damaged or incomplete"],
    ["huge.png", "Error: The image is too large to open (100000 × 100000 px)"],
    ["huge.tif", "Error: The image is too large to open (60000 × 60000 px)"],
    ["nopalette.tif", "Error: The TIFF file's colour map is missing"],
  ]) {
    test(name, async ({ page }) => {
      await open(page);
      await choose(page, "IMG_0042.JPG");
      await expect(sizeText(page)).toHaveText("320 × 240 px");
      await choose(page, name);
      await expect(status(page)).toHaveText(new RegExp(`^Could not open ${name.replace(".", "\\.")}: ${reason.replace(/[()]/g, "\\$&")}$`));
      await expect(stripCount(page)).toHaveText("1 PHOTOS");
      await expect(page.locator("h1")).toHaveText("IMG_0042.JPG");
      await expect(sizeText(page)).toHaveText("320 × 240 px");
      // Still responsive: the next good file imports as usual.
      await choose(page, "photo.png");
      await expect(status(page)).toHaveText(loaded(1));
      await expect(sizeText(page)).toHaveText("160 × 120 px");
    });
  }

  test("a picture that fails to decode adds no photo, and the one shown stays selected", async ({ page }) => {
    await open(page);
    await choose(page, "photo.png");
    await expect(sizeText(page)).toHaveText("160 × 120 px");
    // Not a known header, so it goes to the web view's own decoder, which refuses it.
    await page.locator('input[type="file"]').setInputFiles({ name: "fake.jpg", mimeType: "image/jpeg", buffer: Buffer.from("not a picture at all") });
    await expect(status(page)).toHaveText("Unable to decode image fake.jpg");
    await expect(stripCount(page)).toHaveText("1 PHOTOS");
    await expect(page.locator("h1")).toHaveText("photo.png");
    await expect(sizeText(page)).toHaveText("160 × 120 px");
    await expect(page.getByRole("button", { name: "Export image" })).toBeEnabled();
  });

  test("the bytes pick the decoder, whatever the name says", async ({ page }) => {
    await open(page);
    // A TIFF named .jpg, a PNG named .tif, a GIF and a BMP without any extension or type.
    const bytes = (name: string) => readFileSync(fixture(name));
    await page.locator('input[type="file"]').setInputFiles([
      { name: "scan.jpg", mimeType: "image/jpeg", buffer: bytes("plain.tif") },
      { name: "photo.tif", mimeType: "image/tiff", buffer: bytes("photo.png") },
      { name: "anim", mimeType: "", buffer: bytes("photo.gif") },
      { name: "bitmap", mimeType: "", buffer: bytes("photo.bmp") },
    ]);
    await expect(status(page)).toHaveText(loaded(4));
    await expect(page.locator(".thumb span")).toHaveText(["scan.jpg", "photo.tif", "anim", "bitmap"]);
    await expect(sizeText(page)).toHaveText("120 × 90 px");
    for (const [i, size] of [[1, "160 × 120 px"], [2, "160 × 120 px"], [3, "160 × 120 px"]] as const) {
      await page.locator(".thumb").nth(i).click();
      await expect(sizeText(page)).toHaveText(size);
    }
  });
});

test("a photo of 8000 × 6000 px becomes a working image of 6500 × 4875 px, exported at that size as JPEG", async ({ page }) => {
  test.setTimeout(120_000);
  await open(page);
  await choose(page, "big.jpg");
  await expect(sizeText(page)).toHaveText("6500 × 4875 px");
  // Reduced off the page's thread, the working image is within 2 levels of the page's own drawImage.
  const drawn = await pixelsOf(page, readFileSync(fixture("big.jpg")), "image/jpeg", [{ w: 6500, h: 4875 }, { w: 1400, h: 1050 }]);
  await page.getByRole("button", { name: "Hold for original" }).hover();
  await page.mouse.down();
  await expect.poll(async () => worstDifference((await viewCanvasPixels(page)).data, drawn.data)).toBeLessThanOrEqual(2);
  await page.mouse.up();
  const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Export image" }).click()]);
  expect(download.suggestedFilename()).toBe("big-QRVN-Edited.jpg");
  const bytes = readFileSync(await download.path());
  expect(readImageHeader(bytes)).toEqual({ format: "jpeg", width: 6500, height: 4875 });
  // The worker's render and encode of 32 megapixels take their time on a loaded machine.
  await expect(status(page)).toHaveText("Exported big-QRVN-Edited.jpg", { timeout: 90_000 });
  await expect(page.getByRole("button", { name: "Export image" })).toBeEnabled();
});

test("the preview holds the kernel's output for the scaled working image", async ({ page }) => {
  // Three reads and compares of a 1400 x 1050 preview take their time on a loaded machine.
  test.setTimeout(120_000);
  await open(page);
  await choose(page, "wide.png");
  await expect(sizeText(page)).toHaveText("2800 × 2100 px");
  const recipe = await withoutOverlays(page);
  const expected = await pixelsOf(page, readFileSync(fixture("wide.png")), "image/png", [{ w: 1400, h: 1050 }]);
  developPixels(expected.data, expected.w, expected.h, recipe);
  await expect.poll(async () => firstDifference((await viewCanvasPixels(page)).data, expected.data)).toBe(-1);
  const shown = await viewCanvasPixels(page);
  expect([shown.w, shown.h]).toEqual([1400, 1050]);

  // While held, the preview is the plain scaled copy.
  const plain = await pixelsOf(page, readFileSync(fixture("wide.png")), "image/png", [{ w: 1400, h: 1050 }]);
  const hold = page.getByRole("button", { name: "Hold for original" });
  await hold.hover();
  await page.mouse.down();
  await expect.poll(async () => firstDifference((await viewCanvasPixels(page)).data, plain.data)).toBe(-1);
  await page.mouse.up();
  await expect.poll(async () => firstDifference((await viewCanvasPixels(page)).data, expected.data)).toBe(-1);
});

test("at 100 % the sharper render of the part in view holds the kernel's output for that part of the whole working image", async ({ page }) => {
  test.setTimeout(180_000);
  await open(page);
  await choose(page, "wide.png");
  await expect(sizeText(page)).toHaveText("2800 × 2100 px");
  const recipe = await withoutOverlays(page);
  await page.getByRole("button", { name: "1:1" }).click();
  const part = async () =>
    page.evaluate(() => {
      const d = document.querySelector<HTMLCanvasElement>("canvas.viewdetail")!;
      const v = document.querySelector<HTMLCanvasElement>("canvas.viewcanvas")!;
      const at = (c: HTMLCanvasElement) => new DOMMatrixReadOnly(getComputedStyle(c).transform);
      if (getComputedStyle(d).visibility === "hidden") return null;
      const data = d.getContext("2d")!.getImageData(0, 0, d.width, d.height).data;
      let bin = "";
      for (let i = 0; i < data.length; i += 0x8000) bin += String.fromCharCode(...data.subarray(i, i + 0x8000));
      // At 100 % a pixel of the part is a CSS pixel, and the part sits at its place in the photo.
      return { x: Math.round(at(d).e - at(v).e), y: Math.round(at(d).f - at(v).f), w: d.width, h: d.height, cssWidth: parseFloat(d.style.width), b64: btoa(bin) };
    });
  await expect.poll(async () => (await part()) !== null, { timeout: 120_000 }).toBe(true);
  const shown = (await part())!;
  // Only what the stage shows and a margin, not the whole photo.
  expect(shown.w * shown.h).toBeLessThan(2800 * 2100 * 0.5);
  expect(shown.cssWidth).toBe(shown.w);
  const expected = await pixelsOf(page, readFileSync(fixture("wide.png")), "image/png");
  developPixels(expected.data, expected.w, expected.h, recipe);
  const crop = new Uint8ClampedArray(shown.w * shown.h * 4);
  for (let y = 0; y < shown.h; y++) {
    crop.set(expected.data.subarray(((shown.y + y) * 2800 + shown.x) * 4, ((shown.y + y) * 2800 + shown.x + shown.w) * 4), y * shown.w * 4);
  }
  expect(firstDifference(new Uint8ClampedArray(Buffer.from(shown.b64, "base64")), crop)).toBe(-1);
});

test("a PNG export is a download of the kernel's output for the working image, byte for byte", async ({ page }) => {
  await open(page);
  await choose(page, "photo.png");
  await expect(sizeText(page)).toHaveText("160 × 120 px");
  const recipe = await withoutOverlays(page);
  await page.getByRole("combobox", { name: "Export format" }).selectOption("image/png");
  const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Export image" }).click()]);
  expect(download.suggestedFilename()).toBe("photo-QRVN-Edited.png");
  await expect(status(page)).toHaveText("Exported photo-QRVN-Edited.png");

  const exported = await pixelsOf(page, readFileSync(await download.path()), "image/png");
  const expected = await pixelsOf(page, readFileSync(fixture("photo.png")), "image/png");
  developPixels(expected.data, expected.w, expected.h, recipe);
  expect([exported.w, exported.h]).toEqual([160, 120]);
  expect(firstDifference(exported.data, expected.data)).toBe(-1);
  // And the kernel did change the picture: this is not a plain copy.
  const original = await pixelsOf(page, readFileSync(fixture("photo.png")), "image/png");
  expect(firstDifference(exported.data, original.data)).not.toBe(-1);
});

test("the export of IMG_0042.JPG is named after it", async ({ page }) => {
  await open(page);
  await choose(page, "IMG_0042.JPG");
  await expect(sizeText(page)).toHaveText("320 × 240 px");
  const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Export image" }).click()]);
  expect(download.suggestedFilename()).toBe("IMG_0042-QRVN-Edited.jpg");
  expect(readImageHeader(readFileSync(await download.path()))).toEqual({ format: "jpeg", width: 320, height: 240 });
  await expect(status(page)).toHaveText("Exported IMG_0042-QRVN-Edited.jpg");
});

test.describe("an export rendered and encoded in a worker holds the very bytes the page's own thread makes", () => {
  /** Exports IMG_0042.JPG with the starting look; with `onPage` the page has no OffscreenCanvas, so it exports itself. */
  async function exportBytes(page: Page, format: string, onPage: boolean) {
    await page.addInitScript((onPage) => {
      const w = window as unknown as { Worker: typeof Worker; OffscreenCanvas?: unknown; __workers: number };
      w.__workers = 0;
      if (onPage) delete w.OffscreenCanvas;
      const Real = w.Worker;
      w.Worker = class extends Real {
        constructor(...args: ConstructorParameters<typeof Worker>) {
          super(...args);
          w.__workers++;
        }
      };
    }, onPage);
    await open(page);
    await choose(page, "IMG_0042.JPG");
    await expect(sizeText(page)).toHaveText("320 × 240 px");
    await page.getByRole("combobox", { name: "Export format" }).selectOption(format);
    // The import has workers of its own; only those the export starts count.
    const workersSoFar = () => page.evaluate(() => (window as unknown as { __workers: number }).__workers);
    const beforeExport = await workersSoFar();
    const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Export image" }).click()]);
    await expect(status(page)).toHaveText(/^Exported /);
    return { bytes: readFileSync(await download.path()), workers: (await workersSoFar()) - beforeExport };
  }

  for (const format of ["image/jpeg", "image/png"]) {
    test(format, async ({ browser }) => {
      const inWorker = await exportBytes(await browser.newPage(), format, false);
      const onPage = await exportBytes(await browser.newPage(), format, true);
      expect(inWorker.workers).toBe(1);
      expect(onPage.workers).toBe(0);
      expect(inWorker.bytes.length).toBeGreaterThan(1000);
      expect(inWorker.bytes.equals(onPage.bytes)).toBe(true);
    });
  }
});
