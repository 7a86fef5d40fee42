// The develop pipeline compiled to WebAssembly SIMD (src/kernel), as a second
// engine beside the JavaScript reference in develop.ts: same formulas, same
// doubles, same bytes, about twice the throughput. The module travels inside
// the script bundle and is compiled asynchronously after the first paint;
// until it is ready, or in an engine without WebAssembly SIMD, the JavaScript
// pipeline does the work. Values that need Math.pow, Math.exp or Math.sqrt
// (the gain, the tone table, the blur's shape) come from develop.ts itself, so
// both engines start from the very same doubles.
import {
  blurOverlayDeviation,
  blurOverlayOpacity,
  blurOverlayRuns,
  blurShape,
  contrastOverlayRuns,
  contrastOverlayStrength,
  developFactors,
  setDevelopEngine,
  wholeFrame,
  toneTable,
  type Context2D,
  type DevelopEngine,
  type Frame,
} from "./develop.ts";
import { decodeBase64 } from "./base64.ts";
import { developWasmBase64 } from "./generated/developWasmBytes.ts";
import type { Recipe } from "./types.ts";

/** Position of each per-call factor in the module's factor block. */
const factorIndex = {
  gain: 0,
  contrast: 1,
  shadows: 2,
  highlights: 3,
  whites: 4,
  blacks: 5,
  dehaze: 6,
  fade: 7,
  warmth: 8,
  tintRed: 9,
  tintGreen: 10,
  cyan: 11,
  golden: 12,
  saturation: 13,
  vibrance: 14,
  vignette: 15,
  grain: 16,
} as const;

interface KernelExports {
  memory: WebAssembly.Memory;
  __heap_base: WebAssembly.Global;
  factors(): number;
  frame(): number;
  tone_table(): number;
  develop(pixels: number, width: number, height: number, scratch: number): void;
  grain_noise(x: number, y: number): number;
  contrast_overlay(pixels: number, count: number, opacity: number, amount: number): void;
  blur_shape(): number;
  blur_scratch_bytes(width: number, height: number): number;
  blur_overlay(pixels: number, width: number, height: number, opacity: number, opacity15: number, scratch: number): void;
  develop_blur_overlay(
    pixels: number,
    width: number,
    height: number,
    contrastOpacity: number,
    contrastAmount: number,
    opacity: number,
    opacity15: number,
    scratch: number,
  ): void;
}

/** Most weights the module's blur shape holds (the centre and 7 each side). */
const maxWeights = 8;

const pageSize = 65536;
const align16 = (n: number) => (n + 15) & ~15;

/** The per-call factors, each written as the JavaScript kernel computes it. */
function writeFactors(target: Float64Array, recipe: Recipe): void {
  const k = developFactors(recipe);
  target[factorIndex.gain] = k.gain;
  target[factorIndex.contrast] = k.kc;
  target[factorIndex.shadows] = recipe.shadows / 190;
  target[factorIndex.highlights] = recipe.highlights / 190;
  target[factorIndex.whites] = recipe.whites / 160;
  target[factorIndex.blacks] = recipe.blacks / 170;
  target[factorIndex.dehaze] = 1 + recipe.dehaze / 190;
  target[factorIndex.fade] = k.f;
  target[factorIndex.warmth] = recipe.warmth / 550;
  target[factorIndex.tintRed] = recipe.tint / 1050;
  target[factorIndex.tintGreen] = recipe.tint / 720;
  target[factorIndex.cyan] = recipe.cyanShadows / 250;
  target[factorIndex.golden] = recipe.goldenHighlights / 270;
  target[factorIndex.saturation] = k.ks;
  target[factorIndex.vibrance] = k.kv;
  target[factorIndex.vignette] = recipe.vignette / 200;
  target[factorIndex.grain] = recipe.grain / 160;
}

/**
 * One instance of the module. The image lives at a fixed place after the
 * module's own data, the scratch of the passes right after it; the memory
 * grows to the largest image seen and is kept for the next render.
 */
export class WasmKernel {
  private readonly x: KernelExports;
  private readonly pixelPtr: number;

  constructor(instance: WebAssembly.Instance) {
    this.x = instance.exports as unknown as KernelExports;
    this.pixelPtr = align16(Number(this.x.__heap_base.value));
  }

