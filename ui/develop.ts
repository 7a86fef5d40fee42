// The develop renderer: copies a source canvas onto a target and develops it
// with a recipe. Two stages run on one pixel buffer read from the target: the
// per-pixel tone and colour pipeline (developPixels), then the two overlay
// passes (overlayPasses), which reproduce in plain arithmetic what a 2D canvas
// would draw with a contrast() or blur() filter at reduced opacity. The
// passes are not left to the canvas because WebKitGTK's canvas filter cannot
// be relied upon: it is off unless a host feature is enabled, it is ignored on
// detached canvases such as the export's, and with a filter set the global
// alpha is applied twice.
//
// The kernel must give the bytes of the formulas exactly (double precision,
// clamp and round half to even on store, which is what a Uint8ClampedArray
// store does), so every expression keeps the formulas' order of operations.
import type { Recipe } from "./types.ts";

/** The byte store's clamp, before its rounding. */
export function clampByte(v: number): number {
  return Math.max(0, Math.min(255, v));
}

/**
 * A fixed hash of the pixel position in -0.5..0.5, so grain is the same on
 * every render of the same image.
 */
export function grainNoise(x: number, y: number): number {
  // Math.imul keeps the low 32 bits of each product, so the sum wraps exactly.
  const a = (Math.imul(x, 374761393) + Math.imul(y, 668265263)) | 0;
  const h = a ^ (a >> 13);
  // A double product, rounded as doubles round; ToInt32 then takes the low
  // 32 bits of the (whole) rounded value exactly.
  const e = (h * 1274126177) | 0;
  return ((e ^ (e >> 16)) >>> 0) / 4294967295 - 0.5;
}

/** byte / 255 for every byte, the same doubles as dividing in the loop. */
const unitOfByte = (() => {
  const t = new Float64Array(256);
  for (let i = 0; i < 256; i++) t[i] = i / 255;
  return t;
})();

/**
 * The tone curve of one channel after the exposure gain, for every byte
 * value. The curve reads nothing but the channel's own byte, so one table of
 * the same doubles replaces the per-pixel computation.
 */
export function toneTable(recipe: Recipe): Float64Array {
  const gain = Math.pow(2, recipe.exposure / 65);
  const kc = 1 + recipe.contrast / 100;
  const shadows = recipe.shadows / 190;
  const highlights = recipe.highlights / 190;
  const whites = recipe.whites / 160;
  const blacks = recipe.blacks / 170;
  const dehaze = 1 + recipe.dehaze / 190;
  const f = recipe.fade / 100;
  const table = new Float64Array(256);
  for (let i = 0; i < 256; i++) {
    const c = (i / 255) * gain;
    let t = (c - 0.5) * kc + 0.5;
    const ws = Math.max(0, 1 - 2 * t);
    const wh = Math.max(0, 2 * t - 1);
    t = t + (shadows * ws - highlights * wh);
    const lo = Math.max(t, 0);
    const hi = Math.max(1 - t, 0);
    t = t + (whites * (lo * lo * lo) + blacks * (hi * hi * hi));
    t = (t - 0.5) * dehaze + 0.5;
    table[i] = 0.16 * f + (1 - 0.23 * f) * t;
  }
  return table;
}

/** ((i - n/2) / (0.72 n))^2 for i from 0 to n - 1: one coordinate's share of the vignette distance. */
function vignetteTerms(n: number): Float64Array {
  const terms = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const d = (i - n / 2) / (0.72 * n);
    terms[i] = d * d;
  }
  return terms;
}

/**
 * The per-pixel stage, in place on an RGBA buffer of width x height pixels:
 * exposure, tone curve, split toning, white balance, saturation and
 * vibrance, vignette and grain. Alpha bytes are left as they are.
 */
