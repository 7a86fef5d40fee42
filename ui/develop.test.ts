import { describe, expect, it } from "vitest";
import {
  blurOverlay,
  blurOverlayFilter,
  blurOverlayOpacity,
  blurLine,
  blurShape,
  boxScale,
  boxShift,
  boxSizes,
  gaussianIntWeights,
  clampByte,
  contrastOverlay,
  contrastOverlayFilter,
  contrastOverlayOpacity,
  developBuffer,
  developFactors,
  developPixels,
  grainNoise,
  toneTable,
} from "./develop.ts";
import { recipeFromLook, signatureRecipe, zeroRecipe } from "./recipe.ts";
import type { Recipe } from "./types.ts";

const workedRecipe: Recipe = {
  exposure: 10, contrast: 20, highlights: -30, shadows: 25, whites: 15, blacks: -10,
  warmth: 12, tint: -6, saturation: 15, vibrance: 20, clarity: 0, dehaze: 10,
  fade: 12, grain: 25, vignette: 30, sharpen: 0, cyanShadows: 20, goldenHighlights: 30,
};

const recipe = (values: Partial<Recipe>): Recipe => recipeFromLook(values);

// One grey (or given) pixel developed at (x, y) of a w x h picture.
function developOne(rgb: [number, number, number], r: Recipe, x = 0, y = 0, w = 1, h = 1, alpha = 255) {
  const data = new Uint8ClampedArray(w * h * 4);
  const i = (y * w + x) * 4;
  data.set([...rgb, alpha], i);
  developPixels(data, w, h, r);
  return Array.from(data.slice(i, i + 4));
}

// The formulas written out plainly, pixel by pixel, as the slow reference.
function referencePixel(R: number, G: number, B: number, x: number, y: number, W: number, H: number, p: Recipe): number[] {
  let r = R / 255, g = G / 255, b = B / 255;
  const m = (r + g + b) / 3;
  const gain = Math.pow(2, p.exposure / 65);
  r *= gain; g *= gain; b *= gain;
  const tone = (c: number) => {
    let t = (c - 0.5) * (1 + p.contrast / 100) + 0.5;
    const ws = Math.max(0, 1 - 2 * t), wh = Math.max(0, 2 * t - 1);
    t = t + ((p.shadows / 190) * ws - (p.highlights / 190) * wh);
    const a = Math.max(t, 0), d = Math.max(1 - t, 0);
    t = t + ((p.whites / 160) * (a * a * a) + (p.blacks / 170) * (d * d * d));
    t = (t - 0.5) * (1 + p.dehaze / 190) + 0.5;
    const f = p.fade / 100;
    return 0.16 * f + (1 - 0.23 * f) * t;
  };
  r = tone(r); g = tone(g); b = tone(b);
  const ds = Math.max(0, 1 - 1.65 * m), dh = Math.max(0, 1.45 * (m - 0.35));
  const cs = (p.cyanShadows / 250) * ds, gh = (p.goldenHighlights / 270) * dh;
  r = r + (p.warmth / 550 + p.tint / 1050 - 0.65 * cs + gh);
  g = g + (0.28 * gh + 0.18 * cs - p.tint / 720);
  b = b - (p.warmth / 550 + 0.6 * gh - cs);
  const L = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const spread = Math.abs(r - g) + Math.abs(g - b) + Math.abs(b - r);
  const k = (1 + p.saturation / 100) * (1 + (p.vibrance / 100) * (1 - Math.min(1, spread)));
  r = L + (r - L) * k; g = L + (g - L) * k; b = L + (b - L) * k;
  const qx = (x - W / 2) / (0.72 * W), qy = (y - H / 2) / (0.72 * H);
  const v = 1 - (p.vignette / 200) * Math.min(1, qx * qx + qy * qy);
  const n = (p.grain / 160) * grainNoise(x, y);
  const store = new Uint8ClampedArray(3);
  store[0] = clampByte((r * v + n) * 255);
  store[1] = clampByte((g * v + n) * 255);
  store[2] = clampByte((b * v + n) * 255);
  return Array.from(store);
}

// A small deterministic generator, so a failure names a reproducible case.
function lcg(seed: number) {
  let s = seed >>> 0;
  return () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 4294967296);
}

