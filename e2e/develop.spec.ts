// The develop renderer in a real canvas. The overlay passes are computed in
// the pixel domain; here they are held against what Chromium's own canvas
// draws for the same filter text and opacity (the image drawn over itself),
// and renderDevelop's bytes in Chromium are held against the buffer pipeline
// run in Node.
import { expect, test, type Page } from "@playwright/test";
import { developBuffer, developPixels } from "../ui/develop.ts";
import { recipeFromLook, signatureRecipe } from "../ui/recipe.ts";
import type { Recipe } from "../ui/types.ts";
import { buildHarness, openHarness, removeHarness } from "./harness/serve.mjs";

let harnessDir: string;

test.beforeAll(async () => {
  harnessDir = await buildHarness();
});

test.afterAll(() => removeHarness(harnessDir));

test.beforeEach(async ({ page }) => {
  await openHarness(page, harnessDir);
});

const recipe = (values: Partial<Recipe>): Recipe => recipeFromLook(values);

type Alpha = "opaque" | "translucent";

/**
 * Test pictures, made the same way in Node and in the page: smooth gradients
 * (where a filter's effect is easy to see) under a seeded noise (where
 * rounding differences would show), opaque or with alpha from 0 to 255.
 */
function testPicture(w: number, h: number, alpha: Alpha, seed: number): Uint8ClampedArray {
  const data = new Uint8ClampedArray(w * h * 4);
  let s = seed >>> 0;
  const next = () => (s = (Math.imul(s, 1664525) + 1013904223) >>> 0) >>> 24;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const i = (y * w + x) * 4;
      const block = ((x >> 3) + (y >> 3)) & 1;
      data[i] = (x * 255) / Math.max(1, w - 1) * 0.7 + (next() & 63);
      data[i + 1] = (y * 255) / Math.max(1, h - 1) * 0.7 + (next() & 63);
      data[i + 2] = block ? 230 : 25 + (next() & 15);
      data[i + 3] = alpha === "opaque" ? 255 : x % 17 === 0 ? 0 : 60 + ((x * 7 + y * 13) % 196);
    }
  }
  return data;
}

const toBase64 = (data: Uint8ClampedArray) => Buffer.from(data.buffer, data.byteOffset, data.byteLength).toString("base64");
const fromBase64 = (b64: string) => new Uint8ClampedArray(Buffer.from(b64, "base64"));

interface Difference {
  /** Largest difference of a premultiplied colour value (colour x alpha / 255). */
  colour: number;
  /** Largest difference of an alpha byte. */
  alpha: number;
}

interface Comparison {
  /** Pixels farther than `margin` from every edge. */
  inner: Difference;
  /** The band of `margin` pixels along the edges. */
  edge: Difference;
  /** Pixels whose bytes the pass changed: evidence that it did something. */
  changed: number;
}

/**
 * Runs one overlay pass both ways in the page on the same starting bytes (the
 * picture as the canvas holds it after putImageData) and compares them.
 */
