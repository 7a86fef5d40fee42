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

/**
 * Where a buffer lies in the picture it is part of: its top-left corner and
 * the whole picture's size. The vignette, the grain and the blur's reach are
 * those of the whole picture, so a part renders as the same part of the whole.
 */
export interface Frame {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const wholeFrame = (width: number, height: number): Frame => ({ x: 0, y: 0, width, height });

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
  frame: Frame = wholeFrame(width, height),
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
  // The vignette and the grain follow the pixel's place in the whole picture.
  const fw = frame.width;
  const fh = frame.height;
  const qx = new Float64Array(width);
  for (let x = 0; x < width; x++) {
    const d = (frame.x + x - fw / 2) / (0.72 * fw);
    qx[x] = d * d;
  }
  let i = 0;
  for (let y = 0; y < height; y++) {
    const dy = (frame.y + y - fh / 2) / (0.72 * fh);
    const qy = dy * dy;
    let hash = (Math.imul(frame.y + y, 668265263) + Math.imul(frame.x, 374761393)) | 0;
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

// The blur overlay works in integers on premultiplied bytes, like the canvas
// it stands in for: every pass ends on a byte with a defined rounding, so the
// WebAssembly kernel can run the same arithmetic in 16-bit lanes and give the
// same bytes. Sums are exact, so the order in which samples are added never
// matters; only the roundings below define the result.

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

/** How far the three box passes together spread a sample to either side. */
export function boxReach(boxes: number[]): number {
  let reach = 0;
  for (let pass = 0; pass < 3; pass++) {
    const [lo, hi] = boxWindow(boxes[pass], pass);
    reach += Math.max(lo, hi);
  }
  return reach;
}

/**
 * A box's mean is its window sum times boxScale(d), shifted right by
 * boxShift(d), half a step added first. Up to a box of 128 the shift is 15,
 * which the WebAssembly kernel's 16-bit lanes compute in one instruction
 * (a window of 128 bytes still fits them); wider boxes take 22 bits. Either
 * way a flat area keeps its value exactly.
 */
export function boxShift(d: number): number {
  return d <= 128 ? 15 : 22;
}

/** round(2^boxShift(d) / d), halves up. */
export function boxScale(d: number): number {
  return Math.floor((2 ** (boxShift(d) + 1) + d) / (2 * d));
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

/** Fixed-point shift of the Gaussian weights. */
export const gaussianShift = 15;

/**
 * The Gaussian weights in units of 2^-15, index 0 at the centre. The centre
 * takes what rounding left over, so the weights add up to exactly 2^15 and a
 * flat area keeps its value; each weight fits a signed 16-bit lane, which
 * lets the WebAssembly kernel weigh two taps in one instruction.
 */
export function gaussianIntWeights(s: number): Int32Array {
  const w = gaussianWeights(s);
  const q = new Int32Array(w.length);
  let sides = 0;
  for (let k = 1; k < w.length; k++) {
    q[k] = Math.round(w[k] * 2 ** gaussianShift);
    sides += 2 * q[k];
  }
  q[0] = 2 ** gaussianShift - sides;
  return q;
}

/** How the blur of deviation s is made: three boxes from 2 px up, else the Gaussian weights. */
export type BlurShape = { boxes: number[]; weights: null } | { boxes: null; weights: Int32Array };

export function blurShape(s: number): BlurShape {
  return s >= 2 ? { boxes: boxSizes(s), weights: null } : { boxes: null, weights: gaussianIntWeights(s) };
}

/** How far the shape spreads a sample to either side. */
function shapeReach(shape: BlurShape): number {
  return shape.boxes ? boxReach(shape.boxes) : shape.weights.length - 1;
}

/** c x a / 255 rounded to the nearest byte (the product is never halfway). */
export function div255(v: number): number {
  const t = v + 128;
  return (t + (t >> 8)) >> 8;
}

/**
 * One box pass over `line[from, to)` into `out`, the window sum sliding by
 * one sample per step. The caller's line has zeros far enough beyond both
 * ends for every window it reads.
 */
function boxPass(line: Int32Array, out: Int32Array, from: number, to: number, d: number, lo: number, hi: number): void {
  const scale = boxScale(d);
  const shift = boxShift(d);
  const half = 1 << (shift - 1);
  let sum = 0;
  for (let j = from - lo; j <= from + hi; j++) sum += line[j];
  for (let x = from; x < to; x++) {
    out[x] = (sum * scale + half) >> shift;
    sum += line[x + hi + 1] - line[x - lo];
  }
}

/** The Gaussian of `line[from, to)` into `out`, zeros beyond the ends as for boxPass. */
function gaussPass(line: Int32Array, out: Int32Array, from: number, to: number, w: Int32Array): void {
  const radius = w.length - 1;
  const half = 1 << (gaussianShift - 1);
  for (let x = from; x < to; x++) {
    let acc = w[0] * line[x];
    for (let k = 1; k <= radius; k++) acc += w[k] * (line[x - k] + line[x + k]);
    out[x] = (acc + half) >> gaussianShift;
  }
}

/** Zero samples either side of a line, enough for every window the passes read. */
function linePad(shape: BlurShape): number {
  return shapeReach(shape) + (shape.boxes ? Math.max(...shape.boxes) : 0) + 1;
}

/**
 * Blurs the n samples at a[pad, pad + n), with zeros around them in both
 * buffers, and returns the buffer (a or b) that holds the result there.
 */
function blurPadded(a: Int32Array, b: Int32Array, pad: number, n: number, shape: BlurShape): Int32Array {
  if (!shape.boxes) {
    gaussPass(a, b, pad, pad + n, shape.weights);
    return b;
  }
  // Each pass over the whole stretch a sample can reach, so what an early
  // pass spreads beyond an end still comes back in the later ones.
  const reach = shapeReach(shape);
  for (let pass = 0; pass < 3; pass++) {
    const [lo, hi] = boxWindow(shape.boxes[pass], pass);
    boxPass(a, b, pad - reach, pad + n + reach, shape.boxes[pass], lo, hi);
    [a, b] = [b, a];
  }
  return a;
}

/**
 * The blur along one line of n samples, zeros beyond its ends: the
 * definition every faster form below and in the WebAssembly kernel agrees
 * with. Vertical passes are this same line blur down each column.
 */
export function blurLine(samples: ArrayLike<number>, shape: BlurShape): Int32Array {
  const n = samples.length;
  const pad = linePad(shape);
  const a = new Int32Array(n + 2 * pad);
  for (let x = 0; x < n; x++) a[pad + x] = samples[x];
  return blurPadded(a, new Int32Array(n + 2 * pad), pad, n, shape).slice(pad, pad + n);
}

/** Blurs the rows of a width x height plane of bytes, in place: blurLine on each. */
function blurRows(plane: Uint8Array, width: number, height: number, shape: BlurShape): void {
  const pad = linePad(shape);
  const reach = shapeReach(shape);
  const a = new Int32Array(width + 2 * pad);
  const b = new Int32Array(width + 2 * pad);
  for (let y = 0; y < height; y++) {
    const row = y * width;
    // The passes leave values beside the line; the next row needs zeros there.
    a.fill(0, pad - reach, pad);
    a.fill(0, pad + width, pad + width + reach);
    for (let x = 0; x < width; x++) a[pad + x] = plane[row + x];
    const out = blurPadded(a, b, pad, width, shape);
    for (let x = 0; x < width; x++) plane[row + x] = out[pad + x];
  }
}

/**
 * Blurs the columns of a plane, in place: blurLine down every column, done a
 * whole row at a time (one running sum per column) so memory is walked in
 * order. The plane is copied between `pad` rows of zeros above and below.
 */
function blurColumns(plane: Uint8Array, width: number, height: number, shape: BlurShape): void {
  const reach = shapeReach(shape);
  const pad = linePad(shape);
  const rows = height + 2 * pad;
  let a = new Uint8Array(rows * width);
  let b = new Uint8Array(rows * width);
  a.set(plane, pad * width);
  const acc = new Int32Array(width);
  if (shape.boxes) {
    for (let pass = 0; pass < 3; pass++) {
      const d = shape.boxes[pass];
      const [lo, hi] = boxWindow(d, pass);
      const scale = boxScale(d);
      const shift = boxShift(d);
      const half = 1 << (shift - 1);
      const from = pad - reach;
      acc.fill(0);
      for (let j = from - lo; j <= from + hi; j++) {
        for (let x = 0, i = j * width; x < width; x++, i++) acc[x] += a[i];
      }
      for (let y = from; y < pad + height + reach; y++) {
        const out = y * width;
        const add = (y + hi + 1) * width;
        const sub = (y - lo) * width;
        for (let x = 0; x < width; x++) {
          b[out + x] = (acc[x] * scale + half) >> shift;
          acc[x] += a[add + x] - a[sub + x];
        }
      }
      [a, b] = [b, a];
    }
    plane.set(a.subarray(pad * width, (pad + height) * width));
    return;
  }
  const w = shape.weights;
  const half = 1 << (gaussianShift - 1);
  for (let y = pad; y < pad + height; y++) {
    for (let x = 0, i = y * width; x < width; x++, i++) acc[x] = w[0] * a[i];
    for (let k = 1; k < w.length; k++) {
      const wk = w[k];
      const up = (y - k) * width;
      const down = (y + k) * width;
      for (let x = 0; x < width; x++) acc[x] += wk * (a[up + x] + a[down + x]);
    }
    for (let x = 0, i = (y - pad) * width; x < width; x++, i++) plane[i] = (acc[x] + half) >> gaussianShift;
  }
}

function isOpaque(data: Uint8ClampedArray): boolean {
  for (let i = 3; i < data.length; i += 4) if (data[i] !== 255) return false;
  return true;
}

/**
 * The blurred alpha of an opaque picture depends on the position alone: every
 * row blurs to the same profile, and each column is then a constant column
 * blurred. So it is one line blur across and one per distinct value down,
 * instead of a whole plane, with the very same bytes.
 */
function opaqueAlpha(width: number, height: number, shape: BlurShape): Uint8Array {
  const across = blurLine(new Uint8Array(width).fill(255), shape);
  const down = new Map<number, Int32Array>();
  const alpha = new Uint8Array(width * height);
  for (let x = 0; x < width; x++) {
    let column = down.get(across[x]);
    if (!column) {
      column = blurLine(new Uint8Array(height).fill(across[x]), shape);
      down.set(across[x], column);
    }
    for (let y = 0, i = x; y < height; y++, i += width) alpha[i] = column[y];
  }
  return alpha;
}

/**
 * The blur overlay: a Gaussian blur of the image (premultiplied bytes,
 * transparent black beyond the edges) blended over it with source-over at the
 * pass's opacity.
 *
 * An opaque pixel stays opaque, and its colour c becomes
 *   c + floor(op15 x (blurred - round(c x blurredAlpha / 255)) / 2^15)
 * with op15 the opacity in units of 2^-15 (rounded, halves up); a translucent
 * pixel is composited and unpremultiplied in doubles, its colour rounded down.
 * The blend rounds down as the 8-bit compositor of a canvas does: rounding to
 * the nearest instead leaves the picture half a level brighter than a canvas
 * draws it, on average, and that half level is a third of the tolerance.
 */
export function blurOverlay(data: Uint8ClampedArray, width: number, height: number, r: Recipe, frame: Frame = wholeFrame(width, height)): void {
  if (!blurOverlayRuns(r) || width === 0 || height === 0) return;
  const op = blurOverlayOpacity(r);
  const op15 = Math.round(op * 32768);
  const shape = blurShape(blurOverlayDeviation(r, frame.width, frame.height));
  const count = width * height;
  const opaque = isOpaque(data);
  const planes: Uint8Array[] = [];
  // An opaque picture's premultiplied colour is its colour, and its blurred
  // alpha needs no plane of its own.
  for (let c = 0; c < (opaque ? 3 : 4); c++) {
    const plane = new Uint8Array(count);
    if (opaque || c === 3) for (let p = 0; p < count; p++) plane[p] = data[p * 4 + c];
    else for (let p = 0; p < count; p++) plane[p] = div255(data[p * 4 + c] * data[p * 4 + 3]);
    blurRows(plane, width, height, shape);
    blurColumns(plane, width, height, shape);
    planes.push(plane);
  }
  const alpha = opaque ? opaqueAlpha(width, height, shape) : planes[3];
  const [red, green, blue] = planes;
  for (let p = 0, i = 0; p < count; p++, i += 4) {
    const a = data[i + 3];
    const ba = alpha[p];
    if (a === 255) {
      const r0 = data[i];
      const g0 = data[i + 1];
      const b0 = data[i + 2];
      data[i] = r0 + ((op15 * (red[p] - div255(r0 * ba))) >> 15);
      data[i + 1] = g0 + ((op15 * (green[p] - div255(g0 * ba))) >> 15);
      data[i + 2] = b0 + ((op15 * (blue[p] - div255(b0 * ba))) >> 15);
      continue;
    }
    const ad = byteUnit[a];
    const as = byteUnit[ba] * op;
    const outA = as + ad * (1 - as);
    if (outA <= 0) continue;
    for (let c = 0; c < 3; c++) {
      data[i + c] = Math.floor(clampByte(((byteUnit[planes[c][p]] * op + byteUnit[data[i + c]] * ad * (1 - as)) / outA) * 255));
    }
    data[i + 3] = clampByte(outA * 255);
  }
}

/**
 * The whole pixel-domain develop: per-pixel stage, then the overlay passes.
 * With a frame the buffer is a part of a larger picture; its pixels within
 * `developReach` of an edge that the picture goes on beyond are left to the
 * caller to drop (the blur there lacks its neighbours).
 */
export function developBuffer(data: Uint8ClampedArray, width: number, height: number, r: Recipe, frame?: Frame): void {
  developPixels(data, width, height, r, frame);
  if (contrastOverlayRuns(r)) contrastOverlay(data, r);
  if (blurOverlayRuns(r)) blurOverlay(data, width, height, r, frame);
}

/** How far a pixel's neighbours reach into its developed value in a picture of this size: the blur's spread, else 0. */
export function developReach(r: Recipe, width: number, height: number): number {
  return blurOverlayRuns(r) ? shapeReach(blurShape(blurOverlayDeviation(r, width, height))) : 0;
}

// ---------------------------------------------------------------------------
// Engines and the canvas driver

/** The 2D context of a page's canvas or of an OffscreenCanvas (the export renders in a worker). */
export type Context2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

/** A replacement for the JavaScript pipeline with identical bytes. */
export interface DevelopEngine {
  /**
   * Develops the W x H picture already drawn on `ctx` and writes it back;
   * false when it cannot run now (the JavaScript pipeline then does it).
   */
  render(ctx: Context2D, width: number, height: number, recipe: Recipe): boolean;
  /** Develops the picture `source` (left as it is) and puts the result on `ctx`; false when it cannot run now. */
  renderFrom(ctx: Context2D, source: ImageData, recipe: Recipe): boolean;
  /** developBuffer on `data`, in place; false (and nothing done) when it cannot run now. */
  developBuffer(data: Uint8ClampedArray, width: number, height: number, recipe: Recipe, frame?: Frame): boolean;
}

let engine: DevelopEngine | null = null;

export function setDevelopEngine(next: DevelopEngine | null): void {
  engine = next;
}

/**
 * Develops `source` into `target`, which takes its size. A source given as
 * its pixels is read as it is, and left so: the preview keeps its reduced
 * copy's pixels and develops each slider step straight from them, without
 * drawing the copy and reading it back every time.
 */
export function renderDevelop(
  source: HTMLCanvasElement | OffscreenCanvas | ImageBitmap | ImageData,
  target: HTMLCanvasElement | OffscreenCanvas,
  recipe: Recipe,
  original = false,
): void {
  const W = source.width;
  const H = source.height;
  if (W === 0 || H === 0) return;
  // A canvas keeps its pixel store while its size stays; setting it anew would make another.
  if (target.width !== W) target.width = W;
  if (target.height !== H) target.height = H;
  const ctx = target.getContext("2d", { willReadFrequently: true }) as Context2D | null;
  if (!ctx) return;
  if (isPixels(source)) {
    if (original) return ctx.putImageData(source, 0, 0);
    if (engine && engine.renderFrom(ctx, source, recipe)) return;
    const image = new ImageData(source.data.slice(), W, H);
    developBuffer(image.data, W, H, recipe);
    ctx.putImageData(image, 0, 0);
    return;
  }
  // The picture is drawn over whatever the target showed: clear it first.
  ctx.clearRect(0, 0, W, H);
  ctx.drawImage(source, 0, 0);
  if (original) return;
  if (engine && engine.render(ctx, W, H, recipe)) return;
  const image = ctx.getImageData(0, 0, W, H);
  developBuffer(image.data, W, H, recipe);
  ctx.putImageData(image, 0, 0);
}

function isPixels(source: object): source is ImageData {
  return "data" in source;
}

/** A rectangle of a picture, in its pixels. */
export interface Area {
  x: number;
  y: number;
  width: number;
  height: number;
}

/**
 * The part of a W x H picture that developing `area` of it reads: the area
 * and, where the picture goes on, the blur's reach around it.
 */
export function areaSource(area: Area, W: number, H: number, recipe: Recipe, original = false): Area {
  const reach = original ? 0 : developReach(recipe, W, H);
  const x0 = Math.max(0, area.x - reach);
  const y0 = Math.max(0, area.y - reach);
  return { x: x0, y: y0, width: Math.min(W, area.x + area.width + reach) - x0, height: Math.min(H, area.y + area.height + reach) - y0 };
}

/**
 * The pixels of `rect` of `source`. Taken through a bitmap of that rectangle
 * alone where the page can make one: WebKitGTK draws from a part of a large
 * canvas only after converting all of it (over half a second for 30
 * megapixels, every time), but crops a bitmap in milliseconds.
 */
async function readRect(
  source: HTMLCanvasElement | OffscreenCanvas | ImageBitmap,
  rect: Area,
  createCanvas: () => HTMLCanvasElement | OffscreenCanvas,
): Promise<ImageData | null> {
  const canvas = createCanvas();
  canvas.width = rect.width;
  canvas.height = rect.height;
  const ctx = canvas.getContext("2d", { willReadFrequently: true }) as Context2D | null;
  if (!ctx) return null;
  let part: ImageBitmap | null = null;
  if (typeof createImageBitmap === "function") {
    part = await createImageBitmap(source, rect.x, rect.y, rect.width, rect.height).catch(() => null);
  }
  if (part) {
    ctx.drawImage(part, 0, 0);
    part.close();
  } else {
    ctx.drawImage(source, rect.x, rect.y, rect.width, rect.height, 0, 0, rect.width, rect.height);
  }
  const pixels = ctx.getImageData(0, 0, rect.width, rect.height);
  canvas.width = canvas.height = 0;
  return pixels;
}

/**
 * Develops only `area` of `source` into `target` (which takes the area's
 * size): the very bytes that part has in renderDevelop's render of the whole
 * source, at the cost of the area (and the blur's reach around it). A zoomed-in
 * view needs no more than what it shows. Once the pixels are read, nothing is
 * developed or drawn unless `wanted` still says so; settles whether the
 * target was drawn.
 */
export async function renderDevelopArea(
  source: HTMLCanvasElement | OffscreenCanvas | ImageBitmap,
  target: HTMLCanvasElement | OffscreenCanvas,
  recipe: Recipe,
  original: boolean,
  area: Area,
  wanted: () => boolean = () => true,
  createCanvas: () => HTMLCanvasElement | OffscreenCanvas = () => document.createElement("canvas"),
): Promise<boolean> {
  const W = source.width;
  const H = source.height;
  if (area.width <= 0 || area.height <= 0 || W === 0 || H === 0) return false;
  const from = areaSource(area, W, H, recipe, original);
  const image = await readRect(source, from, createCanvas);
  if (!image || !wanted()) return false;
  if (!original) {
    const frame = { x: from.x, y: from.y, width: W, height: H };
    if (!engine?.developBuffer(image.data, image.width, image.height, recipe, frame)) {
      developBuffer(image.data, image.width, image.height, recipe, frame);
    }
  }
  if (target.width !== area.width) target.width = area.width;
  if (target.height !== area.height) target.height = area.height;
  const ctx = target.getContext("2d", { willReadFrequently: true }) as Context2D | null;
  if (!ctx) return false;
  ctx.putImageData(image, from.x - area.x, from.y - area.y, area.x - from.x, area.y - from.y, area.width, area.height);
  return true;
}
