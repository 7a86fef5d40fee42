// The develop renderer: copies a source canvas onto a target and develops it
// with a recipe. The per-pixel tone and colour pipeline and both overlay passes
// run on one RGBA byte buffer (read once, written once). The overlays are
// computed here rather than with the 2D canvas `filter`, because WebKitGTK
// ignores canvas filters unless a host feature is on, never applies them to a
// detached canvas (the export's), and squares globalAlpha when a filter is
// set: drawn through the canvas, the export would silently lose clarity.
//
// The JavaScript code below is the readable reference; a faster engine with
// byte-identical results can be installed with `setDevelopEngine`.
import type { Recipe } from "./types.ts";

export function clampByte(v: number): number {
  return Math.max(0, Math.min(255, v));
}

/**
 * A fixed hash of the pixel position in -0.5..0.5. The product must be a
 * double (not a 32-bit multiply): its rounding is part of the pattern.
 */
export function grainNoise(x: number, y: number): number {
  // 32-bit wrap-around gives p exactly; read as signed it is a.
  const a = (Math.imul(x, 374761393) + Math.imul(y, 668265263)) | 0;
  return grainOf(a);
}

function grainOf(a: number): number {
  const h = a ^ (a >> 13);
  const w = h * 1274126177;
  // ToInt32 takes the exact integer value of w modulo 2^32.
  const e = w | 0;
  const u = (e ^ (e >> 16)) >>> 0;
  return u / 4294967295 - 0.5;
}

/** The factors every pixel shares, computed once per render. */
export interface DevelopFactors {
  gain: number;
  kc: number;
  ks: number;
  kv: number;
  f: number;
}

export function developFactors(r: Recipe): DevelopFactors {
  return {
    gain: Math.pow(2, r.exposure / 65),
    kc: 1 + r.contrast / 100,
    ks: 1 + r.saturation / 100,
    kv: r.vibrance / 100,
    f: r.fade / 100,
  };
}

/** The tone curve of one channel value c (after the gain). */
export function toneCurve(c: number, r: Recipe, k: DevelopFactors): number {
  let t = (c - 0.5) * k.kc + 0.5;
  const ws = Math.max(0, 1 - 2 * t);
  const wh = Math.max(0, 2 * t - 1);
  t = t + ((r.shadows / 190) * ws - (r.highlights / 190) * wh);
  const up = Math.max(t, 0);
  const down = Math.max(1 - t, 0);
  t = t + ((r.whites / 160) * (up * up * up) + (r.blacks / 170) * (down * down * down));
  t = (t - 0.5) * (1 + r.dehaze / 190) + 0.5;
  return 0.16 * k.f + (1 - 0.23 * k.f) * t;
}

// The tone curve depends only on the byte value, so it is tabulated once per
// render: the same doubles as computing it per pixel, a fraction of the work.
export function toneTable(r: Recipe, k: DevelopFactors = developFactors(r)): Float64Array {
  const table = new Float64Array(256);
  for (let i = 0; i < 256; i++) table[i] = toneCurve((i / 255) * k.gain, r, k);
  return table;
}

const byteUnit = new Float64Array(256).map((_, i) => i / 255);

/**
 * The per-pixel stage, in place on an RGBA buffer of width x height. Alpha is
 * left as it is; every store clamps and rounds half to even.
 */
