// The preview path in headless Chromium, from a 6,500 x 4,875 working image:
// one default-scale renderPreview (the first, which scales the working image
// down, and the following ones, which reuse that copy), the develop kernel
// alone on the same 1,400 x 1,050 buffer, and a full export render of the
// working image (render + JPEG encode). Milliseconds, median of several runs.
//
// Run with `npm run bench`, or alone: `node bench/preview.bench.mjs`.
import { withModulePage } from "../e2e/uiServer.mjs";
import { pathToFileURL } from "node:url";

/** Runs in the page. */
async function measure({ previewRuns, kernelRuns, exportRuns }) {
  const { renderDevelop, developPixels, developBuffer } = await import("/develop.ts");
  const { PreviewScheduler } = await import("/preview.ts");
  const { initialRecipe } = await import("/editor.ts");
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const recipe = initialRecipe();

  // A working image with detail everywhere: a gradient under seeded noise.
  const working = document.createElement("canvas");
  working.width = 6500;
  working.height = 4875;
  {
    const ctx = working.getContext("2d");
    const g = ctx.createLinearGradient(0, 0, 6500, 4875);
    g.addColorStop(0, "#ff9020");
    g.addColorStop(1, "#1040e0");
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, 6500, 4875);
    const tile = ctx.createImageData(512, 512);
    let s = 12345;
    for (let i = 0; i < tile.data.length; i++) {
      s = (s * 1103515245 + 12345) >>> 0;
      tile.data[i] = (i & 3) === 3 ? 70 : s >>> 24;
    }
    const tileCanvas = document.createElement("canvas");
    tileCanvas.width = tileCanvas.height = 512;
    tileCanvas.getContext("2d").putImageData(tile, 0, 0);
    ctx.fillStyle = ctx.createPattern(tileCanvas, "repeat");
    ctx.fillRect(0, 0, 6500, 4875);
  }
  const view = document.createElement("canvas");
  const scheduler = new PreviewScheduler(
    {
      workingCanvas: () => working,
      viewCanvas: () => view,
      recipe: () => recipe,
      holdOriginal: () => false,
      viewScale: () => 0.2,
      devicePixelRatio: () => 1,
    },
    renderDevelop,
  );

  let t = performance.now();
  scheduler.renderPreview();
  const first = performance.now() - t;
  const preview = [];
  for (let i = 0; i < previewRuns; i++) {
    t = performance.now();
    scheduler.renderPreview();
    preview.push(performance.now() - t);
  }

  // The kernel alone, on the scaled copy's own pixels.
  const copy = document.createElement("canvas");
  copy.width = 1400;
  copy.height = 1050;
  copy.getContext("2d").drawImage(working, 0, 0, 1400, 1050);
  const source = copy.getContext("2d").getImageData(0, 0, 1400, 1050).data;
  const data = new Uint8ClampedArray(source.length);
  const kernel = [];
  for (let i = 0; i < kernelRuns; i++) {
    data.set(source);
    t = performance.now();
    developPixels(data, 1400, 1050, recipe);
    kernel.push(performance.now() - t);
  }

  // The kernel with the overlay passes, which the renderer computes in the pixel domain too.
  const withOverlays = [];
  for (let i = 0; i < kernelRuns; i++) {
    data.set(source);
    t = performance.now();
    developBuffer(data, 1400, 1050, recipe);
    withOverlays.push(performance.now() - t);
  }

  const render = [];
  const encode = [];
  for (let i = 0; i < exportRuns; i++) {
    const target = document.createElement("canvas");
    t = performance.now();
    renderDevelop(working, target, recipe);
    const t1 = performance.now();
    await new Promise((resolve) => target.toBlob(resolve, "image/jpeg", 0.93));
    render.push(t1 - t);
    encode.push(performance.now() - t1);
  }
  return {
    previewSize: `${view.width} x ${view.height}`,
    first,
    preview: median(preview),
    kernel: median(kernel),
    withOverlays: median(withOverlays),
    exportRender: median(render),
    exportEncode: median(encode),
  };
}

export async function run(ctx = {}) {
  const log = typeof ctx.log === "function" ? ctx.log : console.log;
  return withModulePage(async (page) => {
    const r = await page.evaluate(
      async ({ source, opts }) => (0, eval)(`(${source})`)(opts),
      { source: measure.toString(), opts: { previewRuns: 15, kernelRuns: 15, exportRuns: 3 } },
    );
    const around = r.preview - r.kernel;
    const io = r.preview - r.withOverlays;
    log(`preview from a 6500 x 4875 working image (chromium, median ms; preview ${r.previewSize}, signature recipe)`);
    log(`  renderPreview, first (scales the working image) ${r.first.toFixed(1).padStart(8)} ms`);
    log(`  renderPreview, default scale                    ${r.preview.toFixed(1).padStart(8)} ms`);
    log(`  kernel alone on the 1400 x 1050 buffer          ${r.kernel.toFixed(1).padStart(8)} ms`);
    log(`  kernel with the overlay passes                  ${r.withOverlays.toFixed(1).padStart(8)} ms`);
    log(`  everything around the kernel                    ${around.toFixed(1).padStart(8)} ms (${((100 * around) / r.kernel).toFixed(0)} % of the kernel)`);
    log(`    of which canvas copy, read and write          ${io.toFixed(1).padStart(8)} ms (${((100 * io) / r.kernel).toFixed(0)} % of the kernel)`);
    log(`  export render of the working image              ${r.exportRender.toFixed(1).padStart(8)} ms`);
    log(`  export JPEG encode (quality 0.93)               ${r.exportEncode.toFixed(1).padStart(8)} ms`);
    log(`  export total                                    ${(r.exportRender + r.exportEncode).toFixed(1).padStart(8)} ms`);
    return r;
  });
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  run().catch((err) => {
    console.error(err);
    process.exit(1);
  });
}