  get memory(): WebAssembly.Memory {
    return this.x.memory;
  }

  /**
   * Makes room for a width x height image and everything `recipe`'s passes
   * need, and returns a view of the image's bytes in the module's memory.
   */
  pixels(width: number, height: number, recipe?: Recipe, frame: Frame = wholeFrame(width, height)): Uint8ClampedArray<ArrayBuffer> {
    const len = width * height * 4;
    let end = this.scratchPtr(len) + width * 8;
    if (recipe && blurOverlayRuns(recipe) && width > 0 && height > 0) {
      // The scratch depends on the blur's shape (its padding), so it is set first.
      this.writeBlurShape(recipe, frame);
      // The fused pass keeps the develop stage's column terms after the blur's scratch.
      end = Math.max(end, this.scratchPtr(len) + align16(this.x.blur_scratch_bytes(width, height)) + width * 8);
    }
    const have = this.x.memory.buffer.byteLength;
    if (end > have) this.x.memory.grow(Math.ceil((end - have) / pageSize));
    return new Uint8ClampedArray(this.x.memory.buffer, this.pixelPtr, len);
  }

  /** The per-pixel stage on the image placed with pixels(width, height), that part of the picture `frame`. */
  developInPlace(width: number, height: number, recipe: Recipe, frame: Frame = wholeFrame(width, height)): void {
    const buf = this.x.memory.buffer;
    this.writeFrame(frame);
    writeFactors(new Float64Array(buf, this.x.factors(), 17), recipe);
    new Float64Array(buf, this.x.tone_table(), 256).set(toneTable(recipe));
    this.x.develop(this.pixelPtr, width, height, this.scratchPtr(width * height * 4));
  }

  /**
   * The per-pixel stage and both overlay passes, as develop.ts's
   * developBuffer does them, on the image placed with pixels(width, height, recipe).
   */
  developBufferInPlace(width: number, height: number, recipe: Recipe, frame: Frame = wholeFrame(width, height)): void {
    const strength = contrastOverlayRuns(recipe) ? contrastOverlayStrength(recipe) : 0;
    // At a strength of 0 or less the pass blends nothing.
    const contrastOpacity = strength > 0 ? Math.min(0.7, strength) : 0;
    const contrastAmount = (100 + 0.25 * recipe.clarity) / 100;
    if (blurOverlayRuns(recipe) && width > 0 && height > 0) {
      // One pass over the picture: each row is developed just before the blur reads it.
      const buf = this.x.memory.buffer;
      this.writeFrame(frame);
      writeFactors(new Float64Array(buf, this.x.factors(), 17), recipe);
      new Float64Array(buf, this.x.tone_table(), 256).set(toneTable(recipe));
      this.writeBlurShape(recipe, frame);
      const opacity = blurOverlayOpacity(recipe);
      this.x.develop_blur_overlay(
        this.pixelPtr,
        width,
        height,
        contrastOpacity,
        contrastAmount,
        opacity,
        Math.round(opacity * 32768),
        this.scratchPtr(width * height * 4),
      );
      return;
    }
    this.developInPlace(width, height, recipe, frame);
    if (contrastOpacity > 0) this.x.contrast_overlay(this.pixelPtr, width * height, contrastOpacity, contrastAmount);
  }

  /** develop.ts's blurOverlay alone, on the image placed with pixels(width, height, recipe). */
  blurOverlayInPlace(width: number, height: number, recipe: Recipe): void {
    if (!blurOverlayRuns(recipe) || width === 0 || height === 0) return;
    this.writeBlurShape(recipe, wholeFrame(width, height));
    const opacity = blurOverlayOpacity(recipe);
    this.x.blur_overlay(this.pixelPtr, width, height, opacity, Math.round(opacity * 32768), this.scratchPtr(width * height * 4));
  }

  private writeFrame(frame: Frame): void {
    new Uint32Array(this.x.memory.buffer, this.x.frame(), 4).set([frame.x, frame.y, frame.width, frame.height]);
  }