describe("grainNoise", () => {
  it.each([
    [0, 0, -0.5],
    [1, 0, -0.008126149770833146],
    [0, 1, -0.2682702436037991],
    [5, 7, -0.480973192020546],
  ])("at (%i, %i) is %f, exactly", (x, y, expected) => {
    expect(grainNoise(x, y)).toBe(expected);
  });

  it("stays within -0.5..0.5 far into a large canvas", () => {
    for (const [x, y] of [[6499, 6499], [123456, 654321], [2 ** 20, 3]]) {
      const n = grainNoise(x, y);
      expect(n).toBeGreaterThanOrEqual(-0.5);
      expect(n).toBeLessThanOrEqual(0.5);
    }
  });
});

describe("developPixels", () => {
  it("develops the worked pixel to (255, 134, 46) with alpha unchanged", () => {
    expect(developOne([180, 120, 60], workedRecipe, 100, 50, 400, 300, 77)).toEqual([255, 134, 46, 77]);
  });

  it("reaches the worked pixel's gain, tone-curve and grain values on the way", () => {
    expect(developFactors(workedRecipe).gain).toBeCloseTo(1.112531, 6);
    const tone = toneTable(workedRecipe);
    expect([tone[180], tone[120], tone[60]].map((v) => v.toFixed(6))).toEqual(["1.048918", "0.552357", "0.270506"]);
    expect(grainNoise(100, 50)).toBeCloseTo(-0.024487, 6);
  });

  it.each<[string, Partial<Recipe>, [number, number, number], number[]]>([
    ["contrast -100 greys everything at 128", { contrast: -100 }, [10, 200, 90], [128, 128, 128]],
    ["saturation -100 leaves the Rec. 709 luma", { saturation: -100 }, [200, 150, 100], [157, 157, 157]],
    ["exposure +100 multiplies by about 2.9048", { exposure: 100 }, [40, 60, 80], [116, 174, 232]],
    ["exposure -100 multiplies by about 0.3443", { exposure: -100 }, [100, 200, 250], [34, 69, 86]],
    ["grain 100 at the top-left lowers grey 128 by 79.6875", { grain: 100 }, [128, 128, 128], [48, 48, 48]],
    ["grain 32 on grey 60 stores the exact half 34.5 as 34", { grain: 32 }, [60, 60, 60], [34, 34, 34]],
    ["vignette 100 darkens the corner to 66", { vignette: 100 }, [128, 128, 128], [66, 66, 66]],
  ])("%s", (_, values, rgb, expected) => {
    // The 1 x 1 pictures put the pixel at its own corner (0, 0); the vignette
    // case needs a real corner, so it runs on a 100 x 80 picture.
    const big = "vignette" in values;
    expect(developOne(rgb, recipe(values), 0, 0, big ? 100 : 1, big ? 80 : 1).slice(0, 3)).toEqual(expected);
  });

  it("leaves the exact centre untouched by the vignette", () => {
    expect(developOne([128, 90, 40], recipe({ vignette: 100 }), 50, 40, 100, 80).slice(0, 3)).toEqual([128, 90, 40]);
  });

  it("moves highlights and shadows the way their names say", () => {
    const bright = (h: number) => developOne([220, 220, 220], recipe({ highlights: h }))[0];
    const dark = (s: number) => developOne([40, 40, 40], recipe({ shadows: s }))[0];
    expect(bright(60)).toBeLessThan(220);
    expect(bright(-60)).toBeGreaterThan(220);
    expect(dark(60)).toBeGreaterThan(40);
  });

  it("leaves every byte alone with the zero recipe", () => {
    const rnd = lcg(7);
    const data = new Uint8ClampedArray(37 * 23 * 4).map(() => Math.floor(rnd() * 256));
    const before = data.slice();
    developBuffer(data, 37, 23, { ...zeroRecipe });
    expect(data).toEqual(before);
  });

  it("matches the plain formulas on random pictures and recipes", () => {
    const rnd = lcg(2024);
    const keys = Object.keys(zeroRecipe) as (keyof Recipe)[];
    for (let round = 0; round < 12; round++) {
      const W = 5 + Math.floor(rnd() * 40), H = 3 + Math.floor(rnd() * 30);
      const p = { ...zeroRecipe };
      for (const k of keys) p[k] = Math.round(rnd() * 240 - 120); // beyond the sliders too
      p.clarity = 0; p.sharpen = 0;
      const data = new Uint8ClampedArray(W * H * 4).map(() => Math.floor(rnd() * 256));
      const src = data.slice();
      developPixels(data, W, H, p);
      for (let y = 0; y < H; y++) {
        for (let x = 0; x < W; x++) {
          const i = (y * W + x) * 4;
          const got = [data[i], data[i + 1], data[i + 2], data[i + 3]];
          const want = [...referencePixel(src[i], src[i + 1], src[i + 2], x, y, W, H, p), src[i + 3]];
          if (got.join() !== want.join()) expect({ x, y, p, got }).toEqual({ x, y, p, got: want });
        }
      }
    }
  });
});