export function developPixels(data: Uint8ClampedArray, width: number, height: number, recipe: Recipe): void {
  if (width <= 0 || height <= 0) return;
  const tone = toneTable(recipe);
  const unit = unitOfByte;
  const warmth = recipe.warmth / 550;
  // The red shift's first sum, (warmth/550 + tint/1050), is the same for every pixel.
  const redShift = warmth + recipe.tint / 1050;
  const tintGreen = recipe.tint / 720;
  const cyan = recipe.cyanShadows / 250;
  const golden = recipe.goldenHighlights / 270;
  const ks = 1 + recipe.saturation / 100;
  const kv = recipe.vibrance / 100;
  const vignette = recipe.vignette / 200;
  const grain = recipe.grain / 160;
  // With vignette 0 the multiplier is exactly 1, and with grain 0 the added
  // noise is a zero: skipping them changes no byte.
  const useVignette = recipe.vignette !== 0;
  const useGrain = recipe.grain !== 0;
  const qx = useVignette ? vignetteTerms(width) : null;
  const qy = useVignette ? vignetteTerms(height) : null;

  let i = 0;
  for (let y = 0; y < height; y++) {
    const qRow = qy ? qy[y] : 0;
    const yHash = Math.imul(y, 668265263);
    for (let x = 0; x < width; x++, i += 4) {
      const R = data[i];
      const G = data[i + 1];
      const B = data[i + 2];
      const m = (unit[R] + unit[G] + unit[B]) / 3;
      let r = tone[R];
      let g = tone[G];
      let b = tone[B];

      let ds = 1 - 1.65 * m;
      if (ds < 0) ds = 0;
      let dh = 1.45 * (m - 0.35);
      if (dh < 0) dh = 0;
      const cs = cyan * ds;
      const gh = golden * dh;
      r = r + (redShift - 0.65 * cs + gh);
      g = g + (0.28 * gh + 0.18 * cs - tintGreen);
      b = b - (warmth + 0.6 * gh - cs);

      const L = 0.2126 * r + 0.7152 * g + 0.0722 * b;
      const rg = r - g;
      const gb = g - b;
      const br = b - r;
      let spread = (rg < 0 ? -rg : rg) + (gb < 0 ? -gb : gb) + (br < 0 ? -br : br);
      if (spread > 1) spread = 1;
      const k = ks * (1 + kv * (1 - spread));
      r = L + (r - L) * k;
      g = L + (g - L) * k;
      b = L + (b - L) * k;

      if (qx) {
        let q = qx[x] + qRow;
        if (q > 1) q = 1;
        const v = 1 - vignette * q;
        r = r * v;
        g = g * v;
        b = b * v;
      }
      if (useGrain) {
        const a = (Math.imul(x, 374761393) + yHash) | 0;
        const h = a ^ (a >> 13);
        const e = (h * 1274126177) | 0;
        const n = grain * (((e ^ (e >> 16)) >>> 0) / 4294967295 - 0.5);
        r = r + n;
        g = g + n;
        b = b + n;
      }
      data[i] = r * 255;
      data[i + 1] = g * 255;
      data[i + 2] = b * 255;
    }
  }
}

/** What a canvas-drawn overlay pass would be given: its opacity and filter text. */
export interface ContrastOverlay {
  opacity: number;
  /** contrast() amount as a fraction: (100 + 0.25 clarity) / 100. */
  amount: number;
  filter: string;
}

export interface BlurOverlay {
  opacity: number;
  /** Standard deviation of the Gaussian in target pixels. */
  sigma: number;
  filter: string;
}

export interface OverlayPlan {
  contrast: ContrastOverlay | null;
  blur: BlurOverlay | null;
}

/** The contrast overlay's filter text for a clarity value ("contrast(106.5%)" for 26). */
export function contrastFilter(clarity: number): string {
  return "contrast(" + (100 + 0.25 * clarity) + "%)";
}

/** The blur overlay's standard deviation: it grows with the long side, so preview and export match. */
export function blurSigma(clarity: number, width: number, height: number): number {
  return Math.max(0.5, (-clarity * Math.max(width, height)) / 60000);
}

/** The blur overlay's filter text; String(number) is the shortest decimal that reads back as the same double. */
export function blurFilter(clarity: number, width: number, height: number): string {
  return "blur(" + blurSigma(clarity, width, height) + "px)";
}

