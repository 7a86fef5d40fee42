// The WebAssembly kernel in a real browser engine: Chromium's WebAssembly SIMD
// and its 2D canvas. The modules are served as they are by a Vite dev server
// of this spec's own and imported into the page, so both kernels run side by
// side on the same pixels.
import { expect, test } from "@playwright/test";
import { startUiServer, type UiServer } from "./uiServer.mjs";

let server: UiServer;

test.beforeAll(async () => {
  server = await startUiServer();
});

test.afterAll(async () => {
  await server?.close();
});

test.beforeEach(async ({ page }) => {
  await page.goto(server.blankUrl);
});

test("the WebAssembly pipeline gives the JavaScript pipeline's bytes on random images and recipes", async ({ page }) => {
  const report = await page.evaluate(async () => {
    const load = (path: string) => import(/* @vite-ignore */ path);
    const develop = await load("/develop.ts");
    const recipeModule = await load("/recipe.ts");
    const wasm = await load("/developWasm.ts");
    const kernel = await wasm.loadWasmKernel();
    if (!kernel) return { loaded: false, checked: 0, mismatches: [] as string[] };

    let s = 20240601;
    const next = () => {
      s = (Math.imul(s, 1103515245) + 12345) >>> 0;
      return s / 4294967296;
    };
    // 1400 x 3 and 3 x 1500 with strong negative clarity take the box blur.
    const sizes = [[1, 1], [2, 1], [3, 2], [1, 9], [4, 3], [5, 5], [6, 1], [7, 4], [9, 9], [16, 3], [31, 7], [64, 33], [1400, 3], [3, 1500]];
    const mismatches: string[] = [];
    let checked = 0;
    for (const [w, h] of sizes) {
      for (let trial = 0; trial < 16; trial++) {
        // A third of the recipes reach up to three times past the slider bounds.
        const spread = trial % 3 === 2 ? 3 : 1;
        const recipe = { ...recipeModule.zeroRecipe };
        for (const spec of recipeModule.sliderTable) {
          recipe[spec.key] = Math.round(spec.min * spread + next() * (spec.max - spec.min) * spread);
        }
        const src = new Uint8ClampedArray(w * h * 4);
        for (let i = 0; i < src.length; i++) src[i] = Math.floor(next() * 256);
        // Mostly opaque, some transparent and translucent pixels.
        for (let i = 3; i < src.length; i += 4) if (next() < 0.6) src[i] = 255;
        // The per-pixel stage, then the whole pipeline with both overlay passes.
        const js = src.slice();
        develop.developPixels(js, w, h, recipe);
        const px = kernel.pixels(w, h, recipe);
        px.set(src);
        kernel.developInPlace(w, h, recipe);
        checked++;
        for (let i = 0; i < js.length; i++) {
          if (px[i] !== js[i]) {
            mismatches.push(`stage ${w}x${h} byte ${i}: wasm ${px[i]} js ${js[i]} ${JSON.stringify(recipe)}`);
            break;
          }
        }
        js.set(src);
        develop.developBuffer(js, w, h, recipe);
        px.set(src);
        kernel.developBufferInPlace(w, h, recipe);
        checked++;
        for (let i = 0; i < js.length; i++) {
          if (px[i] !== js[i]) {
            mismatches.push(`whole ${w}x${h} byte ${i}: wasm ${px[i]} js ${js[i]} ${JSON.stringify(recipe)}`);
            break;
          }
        }
      }
    }
    return { loaded: true, checked, mismatches };
  });
  expect(report.loaded).toBe(true);
  expect(report.checked).toBeGreaterThan(400);
  expect(report.mismatches).toEqual([]);
});

