// The in-page half of the shell benchmark: built by bench/shell.bench.mjs
// into one self-contained script (the JavaScript kernel, the WebAssembly
// kernel and its module inside) that the benchmark program evaluates in the
// application's main window. It only adds its own global,
// `window.__tonalithShellBench`; nothing of the application's bundle is
// touched or relied on.
//
// The measuring shape follows bench/wasm.bench.mjs so the figures line up
// with the Node and Chromium ones: the same seeded opaque noise, the JS
// kernel's developBuffer against the module's developBufferInPlace, where
// "wasm" is the copy into the module's memory plus the kernel and "kernel
// alone" leaves the copy out. "engine" adds what the page's engine object
// pays on a plain buffer: the copy back out as well.
import * as developModule from "../ui/develop.ts";
import * as wasmModule from "../ui/developWasm.ts";
import * as recipeModule from "../ui/recipe.ts";
import { measureBlur } from "./blur-measure.mjs";
import { developBuffer } from "../ui/develop.ts";
import { loadWasmKernel, simdSupported, wasmEngine, type WasmKernel } from "../ui/developWasm.ts";
import { recipeFromLook, signatureRecipe } from "../ui/recipe.ts";
import type { Recipe } from "../ui/types.ts";

// Every per-pixel term active, grain and vignette included, and no overlay pass.
const workedRecipe: Recipe = {
  exposure: 10, contrast: 20, highlights: -30, shadows: 25, whites: 15, blacks: -10,
  warmth: 12, tint: -6, saturation: 15, vibrance: 20, clarity: 0, dehaze: 10,
  fade: 12, grain: 25, vignette: 30, sharpen: 0, cyanShadows: 20, goldenHighlights: 30,
};

const recipes: Record<string, Recipe> = {
  worked: workedRecipe,
  // The look a fresh window starts with; its clarity and sharpen add the contrast overlay.
  signature: recipeFromLook({ ...signatureRecipe }),
};

export interface BenchCase {
  recipe: string;
  w: number;
  h: number;
  runs: number;
}

export interface CaseResult {
  recipe: string;
  size: string;
  runs: number;
  /** Median Mpix/s. */
  js: number;
  wasm: number;
  wasmKernel: number;
  engine: number;
  /**
   * Best-run Mpix/s. JavaScriptCore can fall back to a slower tier for a
   * while when the recipe takes branches its optimised code never saw, so the
   * median and the best can lie far apart for the JS kernel.
   */
  jsBest: number;
  wasmBest: number;
  /** Median milliseconds of the JS and wasm (copy + kernel) runs. */
  jsMs: number;
  wasmMs: number;
  /** Every run's milliseconds, in order, to show warm-up and spread. */
  jsRuns: number[];
  wasmRuns: number[];
  /** Both engines left the very same bytes. */
  same: boolean;
}

export interface Environment {
  userAgent: string;
  simd: boolean;
  kernelLoaded: boolean;
  engineReady: boolean;
  /** The smallest step performance.now() was seen to take, in ms. */
  timerStep: number;
  cores: number;
}

const median = (xs: number[]) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** Opaque seeded noise, generated as bench/wasm.bench.mjs does. */
function noise(len: number): Uint8ClampedArray {
  const src = new Uint8ClampedArray(len);
  let s = 12345;
  for (let i = 0; i < len; i++) {
    s = (s * 1103515245 + 12345) >>> 0;
    src[i] = (i & 3) === 3 ? 255 : s >>> 24;
  }
  return src;
}

function timerStep(): number {
  let step = Infinity;
  for (let i = 0; i < 20; i++) {
    const a = performance.now();
    let b = performance.now();
    while (b === a) b = performance.now();
    step = Math.min(step, b - a);
  }
  return step;
}

let kernel: WasmKernel | null = null;

async function environment(): Promise<Environment> {
  kernel = await loadWasmKernel();
  const engineReady = await wasmEngine.ready;
  return {
    userAgent: navigator.userAgent,
    simd: simdSupported(),
    kernelLoaded: kernel !== null,
    engineReady,
    timerStep: timerStep(),
    cores: navigator.hardwareConcurrency,
  };
}

function runCase({ recipe: name, w, h, runs }: BenchCase): CaseResult {
  const recipe = recipes[name];
  if (!recipe) throw new Error(`no recipe named ${name}`);
  if (!kernel) throw new Error("the WebAssembly kernel is not loaded");
  const len = w * h * 4;
  const src = noise(len);
  const data = new Uint8ClampedArray(len);
  const round = new Uint8ClampedArray(len);
  const js: number[] = [];
  const wasm: number[] = [];
  const wasmKernel: number[] = [];
  const engine: number[] = [];
  for (let i = 0; i < runs; i++) {
    data.set(src);
    let t = performance.now();
    developBuffer(data, w, h, recipe);
    js.push(performance.now() - t);

    t = performance.now();
    const px = kernel.pixels(w, h, recipe);
    px.set(src);
    const t1 = performance.now();
    kernel.developBufferInPlace(w, h, recipe);
    const t2 = performance.now();
    wasm.push(t2 - t);
    wasmKernel.push(t2 - t1);

    round.set(src);
    t = performance.now();
    if (!wasmEngine.developBuffer(round, w, h, recipe)) throw new Error("the wasm engine declined");
    engine.push(performance.now() - t);
  }
  const px = kernel.pixels(w, h, recipe);
  let same = px.length === len;
  for (let i = 0; same && i < len; i++) same = px[i] === data[i] && round[i] === data[i];
  const mpix = (ms: number[]) => (w * h) / 1e3 / median(ms);
  const best = (ms: number[]) => (w * h) / 1e3 / Math.min(...ms);
  return {
    recipe: name,
    size: `${w} x ${h}`,
    runs,
    js: mpix(js),
    wasm: mpix(wasm),
    wasmKernel: mpix(wasmKernel),
    engine: mpix(engine),
    jsBest: best(js),
    wasmBest: best(wasm),
    jsMs: median(js),
    wasmMs: median(wasm),
    jsRuns: js,
    wasmRuns: wasm,
    same,
  };
}

declare global {
  interface Window {
    __tonalithShellBench?: {
      environment: typeof environment;
      runCase: typeof runCase;
      blur: () => ReturnType<typeof measureBlur>;
    };
  }
}

/** The blur overlay's figures (bench/blur-measure.mjs), as in Node and Chromium. */
const blur = () => measureBlur({ develop: developModule, wasm: wasmModule, recipe: recipeModule, canvas: true });

window.__tonalithShellBench = { environment, runCase, blur };