async function compareOverlay(
  page: Page,
  pass: "contrast" | "blur",
  picture: { w: number; h: number; b64: string },
  r: Recipe,
  margin = 0,
): Promise<Comparison> {
  return page.evaluate(
    ({ pass, picture, r, margin }) => {
      const { develop } = window.tn;
      const { w, h } = picture;
      const bytes = Uint8ClampedArray.from(atob(picture.b64), (c) => c.charCodeAt(0));
      const canvas = document.createElement("canvas");
      canvas.width = w;
      canvas.height = h;
      const ctx = canvas.getContext("2d", { willReadFrequently: true })!;
      ctx.putImageData(new ImageData(bytes, w, h), 0, 0);
      const start = ctx.getImageData(0, 0, w, h).data;

      const ours = start.slice();
      if (pass === "contrast") develop.contrastOverlay(ours, r);
      else develop.blurOverlay(ours, w, h, r);

      ctx.globalAlpha = pass === "contrast" ? develop.contrastOverlayOpacity(r) : develop.blurOverlayOpacity(r);
      ctx.filter = pass === "contrast" ? develop.contrastOverlayFilter(r) : develop.blurOverlayFilter(r, w, h);
      ctx.drawImage(canvas, 0, 0);
      const theirs = ctx.getImageData(0, 0, w, h).data;

      const inner = { colour: 0, alpha: 0 };
      const edge = { colour: 0, alpha: 0 };
      let changed = 0;
      for (let i = 0; i < theirs.length; i += 4) {
        const x = (i / 4) % w;
        const y = Math.floor(i / 4 / w);
        const near = x < margin || y < margin || x >= w - margin || y >= h - margin;
        const into = near ? edge : inner;
        let moved = false;
        for (let c = 0; c < 3; c++) {
          const a = (ours[i + c] * ours[i + 3]) / 255;
          const b = (theirs[i + c] * theirs[i + 3]) / 255;
          into.colour = Math.max(into.colour, Math.abs(a - b));
          if (ours[i + c] !== start[i + c]) moved = true;
        }
        into.alpha = Math.max(into.alpha, Math.abs(ours[i + 3] - theirs[i + 3]));
        if (ours[i + 3] !== start[i + 3]) moved = true;
        if (moved) changed++;
      }
      return { inner, edge, changed };
    },
    { pass, picture, r, margin },
  );
}

function picture(w: number, h: number, alpha: Alpha) {
  return { w, h, b64: toBase64(testPicture(w, h, alpha, w * 31 + h)) };
}

const describe = (d: Difference) => `colour ${d.colour.toFixed(2)}, alpha ${d.alpha}`;

test.describe("the contrast overlay", () => {
  const cases: [string, Partial<Recipe>][] = [
    ["the signature look (0.324, contrast(106.5%))", { ...signatureRecipe }],
    ["clarity and sharpen at 100 (0.7, contrast(125%))", { clarity: 100, sharpen: 100 }],
    ["clarity -10 with sharpen 50 (0.34, contrast(97.5%))", { clarity: -10, sharpen: 50 }],
    ["sharpen alone (0.4, contrast(100%))", { sharpen: 50 }],
  ];
  for (const alpha of ["opaque", "translucent"] as const) {
    for (const [name, values] of cases) {
      test(`matches Chromium's filtered draw for ${name} on an ${alpha} picture`, async ({ page }) => {
        const got = await compareOverlay(page, "contrast", picture(96, 64, alpha), recipe(values));
        test.info().annotations.push({ type: "max difference", description: describe(got.inner) });
        // Sharpen alone draws an unchanged copy: only translucent pixels move (they gain opacity).
        if (values.clarity === undefined && alpha === "opaque") expect(got.changed).toBe(0);
        else expect(got.changed).toBeGreaterThan(100);
        // Chromium blends in 8-bit premultiplied steps; the pass computes in doubles.
        expect(got.inner.colour).toBeLessThanOrEqual(alpha === "opaque" ? 2 : 3);
        expect(got.inner.alpha).toBeLessThanOrEqual(1);
      });
    }
  }
});