describe("overlay passes", () => {
  it.each<[string, Partial<Recipe>, number, string]>([
    ["clarity and sharpen at 100", { clarity: 100, sharpen: 100 }, 0.7, "contrast(125%)"],
    ["the signature look", { ...signatureRecipe }, 0.324, "contrast(106.5%)"],
    ["sharpen alone", { sharpen: 50 }, 0.4, "contrast(100%)"],
    ["clarity -10 with sharpen 50", { clarity: -10, sharpen: 50 }, 0.34, "contrast(97.5%)"],
  ])("the contrast overlay for %s", (_, values, opacity, filter) => {
    const r = recipe(values);
    expect(contrastOverlayOpacity(r)).toBeCloseTo(opacity, 12);
    expect(contrastOverlayFilter(r)).toBe(filter);
  });

  it.each<[number, number, number, string]>([
    [-50, 1400, 0.3, "blur(1.1666666666666667px)"],
    [-100, 6500, 0.6, "blur(10.833333333333334px)"],
    [-1, 1400, 0.006, "blur(0.5px)"],
    [-10, 1400, 0.06, "blur(0.5px)"],
  ])("the blur overlay for clarity %i on a %i px long side", (clarity, side, opacity, filter) => {
    const r = recipe({ clarity });
    expect(blurOverlayOpacity(r)).toBeCloseTo(opacity, 12);
    expect(blurOverlayFilter(r, side, Math.round(side * 0.75))).toBe(filter);
  });

  it("blends the contrast copy at its opacity over opaque pixels", () => {
    const data = new Uint8ClampedArray([200, 100, 30, 255]);
    contrastOverlay(data, recipe({ clarity: 100, sharpen: 100 }));
    // contrast 1.25 about 0.5, blended at 0.7
    const expect1 = (c: number) => 0.7 * Math.min(1, Math.max(0, (c / 255 - 0.5) * 1.25 + 0.5)) + 0.3 * (c / 255);
    expect(Array.from(data)).toEqual([...[200, 100, 30].map((c) => Math.round(expect1(c) * 255)), 255]);
  });

  it("with sharpen alone keeps opaque pixels and makes translucent ones more opaque", () => {
    const data = new Uint8ClampedArray([90, 140, 200, 255, 90, 140, 200, 128]);
    contrastOverlay(data, recipe({ sharpen: 50 }));
    expect(Array.from(data.slice(0, 4))).toEqual([90, 140, 200, 255]);
    expect(Array.from(data.slice(4, 7))).toEqual([90, 140, 200]);
    // 0.502 + 0.502 x (1 - 0.502 x 0.4) of full alpha
    expect(data[7]).toBe(Math.round((0.50196 * 0.4 + 0.50196 * (1 - 0.50196 * 0.4)) * 255));
  });

  it("changes nothing when negative clarity outweighs sharpen", () => {
    const data = new Uint8ClampedArray([10, 120, 250, 255, 60, 60, 60, 90]);
    const before = data.slice();
    contrastOverlay(data, recipe({ clarity: -50, sharpen: 10 }));
    expect(data).toEqual(before);
  });

  it("keeps a flat picture flat inside and softens a step edge", () => {
    const W = 40, H = 20;
    const flat = new Uint8ClampedArray(W * H * 4).fill(255);
    for (let p = 0; p < W * H; p++) flat.set([100, 150, 200, 255], p * 4);
    blurOverlay(flat, W, H, recipe({ clarity: -100 }));
    const centre = (10 * W + 20) * 4;
    expect(Array.from(flat.slice(centre, centre + 4))).toEqual([100, 150, 200, 255]);

    const step = new Uint8ClampedArray(W * H * 4);
    for (let p = 0; p < W * H; p++) step.set(p % W < W / 2 ? [0, 0, 0, 255] : [255, 255, 255, 255], p * 4);
    blurOverlay(step, W, H, recipe({ clarity: -100 }));
    const row = 10 * W;
    const left = step[(row + W / 2 - 1) * 4], right = step[(row + W / 2) * 4];
    expect(left).toBeGreaterThan(0);
    expect(right).toBeLessThan(255);
    expect(step[(row + 2) * 4]).toBe(0);
  });

  it("blurs a sample at the edge with the same kernel as one in the middle", () => {
    // One opaque white pixel on transparent black, at the left edge and in
    // the middle of a row: the edge must cut the spread off, not weaken it.
    const W = 61, H = 9;
    const spreadFrom = (x0: number) => {
      const data = new Uint8ClampedArray(W * H * 4);
      data.set([255, 255, 255, 255], (4 * W + x0) * 4);
      blurOverlay(data, W, H, recipe({ clarity: -100 }));
      return Array.from({ length: 20 }, (_, k) => data[(4 * W + x0 + k) * 4 + 3]);
    };
    // clarity -100 on a 61 px side is held at 0.5 px; a wider picture's
    // deviation would be larger, so scale the row up through the long side.
    expect(spreadFrom(0)).toEqual(spreadFrom(30));
    const wide = (x0: number) => {
      const w = 1500, data = new Uint8ClampedArray(w * 3 * 4);
      data.set([255, 255, 255, 255], (w + x0) * 4);
      blurOverlay(data, w, 3, recipe({ clarity: -100 }));
      return Array.from({ length: 12 }, (_, k) => data[(w + x0 + k) * 4 + 3]);
    };
    expect(wide(700)[3]).toBeGreaterThan(0);
    expect(wide(0)).toEqual(wide(700));
  });

  it("keeps a flat line flat for every box size and Gaussian, up to its ends", () => {
    // The fixed-point reciprocals and the integer weights must not drift a
    // flat area by a level; the ends fall off towards transparent black.
    for (const shape of [...[0.5, 1.1666666666666667, 1.99].map(blurShape), ...[2, 2.33, 7, 10.83, 70, 75].map(blurShape)]) {
      for (const v of [1, 128, 254, 255]) {
        const out = blurLine(new Uint8Array(600).fill(v), shape);
        expect(out[300]).toBe(v);
        if (v > 1) expect(out[0]).toBeLessThan(v);
      }
    }
    for (const d of [4, 5, 21, 127, 128, 129, 131, 1000]) {
      expect(boxShift(d)).toBe(d <= 128 ? 15 : 22);
      // A full window of 255s gives 255 back.
      expect((255 * d * boxScale(d) + (1 << (boxShift(d) - 1))) >> boxShift(d)).toBe(255);
    }
  });

  it("weighs the small Gaussians in 16-bit integers that add up to 2^15", () => {
    for (const s of [0.5, 0.9, 1.1666666666666667, 1.5, 1.99]) {
      const w = gaussianIntWeights(s);
      expect(w.length - 1).toBe(Math.max(1, Math.ceil(3 * s)));
      expect(w[0] + 2 * w.slice(1).reduce((a, b) => a + b, 0)).toBe(32768);
      expect(Math.max(...w)).toBeLessThan(32768);
      for (let k = 1; k < w.length; k++) expect(w[k]).toBeLessThanOrEqual(w[k - 1]);
    }
  });

  it("gives an opaque picture's shortcut the bytes of the general path", () => {
    // One translucent pixel sends the picture down the general path (every
    // plane premultiplied and blurred); beyond the blur's reach of that pixel
    // the bytes must be exactly those of the opaque shortcut.
    const w = 300, h = 40;
    for (const clarity of [-30, -100, -300]) {
      const opaque = new Uint8ClampedArray(w * h * 4);
      let s = 99;
      for (let i = 0; i < opaque.length; i++) {
        s = (Math.imul(s, 1103515245) + 12345) >>> 0;
        opaque[i] = (i & 3) === 3 ? 255 : s >>> 24;
      }
      const general = opaque.slice();
      general[(20 * w + 299) * 4 + 3] = 128;
      blurOverlay(opaque, w, h, recipe({ clarity }));
      blurOverlay(general, w, h, recipe({ clarity }));
      const rowBytes = w * 4;
      const farColumns = 250 * 4;
      let checked = 0;
      for (let y = 0; y < h; y++) {
        for (let i = y * rowBytes; i < y * rowBytes + farColumns; i++, checked++) {
          if (general[i] !== opaque[i]) throw new Error(`clarity ${clarity}: byte ${i} differs`);
        }
      }
      expect(checked).toBe(h * farColumns);
      expect(general.some((v, i) => v !== opaque[i])).toBe(true);
    }
  });

  it("sizes the box blurs as the Gaussian approximation prescribes", () => {
    expect(boxSizes(2)).toEqual([4, 4, 5]);
    expect(boxSizes(10.833333333333334)).toEqual([20, 20, 21]);
    expect(boxSizes(3)).toEqual([6, 6, 7]);
    expect(boxSizes(4)).toEqual([8, 8, 9]);
    expect(boxSizes(2.5)).toEqual([5, 5, 5]);
  });
});