/**
 * Which overlay passes a recipe asks for on a width x height image. The
 * contrast overlay runs for clarity > 0 or sharpen > 0, but only while its
 * opacity 0.006 clarity + 0.008 sharpen is above 0: with strong negative
 * clarity and a little sharpen that sum is 0 or less, and a canvas would then
 * draw nothing (at 0) or the overlay at full strength (a negative opacity is
 * ignored); nothing is the only reading that fits a pass whose opacity is
 * meant to stay at or under 0.7.
 */
export function overlayPlan(recipe: Recipe, width: number, height: number): OverlayPlan {
  const { clarity, sharpen } = recipe;
  let contrast: ContrastOverlay | null = null;
  if (clarity > 0 || sharpen > 0) {
    const s = 0.006 * clarity + 0.008 * sharpen;
    if (s > 0) {
      contrast = { opacity: Math.min(0.7, s), amount: (100 + 0.25 * clarity) / 100, filter: contrastFilter(clarity) };
    }
  }
  let blur: BlurOverlay | null = null;
  if (clarity < 0) {
    blur = {
      opacity: Math.min(0.7, 0.006 * -clarity),
      sigma: blurSigma(clarity, width, height),
      filter: blurFilter(clarity, width, height),
    };
  }
  return { contrast, blur };
}

/**
 * The contrast overlay on an RGBA buffer, in place: a copy of the image, each
 * channel through contrast() ((c - 0.5) amount + 0.5, clamped to 0..1),
 * composited source-over at the given opacity over the image itself. The copy
 * carries the pixel's own alpha, so a translucent pixel becomes more opaque
 * even where the filter changes no colour.
 */
export function contrastPass(
  data: Uint8ClampedArray,
  width: number,
  height: number,
  opacity: number,
  amount: number,
): void {
  const filtered = (c: number) => Math.min(1, Math.max(0, (c / 255 - 0.5) * amount + 0.5)) * 255;
  // Opaque pixels, nearly all of a photo, depend on their byte alone.
  const opaque = new Float64Array(256);
  for (let c = 0; c < 256; c++) opaque[c] = blendOver(filtered(c), opacity, c, 1, 1);
  const n = width * height * 4;
  for (let i = 0; i < n; i += 4) {
    const A = data[i + 3];
    if (A === 255) {
      data[i] = opaque[data[i]];
      data[i + 1] = opaque[data[i + 1]];
      data[i + 2] = opaque[data[i + 2]];
    } else if (A !== 0) {
      const a = A / 255;
      const as = a * opacity;
      const outA = as + a * (1 - as);
      data[i] = blendOver(filtered(data[i]), as, data[i], a, outA);
      data[i + 1] = blendOver(filtered(data[i + 1]), as, data[i + 1], a, outA);
      data[i + 2] = blendOver(filtered(data[i + 2]), as, data[i + 2], a, outA);
      data[i + 3] = outA * 255;
    }
  }
}

/**
 * Source-over of one colour channel, un-premultiplied for storage: source
 * colour s at effective alpha as over destination colour d at alpha ad, the
 * result's alpha being outA.
 */
function blendOver(s: number, as: number, d: number, ad: number, outA: number): number {
  return (s * as + d * ad * (1 - as)) / outA;
}

/**
 * One pass of a separable blur along a line of RGBA positions: either a box
 * over [p - left, p + right] or an explicit kernel of weights centred on p.
 */
type LinePass = { left: number; right: number; weights: Float64Array | null };

/**
 * The blur as a list of 1-D passes. From a standard deviation of 2 up, three
 * box blurs approximate the Gaussian (an even box size d takes two boxes
 * centred half a pixel to either side and one of size d + 1); below that the
 * boxes would be too coarse and a sampled Gaussian is used.
 */