test.describe("the blur overlay", () => {
  // The deviation follows the long side, 1400 px here: clarity -50 gives
  // 1.1666666666666667 px, -100 gives 2.33 px (box size 4, even), -107 an
  // odd box size 5 and -400 (beyond the slider) 9.33 px.
  const cases: [number, string][] = [
    [-1, "blur(0.5px)"],
    [-50, "blur(1.1666666666666667px)"],
    [-100, "blur(2.3333333333333335px)"],
    [-107, "blur(2.4966666666666666px)"],
    [-400, "blur(9.333333333333334px)"],
  ];
  const w = 1400;
  const h = 90;
  const margin = 30;
  for (const alpha of ["opaque", "translucent"] as const) {
    for (const [clarity, filter] of cases) {
      const r = recipe({ clarity });
      const boxes = clarity <= -100;
      test(`matches Chromium's ${filter} draw for clarity ${clarity} on an ${alpha} picture`, async ({ page }) => {
        expect(await page.evaluate(({ r, w, h }) => window.tn.develop.blurOverlayFilter(r, w, h), { r, w, h })).toBe(filter);
        const got = await compareOverlay(page, "blur", picture(w, h, alpha), r, margin);
        test.info().annotations.push({ type: "max difference", description: `inner ${describe(got.inner)}; edges ${describe(got.edge)}` });
        // At clarity -1 the opacity is 0.006: too faint to move a byte of this picture.
        if (clarity <= -50) expect(got.changed).toBeGreaterThan(1000);
        // Below a deviation of 2 the pass uses a sampled Gaussian where
        // Chromium keeps its three boxes; from 2 up both use the boxes. On
        // translucent pixels that difference reaches 4 levels.
        const limit = boxes || alpha === "opaque" ? 3 : 4;
        expect(got.inner.colour).toBeLessThanOrEqual(limit);
        expect(got.inner.alpha).toBeLessThanOrEqual(2);
        if (!boxes) {
          expect(got.edge.colour).toBeLessThanOrEqual(limit);
          expect(got.edge.alpha).toBeLessThanOrEqual(2);
        }
      });
      if (boxes) {
        test(`matches Chromium's ${filter} draw along the edges of an ${alpha} picture`, async ({ page }) => {
          // The box passes run on lines padded by their reach, so what the
          // first boxes spread beyond the edge comes back in the later ones.
          const got = await compareOverlay(page, "blur", picture(w, h, alpha), r, margin);
          test.info().annotations.push({ type: "max difference", description: `edges ${describe(got.edge)}` });
          expect(got.edge.colour).toBeLessThanOrEqual(3);
          expect(got.edge.alpha).toBeLessThanOrEqual(2);
        });
      }
    }
  }
});

