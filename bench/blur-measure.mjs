// The blur overlay's figures, measured the same way wherever they run: in
// Node (no canvas), in headless Chromium and inside the application's
// WebKitGTK window (bench/blur.bench.mjs serialises `measureBlur` into the
// Chromium page; bench/shell-entry.ts imports it). It closes over nothing,
// so it gets the page's modules as arguments.
//
//   develop   ui/develop.ts
//   wasm      ui/developWasm.ts
//   recipe    ui/recipe.ts
//   canvas    true where a 2D canvas exists: adds renderDevelop, Chromium's
//             own canvas blur (the anchor) and the export
//   runs      repetitions per figure (medians are reported)
export async function measureBlur({ develop, wasm, recipe, canvas, runs = 7, exportRuns = 3 }) {
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const w = 1400;
  const h = 1050;
  const kernel = await wasm.loadWasmKernel();
  if (!kernel) throw new Error("the WebAssembly SIMD kernel did not load");

  // A photo-like opaque picture: smooth gradients, edges and a little grain.
  function picture(pw, ph) {
    const data = new Uint8ClampedArray(pw * ph * 4);
    let s = 777;
    for (let y = 0, i = 0; y < ph; y++) {
      for (let x = 0; x < pw; x++, i += 4) {
        s = (Math.imul(s, 1103515245) + 12345) >>> 0;
        const n = (s >>> 28) - 8;
        const edge = ((x >> 6) + (y >> 6)) & 1 ? 40 : 0;
        data[i] = (x * 255) / pw + n;
        data[i + 1] = 40 + (y * 180) / ph + n + edge;
        data[i + 2] = 200 - ((x + y) * 150) / (pw + ph) + n - edge;
        data[i + 3] = 255;
      }
    }
    return data;
  }
  const src = picture(w, h);
  const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
  const look = (values) => recipe.recipeFromLook(values);

  // The blur alone: the pass on an already developed buffer, at the deviation
  // asked for (the clarity that gives it on this 1,400 px long side).
  const blur = [];
  for (const s of [0.5, 1, 1.5, 1.9, 2.33, 3.5, 5, 7]) {
    const r = look({ clarity: (-s * 60000) / Math.max(w, h) });
    const js = [];
    const wa = [];
    let jsOut = null;
    // Two runs first that are not counted: JavaScriptCore runs new code in a
    // slower tier for a while, and each deviation takes its own loops.
    for (let i = -2; i < runs; i++) {
      const data = src.slice();
      let t = performance.now();
      develop.blurOverlay(data, w, h, r);
      if (i >= 0) js.push(performance.now() - t);
      jsOut = data;
      const px = kernel.pixels(w, h, r);
      px.set(src);
      t = performance.now();
      kernel.blurOverlayInPlace(w, h, r);
      if (i >= 0) wa.push(performance.now() - t);
    }
    blur.push({ deviation: develop.blurOverlayDeviation(r, w, h), jsMs: median(js), wasmMs: median(wa), same: same(kernel.pixels(w, h, r), jsOut) });
  }

  // The whole pixel work with the signature look and its clarity replaced,
  // 0 (the contrast overlay) as the reference.
  const whole = [];
  for (const clarity of [0, -7, -50, -100]) {
    const r = look({ ...recipe.signatureRecipe, clarity });
    const js = [];
    const wa = [];
    for (let i = 0; i < runs; i++) {
      const data = src.slice();
      let t = performance.now();
      develop.developBuffer(data, w, h, r);
      js.push(performance.now() - t);
      t = performance.now();
      const px = kernel.pixels(w, h, r);
      px.set(src);
      kernel.developBufferInPlace(w, h, r);
      wa.push(performance.now() - t);
    }
    whole.push({ clarity, jsMs: median(js), wasmMs: median(wa) });
  }
  const result = { w, h, blur, whole };
  if (!canvas) return result;

  const source = document.createElement("canvas");
  source.width = w;
  source.height = h;
  source.getContext("2d").putImageData(new ImageData(src, w, h), 0, 0);

  // One renderDevelop of the preview-sized canvas, as a slider step pays it,
  // with the JavaScript engine and with the installed WebAssembly engine.
  wasm.installWasmEngine();
  if (!(await wasm.wasmEngine.ready)) throw new Error("the WebAssembly engine is not ready");
  for (const row of whole) {
    const r = look({ ...recipe.signatureRecipe, clarity: row.clarity });
    for (const [key, engine] of [["renderJsMs", null], ["renderWasmMs", wasm.wasmEngine]]) {
      develop.setDevelopEngine(engine);
      const target = document.createElement("canvas");
      develop.renderDevelop(source, target, r);
      const ms = [];
      for (let i = 0; i < runs; i++) {
        const t = performance.now();
        develop.renderDevelop(source, target, r);
        ms.push(performance.now() - t);
      }
      row[key] = median(ms);
      // Every run, to show an engine warming up.
      row[key.replace("Ms", "Runs")] = ms;
    }
  }
  develop.setDevelopEngine(wasm.wasmEngine);

  // The anchor: the canvas's own blur filter drawing the same picture, the
  // pixels read back so the drawing has really happened.
  function canvasBlur(c, px) {
    const target = document.createElement("canvas");
    target.width = c.width;
    target.height = c.height;
    const ctx = target.getContext("2d", { willReadFrequently: true });
    const ms = [];
    for (let i = 0; i < runs; i++) {
      const t = performance.now();
      ctx.filter = `blur(${px}px)`;
      ctx.drawImage(c, 0, 0);
      ctx.filter = "none";
      ctx.getImageData(0, 0, 1, 1);
      ms.push(performance.now() - t);
    }
    return median(ms);
  }

  const big = document.createElement("canvas");
  big.width = 6500;
  big.height = 4875;
  {
    const ctx = big.getContext("2d");
    ctx.drawImage(source, 0, 0, 6500, 4875);
  }
  const anchor = [
    { size: "1400 x 1050", mpix: (w * h) / 1e6, deviation: 2.33, ms: canvasBlur(source, 2.33) },
    { size: "6500 x 4875", mpix: (6500 * 4875) / 1e6, deviation: 2.33, ms: canvasBlur(big, 2.33) },
  ];

  // The export of the working image: the render and the JPEG encode.
  const exports = [];
  for (const [name, values] of [["signature look", { ...recipe.signatureRecipe }], ["clarity -100", { ...recipe.signatureRecipe, clarity: -100 }]]) {
    const r = look(values);
    const render = [];
    const encode = [];
    for (let i = 0; i < exportRuns; i++) {
      const target = document.createElement("canvas");
      const t = performance.now();
      develop.renderDevelop(big, target, r);
      const t1 = performance.now();
      await new Promise((done) => target.toBlob(done, "image/jpeg", 0.93));
      render.push(t1 - t);
      encode.push(performance.now() - t1);
    }
    exports.push({ name, renderMs: median(render), encodeMs: median(encode) });
  }
  develop.setDevelopEngine(null);
  return { ...result, anchor, exports };
}