export function blurPasses(sigma: number): LinePass[] {
  if (sigma >= 2) {
    const d = Math.floor((sigma * 3 * Math.sqrt(2 * Math.PI)) / 4 + 0.5);
    if (d % 2 === 1) {
      const r = (d - 1) / 2;
      const box = { left: r, right: r, weights: null };
      return [box, box, box];
    }
    const h = d / 2;
    return [
      { left: h, right: h - 1, weights: null },
      { left: h - 1, right: h, weights: null },
      { left: h, right: h, weights: null },
    ];
  }
  const radius = Math.ceil(3 * sigma);
  const weights = new Float64Array(2 * radius + 1);
  let sum = 0;
  for (let k = -radius; k <= radius; k++) {
    const w = Math.exp(-(k * k) / (2 * sigma * sigma));
    weights[k + radius] = w;
    sum += w;
  }
  for (let k = 0; k < weights.length; k++) weights[k] /= sum;
  return [{ left: radius, right: radius, weights }];
}

/**
 * One pass over `count` lines at once: line j's position p holds `lanes`
 * values at src[(p * count + j) * lanes ...], so a pass along rows (count =
 * width, one value per position and lane) and one along a single row (count
 * = 1) share the code. Positions outside 0..len-1 count as zero.
 */
function runPass(src: Float64Array | Float32Array, dst: Float64Array | Float32Array, len: number, stride: number, pass: LinePass, sums: Float64Array): void {
  const { left, right, weights } = pass;
  if (weights) {
    for (let p = 0; p < len; p++) {
      const out = p * stride;
      for (let j = 0; j < stride; j++) sums[j] = 0;
      const lo = Math.max(0, p - left);
      const hi = Math.min(len - 1, p + right);
      for (let q = lo; q <= hi; q++) {
        const w = weights[q - p + left];
        const at = q * stride;
        for (let j = 0; j < stride; j++) sums[j] += w * src[at + j];
      }
      for (let j = 0; j < stride; j++) dst[out + j] = sums[j];
    }
    return;
  }
  const scale = 1 / (left + right + 1);
  for (let j = 0; j < stride; j++) sums[j] = 0;
  for (let q = 0; q <= Math.min(right, len - 1); q++) {
    const at = q * stride;
    for (let j = 0; j < stride; j++) sums[j] += src[at + j];
  }
  for (let p = 0; p < len; p++) {
    const out = p * stride;
    for (let j = 0; j < stride; j++) dst[out + j] = sums[j] * scale;
    const enter = p + 1 + right;
    const leave = p - left;
    if (enter < len) {
      const at = enter * stride;
      for (let j = 0; j < stride; j++) sums[j] += src[at + j];
    }
    if (leave >= 0) {
      const at = leave * stride;
      for (let j = 0; j < stride; j++) sums[j] -= src[at + j];
    }
  }
}

/** Runs the passes from `a`, ping-ponging with `b`; returns the buffer holding the result. */
function runPasses<T extends Float64Array | Float32Array>(a: T, b: T, len: number, stride: number, passes: LinePass[], sums: Float64Array): T {
  let src = a;
  let dst = b;
  for (const pass of passes) {
    runPass(src, dst, len, stride, pass, sums);
    [src, dst] = [dst, src];
  }
  return src;
}

/** Rows of output developed per band of the blur; the band also holds the passes' reach above and below. */
const bandRows = 64;

/**
 * The blur overlay on an RGBA buffer, in place: a Gaussian blur of the image
 * (premultiplied, with transparent black outside the image, as a canvas
 * filter blurs) composited source-over at the given opacity over the image.
 *
 * The image is worked through in bands of rows so that no second full-size
 * buffer is needed: each band holds the rows blurred horizontally, with the
 * vertical passes' reach above and below; rows above the band have already
 * been overwritten, so their horizontal blur is carried over from the
 * previous band.
 */