test.describe("both overlay passes on a photograph", () => {
  // A scene drawn with the canvas's own antialiased shapes, gradients and
  // text, with sensor-like grain, then passed through a JPEG encoder and
  // decoded: the kind of content the editor gets, edges reaching the border.
  // At 1,400 x 1,050 the clarities give the preview's own deviations (0.5,
  // 1.17 and 2.33 px); sharpen adds the contrast pass before the blur.
  const cases: [string, Partial<Recipe>][] = [
    ["clarity -7", { clarity: -7 }],
    ["clarity -50", { clarity: -50 }],
    ["clarity -100", { clarity: -100 }],
    ["clarity -7 with sharpen 40", { clarity: -7, sharpen: 40 }],
    ["clarity -50 with sharpen 40", { clarity: -50, sharpen: 40 }],
  ];
  for (const [name, values] of cases) {
    test(`stay within 3 levels of Chromium's filtered draws for ${name}, edges included`, async ({ page }) => {
      const r = recipe(values);
      const got = await page.evaluate(async (r) => {
        const { develop } = window.tn;
        const w = 1400;
        const h = 1050;
        const scene = document.createElement("canvas");
        scene.width = w;
        scene.height = h;
        const g = scene.getContext("2d")!;
        const sky = g.createLinearGradient(0, 0, 0, h);
        sky.addColorStop(0, "#1d3f7a");
        sky.addColorStop(0.55, "#e9a15b");
        sky.addColorStop(1, "#2b2116");
        g.fillStyle = sky;
        g.fillRect(0, 0, w, h);
        const sun = g.createRadialGradient(980, 430, 10, 980, 430, 260);
        sun.addColorStop(0, "rgba(255, 246, 210, 1)");
        sun.addColorStop(1, "rgba(255, 200, 120, 0)");
        g.fillStyle = sun;
        g.fillRect(0, 0, w, h);
        for (let k = 0; k < 5; k++) {
          g.fillStyle = `rgb(${30 + k * 18}, ${45 + k * 14}, ${30 + k * 6})`;
          g.beginPath();
          g.moveTo(-10, h);
          for (let x = -10; x <= w + 10; x += 35) g.lineTo(x, 560 + k * 90 + 60 * Math.sin(x / (90 + k * 40) + k));
          g.lineTo(w + 10, h);
          g.fill();
        }
        for (let k = 0; k < 60; k++) {
          g.fillStyle = `rgb(${(k * 37) % 90}, ${60 + ((k * 53) % 120)}, ${(k * 29) % 70})`;
          g.beginPath();
          g.ellipse((k * 211) % w, 700 + ((k * 97) % 340), 12 + (k % 30), 30 + (k % 50), 0, 0, 2 * Math.PI);
          g.fill();
        }
        g.fillStyle = "#f4f1ea";
        g.font = "bold 96px sans-serif";
        g.fillText("Tonalith", 60, 180);
        g.strokeStyle = "#101010";
        g.lineWidth = 3;
        for (let x = 0; x < w; x += 9) g.strokeRect(x, 0, 4, 40);
        const grain = g.getImageData(0, 0, w, h);
        let s = 4242;
        for (let i = 0; i < grain.data.length; i++) {
          if ((i & 3) === 3) continue;
          s = (Math.imul(s, 1103515245) + 12345) >>> 0;
          grain.data[i] += ((s >>> 24) % 13) - 6;
        }
        g.putImageData(grain, 0, 0);
        const photo = new Image();
        photo.src = scene.toDataURL("image/jpeg", 0.9);
        await photo.decode();

        const canvas = document.createElement("canvas");
        canvas.width = w;
        canvas.height = h;
        const ctx = canvas.getContext("2d", { willReadFrequently: true })!;
        ctx.drawImage(photo, 0, 0);
        const start = ctx.getImageData(0, 0, w, h).data;
        const ours = start.slice();
        if (develop.contrastOverlayRuns(r)) develop.contrastOverlay(ours, r);
        develop.blurOverlay(ours, w, h, r);
        if (develop.contrastOverlayRuns(r) && develop.contrastOverlayStrength(r) > 0) {
          ctx.globalAlpha = develop.contrastOverlayOpacity(r);
          ctx.filter = develop.contrastOverlayFilter(r);
          ctx.drawImage(canvas, 0, 0);
        }
        ctx.globalAlpha = develop.blurOverlayOpacity(r);
        ctx.filter = develop.blurOverlayFilter(r, w, h);
        ctx.drawImage(canvas, 0, 0);
        const theirs = ctx.getImageData(0, 0, w, h).data;
        let worst = 0;
        let worstEdge = 0;
        let changed = 0;
        for (let i = 0; i < theirs.length; i += 4) {
          const x = (i / 4) % w;
          const y = Math.floor(i / 4 / w);
          const edge = x < 30 || y < 30 || x >= w - 30 || y >= h - 30;
          for (let c = 0; c < 3; c++) {
            const d = Math.abs(ours[i + c] - theirs[i + c]);
            if (edge) worstEdge = Math.max(worstEdge, d);
            else worst = Math.max(worst, d);
            if (ours[i + c] !== start[i + c]) changed++;
          }
          if (ours[i + 3] !== 255 || theirs[i + 3] !== 255) worst = Infinity;
        }
        return { worst, worstEdge, changed };
      }, r);
      test.info().annotations.push({ type: "max difference", description: `inside ${got.worst}, edges ${got.worstEdge}` });
      expect(got.changed).toBeGreaterThan(10000);
      expect(got.worst).toBeLessThanOrEqual(3);
      expect(got.worstEdge).toBeLessThanOrEqual(3);
    });
  }
});

