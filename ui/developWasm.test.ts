// The WebAssembly kernel must give exactly the JavaScript kernel's bytes: on
// random images and recipes, at odd and even widths (the SIMD loop handles
// four pixels a step and leaves a tail), on single pixels, through both
// overlay passes (translucent pixels and both blur shapes included), and
// through the engine's own copy in and out of the module's memory.
import { beforeAll, describe, expect, it } from "vitest";
import { areaSource, developBuffer, developPixels, developReach, grainNoise, type Area } from "./develop.ts";
import { recipeKeys, sliderTable, zeroRecipe } from "./recipe.ts";
import { createPixelEngine, loadWasmKernel, simdSupported, wasmEngine, type WasmKernel } from "./developWasm.ts";
import type { Recipe } from "./types.ts";

let kernel: WasmKernel;

beforeAll(async () => {
  const k = await loadWasmKernel();
  if (!k) throw new Error("the WebAssembly SIMD kernel did not load");
  kernel = k;
});

/** A small deterministic generator, so a failure can be replayed. */
function rng(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function randomImage(w: number, h: number, next: () => number): Uint8ClampedArray {
  const px = new Uint8ClampedArray(w * h * 4);
  for (let i = 0; i < px.length; i++) px[i] = Math.floor(next() * 256);
  return px;
}

/** Integer values within the sliders' bounds, or up to three times beyond them. */
function randomRecipe(next: () => number, spread = 1): Recipe {
  const r = { ...zeroRecipe };
  for (const s of sliderTable) {
    const lo = s.min * spread;
    const hi = s.max * spread;
    r[s.key] = Math.round(lo + next() * (hi - lo));
  }
  return r;
}

function viaWasm(src: Uint8ClampedArray, w: number, h: number, recipe: Recipe): Uint8ClampedArray {
  const px = kernel.pixels(w, h);
  px.set(src);
  kernel.developInPlace(w, h, recipe);
  return px.slice();
}

function viaJs(src: Uint8ClampedArray, w: number, h: number, recipe: Recipe): Uint8ClampedArray {
  const px = src.slice();
  developPixels(px, w, h, recipe);
  return px;
}

/** The whole pixel work, per-pixel stage and overlay passes, in each engine. */
function wholeViaWasm(src: Uint8ClampedArray, w: number, h: number, recipe: Recipe): Uint8ClampedArray {
  const px = kernel.pixels(w, h, recipe);
  px.set(src);
  kernel.developBufferInPlace(w, h, recipe);
  return px.slice();
}

function wholeViaJs(src: Uint8ClampedArray, w: number, h: number, recipe: Recipe): Uint8ClampedArray {
  const px = src.slice();
  developBuffer(px, w, h, recipe);
  return px;
}

/** Alpha mostly opaque, with transparent and translucent pixels among it. */
function withAlphaMix(px: Uint8ClampedArray, next: () => number): Uint8ClampedArray {
  for (let i = 3; i < px.length; i += 4) {
    const roll = next();
    px[i] = roll < 0.6 ? 255 : roll < 0.7 ? 0 : Math.floor(next() * 256);
  }
  return px;
}

/** Every byte equal; on a difference, names the pixel and both values. */
function expectSameBytes(actual: Uint8ClampedArray, expected: Uint8ClampedArray, w: number, what: string): void {
  expect(actual.length).toBe(expected.length);
  for (let i = 0; i < expected.length; i++) {
    if (actual[i] !== expected[i]) {
      const p = i >> 2;
      throw new Error(
        `${what}: byte ${i % 4} of pixel (${p % w}, ${Math.floor(p / w)}) is ${actual[i]}, JavaScript gives ${expected[i]}`,
      );
    }
  }
}

const sizes: [number, number][] = [
  [1, 1],
  [2, 1],
  [3, 1],
  [1, 6],
  [4, 4],
  [5, 3],
  [7, 9],
  [8, 2],
  [13, 11],
  [64, 5],
  [101, 7],
];

describe("WebAssembly develop kernel", () => {
  it("loads where WebAssembly SIMD is supported", async () => {
    expect(simdSupported()).toBe(true);
    await expect(wasmEngine.ready).resolves.toBe(true);
    expect(wasmEngine.available()).toBe(true);
  });

  it.each(sizes)("matches the JavaScript kernel on random %i x %i images with recipes within the slider bounds", (w, h) => {
    const next = rng(w * 1000 + h);
    for (let trial = 0; trial < 12; trial++) {
      const src = randomImage(w, h, next);
      const recipe = randomRecipe(next);
      expectSameBytes(viaWasm(src, w, h, recipe), viaJs(src, w, h, recipe), w, JSON.stringify(recipe));
    }
  });

  it.each(sizes)("matches the JavaScript kernel on random %i x %i images with recipes beyond the slider bounds", (w, h) => {
    const next = rng(w * 7919 + h);
    for (let trial = 0; trial < 6; trial++) {
      const src = randomImage(w, h, next);
      const recipe = randomRecipe(next, 3);
      // Fractional values too: the renderer takes the numbers as they are.
      recipe.exposure += next() - 0.5;
      recipe.grain += next();
      expectSameBytes(viaWasm(src, w, h, recipe), viaJs(src, w, h, recipe), w, JSON.stringify(recipe));
    }
  });

  it.each(recipeKeys)("matches the JavaScript kernel for %s alone across its range", (key) => {
    const spec = sliderTable.find((s) => s.key === key)!;
    // Every grey level and a spread of colours in one image.
    const w = 37;
    const h = 15;
    const next = rng(key.length);
    const src = randomImage(w, h, next);
    for (let i = 0; i < 256; i++) src.set([i, i, i, 255], i * 4);
    for (const value of [spec.min, Math.round(spec.min / 2), -1, 1, Math.round(spec.max / 2), spec.max]) {
      const recipe = { ...zeroRecipe, [key]: value };
      expectSameBytes(viaWasm(src, w, h, recipe), viaJs(src, w, h, recipe), w, `${key} ${value}`);
    }
  });

  it("keeps alpha as read and leaves the zero recipe's image unchanged", () => {
    const src = randomImage(9, 5, rng(99));
    expectSameBytes(viaWasm(src, 9, 5, zeroRecipe), src, 9, "zero recipe");
    const out = viaWasm(src, 9, 5, randomRecipe(rng(5)));
    for (let i = 3; i < src.length; i += 4) expect(out[i]).toBe(src[i]);
  });

  it.each([
    { what: "the worked pixel", recipe: { exposure: 10, contrast: 20, highlights: -30, shadows: 25, whites: 15, blacks: -10, warmth: 12, tint: -6, saturation: 15, vibrance: 20, dehaze: 10, fade: 12, grain: 25, vignette: 30, cyanShadows: 20, goldenHighlights: 30 }, rgb: [180, 120, 60], w: 400, h: 300, x: 100, y: 50, out: [255, 134, 46] },
    { what: "grain 32 on grey 60, halfway to even", recipe: { grain: 32 }, rgb: [60, 60, 60], w: 8, h: 2, x: 0, y: 0, out: [34, 34, 34] },
    { what: "contrast -100", recipe: { contrast: -100 }, rgb: [250, 3, 90], w: 8, h: 2, x: 5, y: 1, out: [128, 128, 128] },
    { what: "saturation -100", recipe: { saturation: -100 }, rgb: [200, 150, 100], w: 8, h: 2, x: 2, y: 1, out: [157, 157, 157] },
    { what: "exposure +100", recipe: { exposure: 100 }, rgb: [60, 40, 20], w: 8, h: 2, x: 3, y: 0, out: [174, 116, 58] },
    { what: "exposure -100", recipe: { exposure: -100 }, rgb: [200, 100, 50], w: 8, h: 2, x: 3, y: 0, out: [69, 34, 17] },
    { what: "the vignette corner", recipe: { vignette: 100 }, rgb: [128, 128, 128], w: 640, h: 480, x: 0, y: 0, out: [66, 66, 66] },
  ])("gives the published bytes for $what", ({ recipe, rgb, w, h, x, y, out }) => {
    const src = new Uint8ClampedArray(w * h * 4);
    for (let i = 0; i < src.length; i += 4) src.set([...rgb, 255], i);
    const px = viaWasm(src, w, h, { ...zeroRecipe, ...recipe });
    const o = (y * w + x) * 4;
    expect([...px.subarray(o, o + 4)]).toEqual([...out, 255]);
  });

  it("computes the grain hash as the JavaScript does, far out on the canvas too", () => {
    expect(kernel.grainNoise(0, 0)).toBe(-0.5);
    expect(kernel.grainNoise(1, 0)).toBe(-0.008126149770833146);
    expect(kernel.grainNoise(0, 1)).toBe(-0.2682702436037991);
    expect(kernel.grainNoise(5, 7)).toBe(-0.480973192020546);
    const next = rng(2024);
    for (let i = 0; i < 5000; i++) {
      const x = Math.floor(next() * 6500);
      const y = Math.floor(next() * 6500);
      if (kernel.grainNoise(x, y) !== grainNoise(x, y)) throw new Error(`grain differs at (${x}, ${y})`);
    }
  });

  it("grows its memory for a larger image and keeps serving smaller ones after", () => {
    const next = rng(31);
    for (const [w, h] of [[6, 6], [1200, 900], [3, 5], [1201, 901], [2, 2]] as const) {
      const src = randomImage(w, h, next);
      const recipe = randomRecipe(next);
      expectSameBytes(viaWasm(src, w, h, recipe), viaJs(src, w, h, recipe), w, `${w} x ${h}`);
    }
  });
});

describe("overlay passes in WebAssembly", () => {
  it.each(sizes)("match the JavaScript passes on random %i x %i images with translucent pixels", (w, h) => {
    const next = rng(w * 31 + h * 17);
    for (let trial = 0; trial < 10; trial++) {
      const src = withAlphaMix(randomImage(w, h, next), next);
      const recipe = randomRecipe(next, trial % 4 === 3 ? 3 : 1);
      // Both signs of clarity, sharpen on and off, and the mixed case where
      // negative clarity outweighs sharpen.
      recipe.clarity = [-100, -37, -10, 0, 26, 100][trial % 6] + (trial > 5 ? Math.round(next() * 10) : 0);
      recipe.sharpen = trial % 3 === 0 ? 0 : Math.round(next() * 100);
      expectSameBytes(wholeViaWasm(src, w, h, recipe), wholeViaJs(src, w, h, recipe), w, JSON.stringify(recipe));
    }
  });

  // A deviation of 2 px or more takes three box blurs (even and odd box
  // sizes), a smaller one the Gaussian weights; rows and columns both.
  it.each([
    { w: 1250, h: 3, clarity: -100 },
    { w: 3, h: 1250, clarity: -100 },
    { w: 1900, h: 2, clarity: -100 },
    { w: 2, h: 2100, clarity: -100 },
    { w: 700, h: 9, clarity: -220 },
    { w: 160, h: 90, clarity: -60 },
    { w: 400, h: 300, clarity: -100 },
  ])("blur the way the JavaScript does at $w x $h with clarity $clarity", ({ w, h, clarity }) => {
    const next = rng(w + h + clarity);
    const src = withAlphaMix(randomImage(w, h, next), next);
    const recipe = { ...zeroRecipe, clarity, exposure: 12, grain: 20 };
    expectSameBytes(wholeViaWasm(src, w, h, recipe), wholeViaJs(src, w, h, recipe), w, `clarity ${clarity}`);
  });

  // Opaque pictures take the shortcuts (no premultiplying, the blurred alpha
  // from the position alone in JavaScript, whole vectors of opaque pixels in
  // the blend); every deviation the sliders reach on a preview, from the
  // narrowest Gaussian to the widest boxes, and widths with a vector tail.
  it.each([
    { w: 1400, h: 40, clarity: -7 },
    { w: 1401, h: 33, clarity: -30 },
    { w: 1402, h: 29, clarity: -50 },
    { w: 1403, h: 21, clarity: -85 },
    { w: 1400, h: 1050, clarity: -100 },
    { w: 6500, h: 9, clarity: -100 },
    { w: 5, h: 900, clarity: -350 },
  ])("blur opaque pictures the way the JavaScript does at $w x $h with clarity $clarity", ({ w, h, clarity }) => {
    const next = rng(w * 3 + h + clarity);
    const src = randomImage(w, h, next);
    for (let i = 3; i < src.length; i += 4) src[i] = 255;
    const recipe = { ...zeroRecipe, clarity };
    expectSameBytes(wholeViaWasm(src, w, h, recipe), wholeViaJs(src, w, h, recipe), w, `opaque, clarity ${clarity}`);
  });
});

describe("pixel engine", () => {
  it("develops a buffer in place once ready, as the JavaScript pipeline would", async () => {
    await wasmEngine.ready;
    const next = rng(8);
    for (const recipe of [randomRecipe(next), { ...randomRecipe(next), clarity: -40 }]) {
      const src = withAlphaMix(randomImage(11, 3, next), next);
      const data = src.slice();
      expect(wasmEngine.developBuffer(data, 11, 3, recipe)).toBe(true);
      expectSameBytes(data, wholeViaJs(src, 11, 3, recipe), 11, "engine");
    }
  });

  it("declines, leaving the pixels alone, until the module is ready and where it cannot run", async () => {
    let finish!: (k: WasmKernel | null) => void;
    const engine = createPixelEngine(() => new Promise((resolve) => (finish = resolve)));
    const data = randomImage(4, 1, rng(1));
    const before = data.slice();
    const recipe = { ...zeroRecipe, exposure: 50 };
    expect(engine.available()).toBe(false);
    expect(engine.developBuffer(data, 4, 1, recipe)).toBe(false);
    await new Promise((r) => setTimeout(r, 0));
    finish(null);
    await expect(engine.ready).resolves.toBe(false);
    expect(engine.available()).toBe(false);
    expect(engine.developBuffer(data, 4, 1, recipe)).toBe(false);
    expect(data).toEqual(before);

    const failing = createPixelEngine(() => Promise.reject(new Error("no module")));
    await expect(failing.ready).resolves.toBe(false);
  });
});

describe("a part of a picture", () => {
  // A strip wide enough that strong negative clarity blurs with boxes, and a
  // small one where it takes the Gaussian weights.
  const pictures: [number, number][] = [
    [1300, 36],
    [97, 61],
  ];
  const looks: [string, Partial<Recipe>][] = [
    ["vignette and grain", { exposure: 12, vignette: 40, grain: 35, warmth: 20 }],
    ["negative clarity", { clarity: -100, vignette: -30, grain: 10 }],
    ["sharpening", { sharpen: 60, clarity: 15, vignette: 25 }],
  ];
  const areasOf = (w: number, h: number): Area[] => [
    { x: 0, y: 0, width: Math.ceil(w / 3), height: Math.ceil(h / 2) },
    { x: Math.floor(w / 3), y: Math.floor(h / 4), width: Math.ceil(w / 3), height: Math.ceil(h / 2) },
    { x: w - 29, y: h - 17, width: 29, height: 17 },
    { x: 5, y: 3, width: 1, height: 1 },
  ];

  /** The area out of a whole W x H buffer. */
  const cut = (px: Uint8ClampedArray, W: number, a: Area) => {
    const out = new Uint8ClampedArray(a.width * a.height * 4);
    for (let y = 0; y < a.height; y++) out.set(px.subarray(((a.y + y) * W + a.x) * 4, ((a.y + y) * W + a.x + a.width) * 4), y * a.width * 4);
    return out;
  };

  it.each(pictures)("develops as the same part of the whole %i x %i render, in both engines", (W, H) => {
    const next = rng(W * 31 + H);
    const src = randomImage(W, H, next);
    for (let i = 3; i < src.length; i += 4) src[i] = 255;
    const translucent = withAlphaMix(src.slice(), next);
    for (const [look, values] of looks) {
      const recipe = { ...zeroRecipe, ...values };
      for (const picture of [src, translucent]) {
        const whole = wholeViaJs(picture, W, H, recipe);
        for (const area of areasOf(W, H)) {
          const from = areaSource(area, W, H, recipe);
          const frame = { x: from.x, y: from.y, width: W, height: H };
          const inner = { x: area.x - from.x, y: area.y - from.y, width: area.width, height: area.height };
          const what = `${look}, area ${JSON.stringify(area)}`;
          const js = cut(picture, W, from);
          developBuffer(js, from.width, from.height, recipe, frame);
          expectSameBytes(cut(js, from.width, inner), cut(whole, W, area), area.width, `JavaScript, ${what}`);
          const wasm = cut(picture, W, from);
          expect(wasmEngine.developBuffer(wasm, from.width, from.height, recipe, frame)).toBe(true);
          expectSameBytes(cut(wasm, from.width, inner), cut(whole, W, area), area.width, `WebAssembly, ${what}`);
        }
      }
    }
  });

  it("reads the blur's reach around the area, and no further than the picture", () => {
    const recipe = { ...zeroRecipe, clarity: -100 };
    const reach = developReach(recipe, 1300, 36);
    expect(reach).toBeGreaterThan(5);
    expect(areaSource({ x: 400, y: 10, width: 20, height: 5 }, 1300, 36, recipe)).toEqual({ x: 400 - reach, y: 10 - reach, width: 20 + 2 * reach, height: 5 + 2 * reach });
    expect(areaSource({ x: 2, y: 30, width: 20, height: 6 }, 1300, 36, recipe)).toEqual({ x: 0, y: 30 - reach, width: 22 + reach, height: 6 + reach });
    expect(areaSource({ x: 400, y: 10, width: 20, height: 5 }, 1300, 36, recipe, true)).toEqual({ x: 400, y: 10, width: 20, height: 5 });
    expect(developReach({ ...zeroRecipe, sharpen: 100 }, 1300, 36)).toBe(0);
  });
});