export function developPixels(
  data: Uint8ClampedArray,
  width: number,
  height: number,
  r: Recipe,
): void {
  const k = developFactors(r);
  const tone = toneTable(r, k);
  const { ks, kv } = k;
  const wt = r.warmth / 550 + r.tint / 1050;
  const warm = r.warmth / 550;
  const tintG = r.tint / 720;
  const cool = r.cyanShadows / 250;
  const gold = r.goldenHighlights / 270;
  const vig = r.vignette / 200;
  const grain = r.grain / 160;
  const qx = new Float64Array(width);
  for (let x = 0; x < width; x++) {
    const d = (x - width / 2) / (0.72 * width);
    qx[x] = d * d;
  }
  let i = 0;
  for (let y = 0; y < height; y++) {
    const dy = (y - height / 2) / (0.72 * height);
    const qy = dy * dy;
    let hash = Math.imul(y, 668265263);
    for (let x = 0; x < width; x++, i += 4, hash = (hash + 374761393) | 0) {
      const R = data[i];
      const G = data[i + 1];
      const B = data[i + 2];
      const m = (byteUnit[R] + byteUnit[G] + byteUnit[B]) / 3;
      let rr = tone[R];
      let gg = tone[G];
      let bb = tone[B];
      const dsRaw = 1 - 1.65 * m;
      const ds = dsRaw > 0 ? dsRaw : 0;
      const dhRaw = 1.45 * (m - 0.35);
      const dh = dhRaw > 0 ? dhRaw : 0;
      const cs = cool * ds;
      const gh = gold * dh;
      rr = rr + (wt - 0.65 * cs + gh);
      gg = gg + (0.28 * gh + 0.18 * cs - tintG);
      bb = bb - (warm + 0.6 * gh - cs);
      const L = 0.2126 * rr + 0.7152 * gg + 0.0722 * bb;
      const spread = Math.abs(rr - gg) + Math.abs(gg - bb) + Math.abs(bb - rr);
      const kk = ks * (1 + kv * (1 - (spread < 1 ? spread : 1)));
      rr = L + (rr - L) * kk;
      gg = L + (gg - L) * kk;
      bb = L + (bb - L) * kk;
      // v is exactly 1 and n exactly 0 when the slider is at 0, so skipping
      // them there changes no byte.
      if (vig !== 0) {
        const q = qx[x] + qy;
        const v = 1 - vig * (q < 1 ? q : 1);
        rr = rr * v;
        gg = gg * v;
        bb = bb * v;
      }
      if (grain !== 0) {
        const n = grain * grainOf(hash);
        rr = rr + n;
        gg = gg + n;
        bb = bb + n;
      }
      // The clamped array's store is clampByte followed by the half-to-even
      // rounding, so the explicit clamp is left to it.
      data[i] = rr * 255;
      data[i + 1] = gg * 255;
      data[i + 2] = bb * 255;
    }
  }
}

// ---------------------------------------------------------------------------
// Overlay passes

/** Number text as the canvas filter syntax gets it: shortest round-trip decimal. */
const num = (v: number) => String(v);

export function contrastOverlayRuns(r: Recipe): boolean {
  return r.clarity > 0 || r.sharpen > 0;
}

export function contrastOverlayStrength(r: Recipe): number {
  return 0.006 * r.clarity + 0.008 * r.sharpen;
}

export function contrastOverlayOpacity(r: Recipe): number {
  return Math.min(0.7, contrastOverlayStrength(r));
}

export function contrastOverlayFilter(r: Recipe): string {
  return "contrast(" + num(100 + 0.25 * r.clarity) + "%)";
}

export function blurOverlayRuns(r: Recipe): boolean {
  return r.clarity < 0;
}

export function blurOverlayOpacity(r: Recipe): number {
  return Math.min(0.7, 0.006 * -r.clarity);
}

export function blurOverlayDeviation(r: Recipe, width: number, height: number): number {
  return Math.max(0.5, (-r.clarity * Math.max(width, height)) / 60000);
}

export function blurOverlayFilter(r: Recipe, width: number, height: number): string {
  return "blur(" + num(blurOverlayDeviation(r, width, height)) + "px)";
}

/**
 * Source-over of a copy of each pixel (colour `c` replaced by `filtered`,
 * alpha `as` already multiplied by the opacity) over the pixel itself,
 * everything in 0..1; writes the stored bytes at `i`.
 */
function compositeOver(
  data: Uint8ClampedArray,
  i: number,
  srcPremul: number,
  as: number,
  ad: number,
  channel: number,
): number {
  const outA = as + ad * (1 - as);
  if (outA <= 0) return 0;
  const dst = byteUnit[data[i + channel]] * ad;
  return clampByte(((srcPremul + dst * (1 - as)) / outA) * 255);
}