  /** Puts the blur's box sizes or integer Gaussian weights, for the whole picture's size, into the module's shape block. */
  private writeBlurShape(recipe: Recipe, frame: Frame): void {
    const shape = blurShape(blurOverlayDeviation(recipe, frame.width, frame.height));
    const block = new Int32Array(this.x.memory.buffer, this.x.blur_shape(), 4 + maxWeights);
    block.fill(0);
    if (shape.boxes) {
      block.set(shape.boxes);
    } else {
      if (shape.weights.length > maxWeights) throw new Error("blur weights beyond the module's room");
      block[3] = shape.weights.length - 1;
      block.set(shape.weights, 4);
    }
  }

  grainNoise(x: number, y: number): number {
    return this.x.grain_noise(x, y);
  }

  private scratchPtr(len: number): number {
    return align16(this.pixelPtr + len);
  }
}

// i32.const 0; i8x16.splat: validates only where WebAssembly SIMD is supported.
const simdProbe = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 8, 1, 6, 0, 65, 0, 253, 15, 11,
]);

export function simdSupported(): boolean {
  try {
    return typeof WebAssembly === "object" && WebAssembly.validate(simdProbe);
  } catch {
    return false;
  }
}

/** Compiles and instantiates the kernel; null where the engine cannot run it. */
export async function loadWasmKernel(): Promise<WasmKernel | null> {
  if (!simdSupported()) return null;
  try {
    const module = await WebAssembly.compile(decodeBase64(developWasmBase64));
    const instance = await WebAssembly.instantiate(module, {});
    return new WasmKernel(instance);
  } catch {
    return null;
  }
}

/** The engine that renderDevelop hands the pixel work to once it is ready. */
export interface PixelEngine extends DevelopEngine {
  /** Settles true once the module runs here, false when the JavaScript pipeline stays in charge. */
  readonly ready: Promise<boolean>;
  available(): boolean;
  /** develop.ts's developBuffer on `data`, in place; false (and nothing done) while the module is not ready. */
  developBuffer(data: Uint8ClampedArray, width: number, height: number, recipe: Recipe, frame?: Frame): boolean;
  /**
   * The whole pixel work on a canvas: its pixels (or the given ones) are
   * read into the module's memory, developed there with both overlay passes
   * and put on the canvas from an ImageData over that memory. False (and the
   * canvas untouched) while the module is not ready.
   */
  render(ctx: Context2D, width: number, height: number, recipe: Recipe, pixels?: Uint8ClampedArray): boolean;
}

/** An engine over whatever `load` yields; the page's engine loads the bundled module. */
export function createPixelEngine(load: () => Promise<WasmKernel | null> = loadWasmKernel): PixelEngine {
  let kernel: WasmKernel | null = null;
  const ready = new Promise<boolean>((resolve) => {
    // After the current task, so the first paint never waits for the compile.
    setTimeout(() => {
      load().then(
        (k) => {
          kernel = k;
          resolve(k !== null);
        },
        () => resolve(false),
      );
    }, 0);
  });
  return {
    ready,
    available: () => kernel !== null,
    developBuffer(data, width, height, recipe, frame) {
      if (!kernel) return false;
      const px = kernel.pixels(width, height, recipe, frame);
      px.set(data);
      kernel.developBufferInPlace(width, height, recipe, frame);
      data.set(px);
      return true;
    },
    render(ctx, width, height, recipe, pixels) {
      if (!kernel) return false;
      const px = kernel.pixels(width, height, recipe);
      px.set(pixels ?? ctx.getImageData(0, 0, width, height).data);
      kernel.developBufferInPlace(width, height, recipe);
      ctx.putImageData(new ImageData(px, width, height), 0, 0);
      return true;
    },
    renderFrom(ctx, source, recipe) {
      if (!kernel) return false;
      const { width, height } = source;
      const px = kernel.pixels(width, height, recipe);
      px.set(source.data);
      kernel.developBufferInPlace(width, height, recipe);
      ctx.putImageData(new ImageData(px, width, height), 0, 0);
      return true;
    },
  };
}

export const wasmEngine: PixelEngine = createPixelEngine();

/**
 * Hands renderDevelop's pixel work to the WebAssembly engine. Safe to call at
 * once: until the module is ready the engine declines and the JavaScript
 * pipeline runs.
 */
export function installWasmEngine(): void {
  setDevelopEngine(wasmEngine);
}
