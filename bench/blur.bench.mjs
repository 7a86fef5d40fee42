// The blur overlay of negative clarity, side by side in Node, headless
// Chromium and the application's own WebKitGTK window, each with the
// JavaScript reference and the WebAssembly kernel:
//
// - the blur alone (blurOverlay on a developed 1,400 x 1,050 buffer) at
//   deviations from 0.5 to 7 px, in Mpix/s;
// - the whole pixel work at 1,400 x 1,050 with the signature look and its
//   clarity at 0, -7, -50 and -100, and, where a canvas exists, one
//   renderDevelop of that canvas as a slider step pays it, in Mpix/s;
// - the anchor: the canvas's own blur(2.33px) drawing the same sizes;
// - the export of 6,500 x 4,875 (render and JPEG 0.93) with the signature
//   look and with its clarity at -100, in ms.
//
// Medians of several runs (bench/blur-measure.mjs measures). Run with
// `npm run bench`, `npm run bench -- blur`, or `node bench/blur.bench.mjs`.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { runnerImport } from "vite";
import { withModulePage } from "../e2e/uiServer.mjs";
import { measureBlur } from "./blur-measure.mjs";
import { buildProgram, buildScript, runProgram } from "./shell.bench.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");

async function inNode() {
  const load = async (p) => (await runnerImport(resolve(root, "ui", p))).module;
  return measureBlur({ develop: await load("develop.ts"), wasm: await load("developWasm.ts"), recipe: await load("recipe.ts"), canvas: false });
}

async function inChromium() {
  return withModulePage((page) =>
    page.evaluate(async (source) => {
      const load = (p) => import(/* @vite-ignore */ p);
      const measure = (0, eval)(`(${source})`);
      return measure({ develop: await load("/develop.ts"), wasm: await load("/developWasm.ts"), recipe: await load("/recipe.ts"), canvas: true });
    }, measureBlur.toString()),
  );
}

async function inWebKitGtk(log) {
  const outDir = mkdtempSync(join(tmpdir(), "tonalith-blur-bench-"));
  try {
    const script = await buildScript(outDir);
    // A program built elsewhere (to measure an older tree with it) or ours.
    const program = process.env.TONALITH_SHELL_BENCH_PROGRAM ?? buildProgram(log);
    let figures = null;
    await runProgram(program, script, (line) => {
      if (line.blur) figures = line.blur;
    }, ["blur"]);
    if (!figures) throw new Error("the application printed no blur figures");
    return figures;
  } finally {
    rmSync(outDir, { recursive: true, force: true });
  }
}

const mpix = (w, h, ms) => (ms === undefined ? "-" : ((w * h) / 1e3 / ms).toFixed(1));

function report(envs, log) {
  const names = Object.keys(envs);
  const any = envs[names[0]];
  const { w, h } = any;
  const col = (s) => String(s).padStart(16);
  log(`blur overlay, ${w} x ${h}, median Mpix/s (js = the JavaScript reference, wasm = the WebAssembly kernel)`);
  log(`${"".padEnd(34)}${names.map((n) => col(`${n} js`) + col(`${n} wasm`)).join("")}`);
  any.blur.forEach((row, i) => {
    const cells = names.map((n) => {
      const b = envs[n].blur[i];
      return col(mpix(w, h, b.jsMs)) + col(mpix(w, h, b.wasmMs) + (b.same ? "" : " DIFFER"));
    });
    log(`${`blur alone, deviation ${+row.deviation.toFixed(2)} px`.padEnd(34)}${cells.join("")}`);
  });
  any.whole.forEach((row, i) => {
    const cells = names.map((n) => {
      const b = envs[n].whole[i];
      return col(mpix(w, h, b.jsMs)) + col(mpix(w, h, b.wasmMs));
    });
    log(`${`whole pixel work, clarity ${row.clarity}`.padEnd(34)}${cells.join("")}`);
  });
  any.whole.forEach((row, i) => {
    const cells = names.map((n) => {
      const b = envs[n].whole[i];
      return col(mpix(w, h, b.renderJsMs)) + col(mpix(w, h, b.renderWasmMs));
    });
    log(`${`renderDevelop, clarity ${row.clarity}`.padEnd(34)}${cells.join("")}`);
  });
  any.whole.forEach((row, i) => {
    const cells = names.map((n) => {
      const b = envs[n].whole[i];
      const ms = (v) => (v === undefined ? "-" : `${v.toFixed(1)} ms`);
      return col(ms(b.renderJsMs)) + col(ms(b.renderWasmMs));
    });
    log(`${`renderDevelop ms, clarity ${row.clarity}`.padEnd(34)}${cells.join("")}`);
  });
  // WebKitGTK's canvas draws filters only with a host feature on, so its
  // figure would time an unfiltered copy: Chromium's is the anchor.
  for (const a of envs.chromium?.anchor ?? []) {
    log(`anchor: Chromium's own canvas blur(${a.deviation}px) of ${a.size}: ${(a.mpix / (a.ms / 1e3)).toFixed(1)} Mpix/s (${a.ms.toFixed(1)} ms)`);
  }
  for (const n of names) {
    const ex = envs[n].exports;
    if (!ex) continue;
    const total = (e) => e.renderMs + e.encodeMs;
    const parts = ex.map((e) => `${e.name} ${total(e).toFixed(0)} ms (render ${e.renderMs.toFixed(0)}, encode ${e.encodeMs.toFixed(0)})`);
    log(`export 6500 x 4875, JPEG 0.93, wasm engine, ${n}: ${parts.join("; ")}; ratio x${(total(ex[1]) / total(ex[0])).toFixed(2)}`);
  }
}

export async function run(ctx = {}) {
  const log = typeof ctx.log === "function" ? ctx.log : console.log;
  const envs = {};
  envs.node = await inNode();
  envs.chromium = await inChromium();
  try {
    envs.webkitgtk = await inWebKitGtk(log);
  } catch (err) {
    log(`webkitgtk: not measured (${err.message.split("\n")[0]})`);
  }
  report(envs, log);
  if (process.env.TONALITH_BENCH_RAW) log(JSON.stringify(envs));
  return envs;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  run().catch((err) => {
    console.error(err);
    process.exit(1);
  });
}