/**
 * The contrast overlay: the image through contrast() blended over itself at
 * the pass's opacity. At a strength of 0 or less (negative clarity outweighing
 * sharpen) there is nothing to blend, and the pass leaves the image as it is.
 */
export function contrastOverlay(data: Uint8ClampedArray, r: Recipe): void {
  const strength = contrastOverlayStrength(r);
  if (!(strength > 0)) return;
  const op = Math.min(0.7, strength);
  const amount = (100 + 0.25 * r.clarity) / 100;
  const curve = new Float64Array(256);
  for (let v = 0; v < 256; v++) {
    curve[v] = Math.max(0, Math.min(1, (byteUnit[v] - 0.5) * amount + 0.5));
  }
  // An opaque pixel's result depends on its byte alone: one table per call.
  const opaque = new Uint8ClampedArray(256);
  for (let v = 0; v < 256; v++) opaque[v] = (op * curve[v] + (1 - op) * byteUnit[v]) * 255;
  for (let i = 0; i < data.length; i += 4) {
    const A = data[i + 3];
    if (A === 255) {
      data[i] = opaque[data[i]];
      data[i + 1] = opaque[data[i + 1]];
      data[i + 2] = opaque[data[i + 2]];
      continue;
    }
    if (A === 0) continue;
    const ad = byteUnit[A];
    const as = ad * op;
    const r0 = compositeOver(data, i, curve[data[i]] * as, as, ad, 0);
    const g0 = compositeOver(data, i, curve[data[i + 1]] * as, as, ad, 1);
    const b0 = compositeOver(data, i, curve[data[i + 2]] * as, as, ad, 2);
    data[i] = r0;
    data[i + 1] = g0;
    data[i + 2] = b0;
    data[i + 3] = clampByte((as + ad * (1 - as)) * 255);
  }
}

// Premultiplied values are held as integers on a 0..65025 (255 x 255) scale,
// so every blur step is exact integer arithmetic plus one rounding.
const FULL = 65025;

/** Box sizes approximating a Gaussian of deviation s (three box blurs). */
export function boxSizes(s: number): number[] {
  const d = Math.floor((s * 3 * Math.sqrt(2 * Math.PI)) / 4 + 0.5);
  return d % 2 === 1 ? [d, d, d] : [d, d, d + 1];
}

/**
 * The window of box pass `pass` of size d: `lo` samples before the output
 * sample and `hi` after it. An even box leans left on the first pass and
 * right on the second, so the pair stays centred; an odd box is centred.
 */
export function boxWindow(d: number, pass: number): [number, number] {
  const lo = d % 2 === 1 ? (d - 1) / 2 : pass === 0 ? d / 2 : d / 2 - 1;
  return [lo, d - 1 - lo];
}

/**
 * How far the three box passes together spread a sample to either side. Lines
 * are padded by this much with transparent black, so that what an early pass
 * spreads beyond the edge still comes back in the later ones.
 */
export function boxReach(boxes: number[]): number {
  let reach = 0;
  for (let pass = 0; pass < 3; pass++) {
    const [lo, hi] = boxWindow(boxes[pass], pass);
    reach += Math.max(lo, hi);
  }
  return reach;
}

/** Normalised Gaussian weights for small deviations, index 0 at the centre. */
export function gaussianWeights(s: number): Float64Array {
  const radius = Math.max(1, Math.ceil(3 * s));
  const w = new Float64Array(radius + 1);
  let sum = 0;
  for (let k = 0; k <= radius; k++) {
    w[k] = Math.exp(-(k * k) / (2 * s * s));
    sum += k === 0 ? w[k] : 2 * w[k];
  }
  for (let k = 0; k <= radius; k++) w[k] /= sum;
  return w;
}