export function blurPass(data: Uint8ClampedArray, width: number, height: number, opacity: number, sigma: number): void {
  if (width <= 0 || height <= 0) return;
  const passes = blurPasses(sigma);
  const reach = passes.reduce((n, p) => n + Math.max(p.left, p.right), 0);
  const lanes = 4;

  // Horizontal: one row, padded by the reach on both sides.
  const lineLen = width + 2 * reach;
  const lineA = new Float64Array(lineLen * lanes);
  const lineB = new Float64Array(lineLen * lanes);
  const lineSums = new Float64Array(lanes);

  // Vertical: a band of rows, each width x 4 values.
  const rowSize = width * lanes;
  const bandLen = bandRows + 2 * reach;
  const horizontal = new Float32Array(bandLen * rowSize);
  const bandA = new Float32Array(bandLen * rowSize);
  const bandB = new Float32Array(bandLen * rowSize);
  const bandSums = new Float64Array(rowSize);

  const blurRow = (y: number, into: number) => {
    const dst = into * rowSize;
    if (y < 0 || y >= height) {
      horizontal.fill(0, dst, dst + rowSize);
      return;
    }
    lineA.fill(0);
    const src = y * rowSize;
    for (let x = 0; x < width; x++) {
      const i = src + x * 4;
      const a = data[i + 3] / 255;
      const o = (x + reach) * 4;
      lineA[o] = data[i] * a;
      lineA[o + 1] = data[i + 1] * a;
      lineA[o + 2] = data[i + 2] * a;
      lineA[o + 3] = data[i + 3];
    }
    const out = runPasses(lineA, lineB, lineLen, lanes, passes, lineSums);
    for (let k = 0; k < rowSize; k++) horizontal[dst + k] = out[reach * lanes + k];
  };

  let filled = 0; // rows of `horizontal` already holding band rows from the previous band
  for (let y0 = 0; y0 < height; y0 += bandRows) {
    // Band row k is image row y0 - reach + k.
    for (let k = filled; k < bandLen; k++) blurRow(y0 - reach + k, k);
    bandA.set(horizontal);
    const result = runPasses(bandA, bandB, bandLen, rowSize, passes, bandSums);

    const rows = Math.min(bandRows, height - y0);
    for (let k = 0; k < rows; k++) {
      const from = (reach + k) * rowSize;
      const to = (y0 + k) * rowSize;
      for (let x = 0; x < rowSize; x += 4) {
        const i = to + x;
        const j = from + x;
        const blurredA = result[j + 3] / 255;
        const as = blurredA * opacity;
        const a = data[i + 3] / 255;
        const outA = as + a * (1 - as);
        if (outA <= 0) continue;
        const keep = a * (1 - as);
        data[i] = (result[j] * opacity + data[i] * keep) / outA;
        data[i + 1] = (result[j + 1] * opacity + data[i + 1] * keep) / outA;
        data[i + 2] = (result[j + 2] * opacity + data[i + 2] * keep) / outA;
        data[i + 3] = outA * 255;
      }
    }
    // The next band starts bandRows further down: its first 2 reach rows are this band's last.
    const keepRows = Math.max(0, bandLen - bandRows);
    horizontal.copyWithin(0, (bandLen - keepRows) * rowSize, bandLen * rowSize);
    filled = keepRows;
  }
}

/** Both overlay passes on the developed buffer; the blur works on the contrast overlay's result. */
export function overlayPasses(data: Uint8ClampedArray, width: number, height: number, recipe: Recipe): void {
  const plan = overlayPlan(recipe, width, height);
  if (plan.contrast) contrastPass(data, width, height, plan.contrast.opacity, plan.contrast.amount);
  if (plan.blur) blurPass(data, width, height, plan.blur.opacity, plan.blur.sigma);
}

/**
 * Draws the source onto the target at the source's size and develops it.
 * With `original` set the target shows the source untouched. A source with
 * no pixels leaves the target as it was.
 */
export function renderDevelop(
  source: HTMLCanvasElement | OffscreenCanvas,
  target: HTMLCanvasElement,
  recipe: Recipe,
  original = false,
): void {
  const w = source.width;
  const h = source.height;
  if (w === 0 || h === 0) return;
  // Setting the size clears the target and resets its drawing state.
  target.width = w;
  target.height = h;
  const ctx = target.getContext("2d", { willReadFrequently: true });
  if (!ctx) return;
  ctx.drawImage(source, 0, 0);
  if (original) return;
  const image = ctx.getImageData(0, 0, w, h);
  developPixels(image.data, w, h, recipe);
  overlayPasses(image.data, w, h, recipe);
  ctx.putImageData(image, 0, 0);
}