test.describe("renderDevelop", () => {
  const workedRecipe: Recipe = {
    exposure: 10, contrast: 20, highlights: -30, shadows: 25, whites: 15, blacks: -10,
    warmth: 12, tint: -6, saturation: 15, vibrance: 20, clarity: 0, dehaze: 10,
    fade: 12, grain: 25, vignette: 30, sharpen: 0, cyanShadows: 20, goldenHighlights: 30,
  };

  /** Draws the picture into a source canvas, renders it into a fresh target and returns the target's bytes. */
  async function renderInPage(page: Page, w: number, h: number, b64: string, r: Recipe, original = false) {
    return page.evaluate(
      ({ w, h, b64, r, original }) => {
        const source = document.createElement("canvas");
        source.width = w;
        source.height = h;
        const bytes = Uint8ClampedArray.from(atob(b64), (c) => c.charCodeAt(0));
        source.getContext("2d")!.putImageData(new ImageData(bytes, w, h), 0, 0);
        const target = document.createElement("canvas");
        const ctx = target.getContext("2d", { willReadFrequently: true })!;
        // Count the pixel reads and writes the render makes.
        let reads = 0;
        let writes = 0;
        const proto = CanvasRenderingContext2D.prototype;
        const get = proto.getImageData;
        const put = proto.putImageData;
        proto.getImageData = function (this: CanvasRenderingContext2D, ...args: Parameters<typeof get>) {
          reads++;
          return get.apply(this, args);
        } as typeof get;
        proto.putImageData = function (this: CanvasRenderingContext2D, ...args: unknown[]) {
          writes++;
          return (put as (...a: unknown[]) => void).apply(this, args);
        } as typeof put;
        try {
          window.tn.develop.renderDevelop(source, target, r, original);
        } finally {
          proto.getImageData = get;
          proto.putImageData = put;
        }
        const out = ctx.getImageData(0, 0, target.width, target.height).data;
        let bin = "";
        for (let i = 0; i < out.length; i += 0x8000) bin += String.fromCharCode(...out.subarray(i, i + 0x8000));
        return { w: target.width, h: target.height, b64: btoa(bin), reads, writes };
      },
      { w, h, b64, r, original },
    );
  }

  const renders: [string, Recipe, typeof developPixels][] = [
    ["the worked pixel's recipe (per-pixel stage only)", workedRecipe, developPixels],
    ["the signature look (with the contrast overlay)", recipeFromLook(signatureRecipe), developBuffer],
    ["clarity -60 with sharpen 45 (both overlays)", recipe({ clarity: -60, sharpen: 45, grain: 30, vignette: -40, saturation: 20 }), developBuffer],
  ];
  for (const [name, r, inNode] of renders) {
    test(`gives Node's bytes, byte for byte, for ${name}, reading and writing the pixels once`, async ({ page }) => {
      const w = 257;
      const h = 131;
      const source = testPicture(w, h, "opaque", 99);
      const got = await renderInPage(page, w, h, toBase64(source), r);
      const expected = source.slice();
      inNode(expected, w, h, r);
      expect([got.w, got.h, got.reads, got.writes]).toEqual([w, h, 1, 1]);
      const bytes = fromBase64(got.b64);
      const first = bytes.findIndex((v, i) => v !== expected[i]);
      expect(first, `first differing byte ${first}`).toBe(-1);
      expect(bytes.some((v, i) => v !== source[i])).toBe(true);
    });
  }

  test("with the original flag copies the source exactly and reads no pixel", async ({ page }) => {
    const source = testPicture(64, 40, "opaque", 5);
    const got = await renderInPage(page, 64, 40, toBase64(source), workedRecipe, true);
    expect([got.w, got.h, got.reads, got.writes]).toEqual([64, 40, 0, 0]);
    expect(fromBase64(got.b64)).toEqual(source);
  });

  test("leaves the target alone for an empty source and blank when it has no 2D context", async ({ page }) => {
    const result = await page.evaluate((r) => {
      const { renderDevelop } = window.tn.develop;
      const target = document.createElement("canvas");
      target.width = 30;
      target.height = 20;
      const tctx = target.getContext("2d")!;
      tctx.fillStyle = "#c04020";
      tctx.fillRect(0, 0, 30, 20);
      const empty = document.createElement("canvas");
      empty.width = 0;
      empty.height = 12;
      renderDevelop(empty, target, r);
      const kept = [target.width, target.height, ...tctx.getImageData(5, 5, 1, 1).data];

      const source = document.createElement("canvas");
      source.width = 16;
      source.height = 9;
      source.getContext("2d")!.fillRect(0, 0, 16, 9);
      // A canvas that already has another kind of context gives no 2D context.
      const bitmap = document.createElement("canvas");
      bitmap.getContext("bitmaprenderer");
      renderDevelop(source, bitmap, r);
      return { kept, resized: [bitmap.width, bitmap.height], noContext: bitmap.getContext("2d") === null };
    }, workedRecipe);
    expect(result.kept).toEqual([30, 20, 0xc0, 0x40, 0x20, 255]);
    expect(result).toMatchObject({ resized: [16, 9], noContext: true });
  });
});