/** One box pass over n samples of src into dst (nothing beyond the ends). */
function boxPassLine(src: Float64Array, dst: Float64Array, n: number, d: number, lo: number, hi: number): void {
  let sum = 0;
  for (let j = 0; j <= Math.min(hi, n - 1); j++) sum += src[j];
  for (let x = 0; x < n; x++) {
    dst[x] = Math.round(sum / d);
    const add = x + hi + 1;
    const sub = x - lo;
    if (add < n) sum += src[add];
    if (sub >= 0) sum -= src[sub];
  }
}

/**
 * Blurs `n` samples of `line` into `out` with the Gaussian weights (values
 * beyond the ends count as 0, transparent black).
 */
function gaussLine(line: Float64Array, n: number, out: Float64Array, w: Float64Array): void {
  const radius = w.length - 1;
  for (let x = 0; x < n; x++) {
    let acc = w[0] * line[x];
    for (let k = 1; k <= radius; k++) {
      const a = x - k >= 0 ? line[x - k] : 0;
      const b = x + k < n ? line[x + k] : 0;
      acc += w[k] * (a + b);
    }
    out[x] = Math.round(acc);
  }
}

/**
 * Separable blur of one plane of width x height, in place. Rows are blurred
 * one padded line at a time; columns a whole row at a time over a plane padded
 * above and below, so both directions walk memory in order.
 */
function blurPlane(plane: Uint16Array, width: number, height: number, s: number): void {
  if (s < 2) {
    gaussPlane(plane, width, height, gaussianWeights(s));
    return;
  }
  const boxes = boxSizes(s);
  const reach = boxReach(boxes);
  const padded = width + 2 * reach;
  const a = new Float64Array(padded);
  const b = new Float64Array(padded);
  for (let y = 0; y < height; y++) {
    const row = y * width;
    a.fill(0);
    for (let x = 0; x < width; x++) a[reach + x] = plane[row + x];
    let src = a;
    let dst = b;
    for (let pass = 0; pass < 3; pass++) {
      const [lo, hi] = boxWindow(boxes[pass], pass);
      boxPassLine(src, dst, padded, boxes[pass], lo, hi);
      const t = src;
      src = dst;
      dst = t;
    }
    for (let x = 0; x < width; x++) plane[row + x] = src[reach + x];
  }
  const rows = height + 2 * reach;
  let src = new Uint16Array(rows * width);
  let dst = new Uint16Array(rows * width);
  src.set(plane, reach * width);
  const acc = new Float64Array(width);
  for (let pass = 0; pass < 3; pass++) {
    const d = boxes[pass];
    const [lo, hi] = boxWindow(d, pass);
    acc.fill(0);
    for (let j = 0; j <= Math.min(hi, rows - 1); j++) {
      const row = j * width;
      for (let x = 0; x < width; x++) acc[x] += src[row + x];
    }
    for (let y = 0; y < rows; y++) {
      const row = y * width;
      for (let x = 0; x < width; x++) dst[row + x] = Math.round(acc[x] / d);
      if (y + hi + 1 < rows) {
        const add = (y + hi + 1) * width;
        for (let x = 0; x < width; x++) acc[x] += src[add + x];
      }
      if (y - lo >= 0) {
        const sub = (y - lo) * width;
        for (let x = 0; x < width; x++) acc[x] -= src[sub + x];
      }
    }
    const t = src;
    src = dst;
    dst = t;
  }
  plane.set(src.subarray(reach * width, (reach + height) * width));
}

