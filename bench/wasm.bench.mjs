// The develop kernel's two engines side by side: the JavaScript kernel
// (ui/develop.ts) and the WebAssembly SIMD kernel (ui/developWasm.ts), on a
// preview-sized and an export-sized image, in Node and in headless Chromium.
// Megapixels per second, median of several runs. The "stage" rows time the
// per-pixel stage alone (developPixels); the "whole" rows add the overlay
// passes (developBuffer) for the signature look's contrast overlay and for a
// blur overlay.
//
// "wasm" times what a render pays: the copy into the module's memory plus the
// kernel (the page puts the pixels back from an ImageData over that memory,
// with no second copy); "kernel alone" leaves the copy out.
//
// Run with `npm run bench`, or alone: `node bench/wasm.bench.mjs`.
import { runnerImport } from "vite";
import { withModulePage } from "../e2e/uiServer.mjs";
import { dirname, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { existsSync } from "node:fs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");


// Every per-pixel term active, grain and vignette included, so neither
// engine gets a shortcut.
const recipe = {
  exposure: 10, contrast: 20, highlights: -30, shadows: 25, whites: 15, blacks: -10,
  warmth: 12, tint: -6, saturation: 15, vibrance: 20, clarity: 0, dehaze: 10,
  fade: 12, grain: 25, vignette: 30, sharpen: 0, cyanShadows: 20, goldenHighlights: 30,
};

const cases = [
  { label: "stage", w: 1400, h: 1050, runs: 15, whole: false, recipe },
  { label: "stage", w: 6500, h: 4875, runs: 5, whole: false, recipe },
  { label: "whole, contrast overlay", w: 1400, h: 1050, runs: 9, whole: true, recipe: { ...recipe, clarity: 26, sharpen: 21 } },
  { label: "whole, blur overlay", w: 1400, h: 1050, runs: 5, whole: true, recipe: { ...recipe, clarity: -50 } },
];

// Runs in Node and, serialised, in the page; so it takes everything it needs
// as arguments and closes over nothing.
async function measure({ developPixels, developBuffer, kernel, cases }) {
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const results = [];
  for (const { label, w, h, runs, whole, recipe } of cases) {
    const len = w * h * 4;
    const src = new Uint8ClampedArray(len);
    let s = 12345;
    for (let i = 0; i < len; i++) {
      s = (s * 1103515245 + 12345) >>> 0;
      // Opaque, as a decoded photo is.
      src[i] = (i & 3) === 3 ? 255 : s >>> 24;
    }
    const data = new Uint8ClampedArray(len);
    const js = [];
    const wasm = [];
    const wasmKernel = [];
    for (let i = 0; i < runs; i++) {
      data.set(src);
      let t = performance.now();
      (whole ? developBuffer : developPixels)(data, w, h, recipe);
      js.push(performance.now() - t);

      t = performance.now();
      const px = kernel.pixels(w, h, recipe);
      px.set(src);
      const t1 = performance.now();
      if (whole) kernel.developBufferInPlace(w, h, recipe);
      else kernel.developInPlace(w, h, recipe);
      const t2 = performance.now();
      wasm.push(t2 - t);
      wasmKernel.push(t2 - t1);
    }
    const px = kernel.pixels(w, h, recipe);
    let same = px.length === data.length;
    for (let i = 0; same && i < len; i++) same = px[i] === data[i];
    const mpix = (ms) => (w * h) / 1e3 / median(ms);
    results.push({
      label,
      size: `${w} x ${h}`,
      js: mpix(js),
      wasm: mpix(wasm),
      wasmKernel: mpix(wasmKernel),
      same,
    });
  }
  return results;
}

function report(engine, results, log) {
  for (const r of results) {
    log(
      `${engine.padEnd(8)} ${r.label.padEnd(24)} ${r.size.padEnd(12)} js ${r.js.toFixed(1).padStart(6)} Mpix/s   ` +
        `wasm ${r.wasm.toFixed(1).padStart(6)} Mpix/s (kernel alone ${r.wasmKernel.toFixed(1)})   ` +
        `x${(r.wasm / r.js).toFixed(2)}   bytes ${r.same ? "identical" : "DIFFER"}`,
    );
  }
}

async function inNode() {
  const { module: develop } = await runnerImport(resolve(root, "ui/develop.ts"));
  const { module: wasm } = await runnerImport(resolve(root, "ui/developWasm.ts"));
  const kernel = await wasm.loadWasmKernel();
  if (!kernel) throw new Error("the WebAssembly SIMD kernel did not load in Node");
  return measure({ developPixels: develop.developPixels, developBuffer: develop.developBuffer, kernel, cases });
}

async function inChromium() {
  return withModulePage((page) =>
    page.evaluate(
      async ({ source, cases }) => {
        const develop = await import("/develop.ts");
        const wasm = await import("/developWasm.ts");
        const kernel = await wasm.loadWasmKernel();
        if (!kernel) throw new Error("the WebAssembly SIMD kernel did not load in Chromium");
        const measure = (0, eval)(`(${source})`);
        return measure({ developPixels: develop.developPixels, developBuffer: develop.developBuffer, kernel, cases });
      },
      { source: measure.toString(), cases },
    ),
  );
}

export async function run(ctx = {}) {
  const log = typeof ctx.log === "function" ? ctx.log : console.log;
  if (!existsSync(resolve(root, "ui/generated/developWasmBytes.ts"))) {
    throw new Error("ui/generated/developWasmBytes.ts is missing: run `node tools/build-wasm.mjs` first");
  }
  log("develop kernel, JavaScript vs WebAssembly SIMD (median Mpix/s)");
  report("node", await inNode(), log);
  report("chromium", await inChromium(), log);
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  run().catch((err) => {
    console.error(err);
    process.exit(1);
  });
}