test("renderDevelop through the installed engine paints the JavaScript pipeline's pixels", async ({ page }) => {
  const result = await page.evaluate(async () => {
    const load = (path: string) => import(/* @vite-ignore */ path);
    const develop = await load("/develop.ts");
    const recipeModule = await load("/recipe.ts");
    const wasm = await load("/developWasm.ts");
    wasm.installWasmEngine();
    const ready = await wasm.wasmEngine.ready;
    const base = { ...recipeModule.zeroRecipe, exposure: 14, contrast: -12, shadows: 30, warmth: 25, saturation: 18, vibrance: 30, fade: 8, grain: 40, vignette: 45, cyanShadows: 15, goldenHighlights: 22 };
    const out: { size: string; clarity: number; differing: number }[] = [];
    for (const [w, h] of [[1, 1], [257, 130], [1500, 1000]]) {
      const source = document.createElement("canvas");
      source.width = w;
      source.height = h;
      const image = new ImageData(w, h);
      for (let i = 0; i < image.data.length; i++) image.data[i] = i % 4 === 3 ? 255 : (i * 73 + (i >> 7)) & 255;
      source.getContext("2d")!.putImageData(image, 0, 0);
      for (const [clarity, sharpen] of [[26, 21], [-100, 0], [-10, 50]]) {
        const recipe = { ...base, clarity, sharpen };
        const viaWasm = document.createElement("canvas");
        const viaJs = document.createElement("canvas");
        develop.setDevelopEngine(wasm.wasmEngine);
        develop.renderDevelop(source, viaWasm, recipe);
        develop.setDevelopEngine(null);
        develop.renderDevelop(source, viaJs, recipe);
        const a = viaWasm.getContext("2d")!.getImageData(0, 0, w, h).data;
        const b = viaJs.getContext("2d")!.getImageData(0, 0, w, h).data;
        let differing = 0;
        for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) differing++;
        out.push({ size: `${w}x${h}`, clarity, differing });
      }
    }
    // The engine did the work: developing through it moved pixels off the source.
    const probe = document.createElement("canvas");
    probe.width = probe.height = 4;
    const pctx = probe.getContext("2d", { willReadFrequently: true })!;
    pctx.fillStyle = "rgb(90, 120, 200)";
    pctx.fillRect(0, 0, 4, 4);
    const used = wasm.wasmEngine.render(pctx, 4, 4, { ...base, clarity: 0, sharpen: 0 });
    const moved = pctx.getImageData(0, 0, 1, 1).data[0] !== 90;
    return { ready, used, moved, out };
  });
  expect(result.ready).toBe(true);
  expect(result.used).toBe(true);
  expect(result.moved).toBe(true);
  expect(result.out.filter((r) => r.differing !== 0)).toEqual([]);
  expect(result.out).toHaveLength(9);
});

test("a part of the photo, and a step from kept pixels, paint the very bytes of the whole render in both engines", async ({ page }) => {
  const result = await page.evaluate(async () => {
    const load = (path: string) => import(/* @vite-ignore */ path);
    const develop = await load("/develop.ts");
    const recipeModule = await load("/recipe.ts");
    const wasm = await load("/developWasm.ts");
    await wasm.wasmEngine.ready;
    const [w, h] = [1500, 1000];
    const image = new ImageData(w, h);
    for (let i = 0; i < image.data.length; i++) image.data[i] = i % 4 === 3 ? 255 : (i * 73 + (i >> 7) + ((i / 6000) | 0)) & 255;
    const drawn = document.createElement("canvas");
    drawn.width = w;
    drawn.height = h;
    drawn.getContext("2d")!.putImageData(image, 0, 0);
    // The working image as the import makes it: a canvas that holds a bitmap.
    const working = document.createElement("canvas");
    working.width = w;
    working.height = h;
    working.getContext("bitmaprenderer")!.transferFromImageBitmap(await createImageBitmap(drawn));
    const looks: [string, object][] = [
      ["signature", { ...recipeModule.zeroRecipe, ...recipeModule.signatureRecipe }],
      ["negative clarity", { ...recipeModule.zeroRecipe, clarity: -100, vignette: 30, grain: 20 }],
      ["sharpening", { ...recipeModule.zeroRecipe, sharpen: 60, clarity: 10, vignette: -25, grain: 35 }],
    ];
    const areas = [
      { x: 0, y: 0, width: 400, height: 300 },
      { x: 537, y: 211, width: 640, height: 480 },
      { x: 1100, y: 700, width: 400, height: 300 },
    ];
    const bytes = (c: HTMLCanvasElement, x = 0, y = 0, cw = c.width, ch = c.height) => c.getContext("2d")!.getImageData(x, y, cw, ch).data;
    const out: { case: string; differing: number }[] = [];
    for (const engine of ["js", "wasm"]) {
      develop.setDevelopEngine(engine === "wasm" ? wasm.wasmEngine : null);
      for (const [look, recipe] of looks) {
        const whole = document.createElement("canvas");
        develop.renderDevelop(working, whole, recipe);
        const fromPixels = document.createElement("canvas");
        develop.renderDevelop(image, fromPixels, recipe);
        const a = bytes(whole);
        const b = bytes(fromPixels);
        let differing = 0;
        for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) differing++;
        out.push({ case: `${engine}, ${look}, from kept pixels`, differing });
        for (const area of areas) {
          const part = document.createElement("canvas");
          const done = await develop.renderDevelopArea(working, part, recipe, false, area);
          const p = bytes(part);
          const q = bytes(whole, area.x, area.y, area.width, area.height);
          let off = done && part.width === area.width && part.height === area.height ? 0 : -1;
          for (let i = 0; off >= 0 && i < q.length; i++) if (p[i] !== q[i]) off++;
          out.push({ case: `${engine}, ${look}, area ${JSON.stringify(area)}`, differing: off });
        }
      }
    }
    develop.setDevelopEngine(null);
    return out;
  });
  expect(result).toHaveLength(24);
  expect(result.filter((r) => r.differing !== 0)).toEqual([]);
});