/** The small-deviation blur: one Gaussian pass across, one down. */
function gaussPlane(plane: Uint16Array, width: number, height: number, w: Float64Array): void {
  const line = new Float64Array(width);
  const out = new Float64Array(width);
  for (let y = 0; y < height; y++) {
    const row = y * width;
    for (let x = 0; x < width; x++) line[x] = plane[row + x];
    gaussLine(line, width, out, w);
    for (let x = 0; x < width; x++) plane[row + x] = out[x];
  }
  const radius = w.length - 1;
  const acc = new Float64Array(width);
  const result = new Uint16Array(width * height);
  for (let y = 0; y < height; y++) {
    const row = y * width;
    for (let x = 0; x < width; x++) acc[x] = w[0] * plane[row + x];
    for (let k = 1; k <= radius; k++) {
      const up = y - k >= 0 ? (y - k) * width : -1;
      const down = y + k < height ? (y + k) * width : -1;
      const wk = w[k];
      for (let x = 0; x < width; x++) {
        const a = up >= 0 ? plane[up + x] : 0;
        const b = down >= 0 ? plane[down + x] : 0;
        acc[x] += wk * (a + b);
      }
    }
    for (let x = 0; x < width; x++) result[row + x] = Math.round(acc[x]);
  }
  plane.set(result);
}

/**
 * The blur overlay: a Gaussian blur of the image (premultiplied, transparent
 * black beyond the edges) blended over it at the pass's opacity.
 */
export function blurOverlay(data: Uint8ClampedArray, width: number, height: number, r: Recipe): void {
  if (!blurOverlayRuns(r) || width === 0 || height === 0) return;
  const op = blurOverlayOpacity(r);
  const s = blurOverlayDeviation(r, width, height);
  const count = width * height;
  const alpha = new Uint16Array(count);
  for (let p = 0; p < count; p++) alpha[p] = data[p * 4 + 3] * 255;
  blurPlane(alpha, width, height, s);
  const plane = new Uint16Array(count);
  // Alpha is composited last: each colour needs the pixel's own alpha.
  for (let c = 0; c < 3; c++) {
    for (let p = 0; p < count; p++) plane[p] = data[p * 4 + c] * data[p * 4 + 3];
    blurPlane(plane, width, height, s);
    for (let p = 0; p < count; p++) {
      const i = p * 4;
      const ad = byteUnit[data[i + 3]];
      const as = (alpha[p] / FULL) * op;
      const outA = as + ad * (1 - as);
      if (outA <= 0) continue;
      const dst = byteUnit[data[i + c]] * ad;
      data[i + c] = clampByte((((plane[p] / FULL) * op + dst * (1 - as)) / outA) * 255);
    }
  }
  for (let p = 0; p < count; p++) {
    const i = p * 4;
    const ad = byteUnit[data[i + 3]];
    const as = (alpha[p] / FULL) * op;
    data[i + 3] = clampByte((as + ad * (1 - as)) * 255);
  }
}

/** The whole pixel-domain develop: per-pixel stage, then the overlay passes. */
export function developBuffer(data: Uint8ClampedArray, width: number, height: number, r: Recipe): void {
  developPixels(data, width, height, r);
  if (contrastOverlayRuns(r)) contrastOverlay(data, r);
  if (blurOverlayRuns(r)) blurOverlay(data, width, height, r);
}

// ---------------------------------------------------------------------------
// Engines and the canvas driver

/** A replacement for the JavaScript pipeline with identical bytes. */
export interface DevelopEngine {
  /**
   * Develops the W x H picture already drawn on `ctx` and writes it back;
   * false when it cannot run now (the JavaScript pipeline then does it).
   */
  render(ctx: CanvasRenderingContext2D, width: number, height: number, recipe: Recipe): boolean;
}

let engine: DevelopEngine | null = null;

export function setDevelopEngine(next: DevelopEngine | null): void {
  engine = next;
}

export function renderDevelop(
  source: HTMLCanvasElement | OffscreenCanvas,
  target: HTMLCanvasElement,
  recipe: Recipe,
  original = false,
): void {
  const W = source.width;
  const H = source.height;
  if (W === 0 || H === 0) return;
  target.width = W;
  target.height = H;
  const ctx = target.getContext("2d", { willReadFrequently: true });
  if (!ctx) return;
  ctx.drawImage(source, 0, 0);
  if (original) return;
  if (engine && engine.render(ctx, W, H, recipe)) return;
  const image = ctx.getImageData(0, 0, W, H);
  developBuffer(image.data, W, H, recipe);
  ctx.putImageData(image, 0, 0);
}
