// The develop kernel (developPixels, the per-pixel stage) in Node on a
// preview-sized and an export-sized buffer, the overlay passes alone, and one
// whole renderDevelop of a 1,400 x 1,050 canvas in headless Chromium.
// Median of several runs.
//
// Run with `npm run bench` (or `npm run bench -- kernel`); it needs the ctx
// that bench/run.mjs gives.

// The recipe of the worked pixel: every per-pixel term active, grain and
// vignette included, and no overlay pass.
const workedRecipe = {
  exposure: 10, contrast: 20, highlights: -30, shadows: 25, whites: 15, blacks: -10,
  warmth: 12, tint: -6, saturation: 15, vibrance: 20, clarity: 0, dehaze: 10,
  fade: 12, grain: 25, vignette: 30, sharpen: 0, cyanShadows: 20, goldenHighlights: 30,
};

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** Opaque seeded noise: every byte value turns up, so no table lookup is favoured. */
function noise(len) {
  const data = new Uint8ClampedArray(len);
  let s = 12345;
  for (let i = 0; i < len; i++) {
    s = (Math.imul(s, 1103515245) + 12345) >>> 0;
    data[i] = (i & 3) === 3 ? 255 : s >>> 24;
  }
  return data;
}

/**
 * A photo-like picture: smooth gradients with a little seeded grain. Its
 * neighbouring pixels resemble each other as in a real photograph, which
 * matters to the kernel's few branches (noise makes them unpredictable).
 */
function photoLike(w, h) {
  const data = new Uint8ClampedArray(w * h * 4);
  let s = 777;
  for (let y = 0, i = 0; y < h; y++) {
    for (let x = 0; x < w; x++, i += 4) {
      s = (Math.imul(s, 1103515245) + 12345) >>> 0;
      const n = (s >>> 28) - 8;
      data[i] = (x * 255) / w + n;
      data[i + 1] = 40 + (y * 180) / h + n;
      data[i + 2] = 200 - ((x + y) * 150) / (w + h) + n;
      data[i + 3] = 255;
    }
  }
  return data;
}

function timeRuns(runs, source, work) {
  const data = new Uint8ClampedArray(source.length);
  const ms = [];
  for (let i = 0; i < runs; i++) {
    data.set(source);
    const t = performance.now();
    work(data);
    ms.push(performance.now() - t);
  }
  return median(ms);
}

/** Runs in the page: one renderDevelop of a w x h canvas per run, median ms. */
async function inPage({ w, h, runs, recipes }) {
  const { develop, recipe: recipes_ } = window.tn;
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const source = document.createElement("canvas");
  source.width = w;
  source.height = h;
  const sctx = source.getContext("2d");
  const g = sctx.createLinearGradient(0, 0, w, h);
  g.addColorStop(0, "#ff9020");
  g.addColorStop(1, "#1040e0");
  sctx.fillStyle = g;
  sctx.fillRect(0, 0, w, h);
  const out = {};
  for (const [name, values] of Object.entries(recipes)) {
    const r = recipes_.recipeFromLook(values);
    const target = document.createElement("canvas");
    develop.renderDevelop(source, target, r); // warm-up
    const ms = [];
    for (let i = 0; i < runs; i++) {
      const t = performance.now();
      develop.renderDevelop(source, target, r);
      ms.push(performance.now() - t);
    }
    out[name] = median(ms);
  }
  return out;
}

export async function run(ctx) {
  const { developPixels, developBuffer } = await ctx.importUi("develop.ts");
  const { signatureRecipe, recipeFromLook } = await ctx.importUi("recipe.ts");
  ctx.log("develop kernel, JavaScript (node, median of runs; worked pixel's recipe)");
  for (const { w, h, runs } of [
    { w: 1400, h: 1050, runs: 15 },
    { w: 6500, h: 4875, runs: 5 },
  ]) {
    for (const [kind, source] of [
      ["photo-like", photoLike(w, h)],
      ["noise", noise(w * h * 4)],
    ]) {
      developPixels(source.slice(), w, h, workedRecipe); // warm-up
      const ms = timeRuns(runs, source, (d) => developPixels(d, w, h, workedRecipe));
      ctx.log(`  developPixels ${`${w} x ${h}`.padEnd(12)} ${kind.padEnd(10)} ${((w * h) / 1e3 / ms).toFixed(1).padStart(6)} Mpix/s  (${ms.toFixed(1)} ms)`);
    }
  }

  const w = 1400;
  const h = 1050;
  const source = noise(w * h * 4);
  for (const [name, values] of [
    ["signature look (contrast overlay)", signatureRecipe],
    ["clarity -50 (blur overlay)", { clarity: -50 }],
    ["clarity -100 (blur overlay, boxes)", { clarity: -100 }],
  ]) {
    const r = recipeFromLook(values);
    developBuffer(source.slice(), w, h, r);
    const whole = timeRuns(9, source, (d) => developBuffer(d, w, h, r));
    const stage = timeRuns(9, source, (d) => developPixels(d, w, h, r));
    ctx.log(`  developBuffer ${name.padEnd(36)} ${whole.toFixed(1).padStart(7)} ms, overlays ${(whole - stage).toFixed(1)} ms  (1400 x 1050)`);
  }

  const page = await ctx.openHarness();
  try {
    const recipes = { "worked pixel's recipe": workedRecipe, "signature look": signatureRecipe, "clarity -50": { clarity: -50 } };
    const result = await page.evaluate(inPage, { w, h, runs: 9, recipes });
    ctx.log("renderDevelop of a 1400 x 1050 canvas (chromium, median ms)");
    for (const [name, ms] of Object.entries(result)) ctx.log(`  ${name.padEnd(24)} ${ms.toFixed(1).padStart(7)} ms`);
  } finally {
    await page.close();
  }
}
