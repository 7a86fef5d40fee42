// Reads the first page of a TIFF file into plain pixels, the way libtiff's own
// RGBA reader sees it: every photometric interpretation a photo can come in,
// 1 to 16 bits per sample, 32-bit integers, 16/24/32/64-bit floats, planes or
// interleaved samples, strips or tiles, both predictors, associated or
// unassociated alpha, and the Orientation tag. The codecs that decompress a
// strip or a tile are handed in, so this runs the same in the worker and in
// tests. What cannot be shown correctly is refused with a message that names
// it; a wrong picture is never returned.
//
// The page is read row by row and reduced as it goes into a picture of the
// size the caller asks for, so neither the page nor a whole strip of it is
// ever held: what is allocated is that picture and a few rows, and a codec
// gives no more than the strip or tile it belongs to can hold.

import { HeldRanges, tiffTypeSizes, type Piece, type RangedTiff } from "./tiffRanges.ts";

/** Decoded bytes, taken in order: `read` fills `out` from its start and gives how many it wrote; fewer means the data has ended. */
export interface ByteStream {
  read(out: Uint8Array): number;
  /** Gives back what the stream holds, once it is no longer read. */
  close?(): void;
}

export interface TiffCodecs {
  /** A zlib (Deflate) stream, decoded only as far as its output is taken. */
  inflate(data: Uint8Array): ByteStream;
  /** LZW data, decoded as it is read; without it the reader's own decoder does it. */
  lzw?(data: Uint8Array): ByteStream;
  /**
   * A baseline JPEG stream to its interleaved 8-bit components: "ycbcr" ones
   * converted to RGB, "rgb" and "other" (grey, CMYK) ones as they are.
   */
  jpeg(data: Uint8Array, kind: "ycbcr" | "rgb" | "other"): JpegPixels | Promise<JpegPixels>;
  /** CCITT Group 3 / 4 or modified Huffman data of one chunk to packed bits, 0 = white. */
  fax?(kind: 2 | 3 | 4, data: Uint8Array, width: number, rows: number, options: number): Uint8Array;
  /** A reducer that gives exactly the bytes of `Reducer` (see there); without it `Reducer` does the work. */
  reducer?(pw: number, ph: number, tw: number, th: number, channels: 3 | 4, depth: 8 | 16, orientation: number): PageReducer;
}

/** Takes a page's rows top to bottom and gives the picture they reduce to; see `Reducer`. */
export interface PageReducer {
  readonly width: number;
  readonly height: number;
  add(px: Float32Array): void;
  addPlain(px: Uint8Array | Uint16Array, factor: number, grey: boolean, differenced?: boolean, max?: number): void;
  finish(): Uint8Array | Uint16Array;
}

export interface JpegPixels {
  width: number;
  height: number;
  components: number;
  data: Uint8Array;
}

export interface TiffPicture {
  width: number;
  height: number;
  /** 3 (RGB) or 4 (RGB with unassociated alpha). */
  channels: 3 | 4;
  /** 8 or 16 bits per channel; `data` is a Uint8Array or a Uint16Array accordingly. */
  depth: 8 | 16;
  data: Uint8Array | Uint16Array;
  /** The embedded RGB colour profile, when there is one. */
  icc: Uint8Array | null;
}

export interface DecodeOptions {
  /**
   * The size of the picture to make from a page of this size (as it is shown,
   * after its Orientation); never larger. The page is area-averaged down to
   * it. Without it the picture has the page's own size.
   */
  fit?: (width: number, height: number) => { w: number; h: number };
  /** Told how many of the page's rows are in so far, each time a row of chunks is. */
  onRows?: (done: number, of: number) => void;
}

/** A refusal of this reader, whose message is meant for the user. */
export class TiffError extends Error {}

/** A TIFF that is whole but uses something this reader does not do. */
export class UnsupportedTiff extends TiffError {}

const unsupported = (what: string): never => {
  throw new UnsupportedTiff(`${what} TIFF files are not supported`);
};
const damaged = (): never => {
  throw new TiffError("The TIFF file is damaged or incomplete");
};

const compressionNames: Record<number, string> = {
  9: "JBIG-compressed",
  10: "JBIG-compressed",
  32809: "ThunderScan-compressed",
  32895: "IT8-compressed",
  32896: "IT8-compressed",
  32897: "IT8-compressed",
  32898: "IT8-compressed",
  32908: "Pixar-compressed",
  32909: "Pixar-compressed",
  32947: "DCS-compressed",
  34661: "JBIG-compressed",
  34676: "SGI LogLuv-compressed",
  34677: "SGI LogLuv-compressed",
  34712: "JPEG 2000-compressed",
  34887: "LERC-compressed",
  34925: "LZMA-compressed",
  50000: "Zstandard-compressed",
  50001: "WebP-compressed",
  52546: "JPEG XL-compressed",
};

interface Entry {
  type: number;
  count: number;
  at: number;
}

class Reader {
  readonly le: boolean;
  readonly size: number;
  constructor(private readonly held: HeldRanges) {
    this.size = held.size;
    const p = held.piece(0, 1);
    this.le = p?.bytes[0] === 0x49;
  }
  /** The piece holding the `n` bytes at `i`; a file read by ranges that lacks them is read whole. */
  private at(i: number, n: number): Piece {
    if (i + n > this.size) damaged();
    return this.held.piece(i, n) ?? readWhole();
  }
  u8(i: number) {
    const p = this.at(i, 1);
    return p.bytes[i - p.at];
  }
  u16(i: number) {
    const p = this.at(i, 2);
    return p.view.getUint16(i - p.at, this.le);
  }
  u32(i: number) {
    const p = this.at(i, 4);
    return p.view.getUint32(i - p.at, this.le);
  }
  f32(i: number) {
    const p = this.at(i, 4);
    return p.view.getFloat32(i - p.at, this.le);
  }
  f64(i: number) {
    const p = this.at(i, 8);
    return p.view.getFloat64(i - p.at, this.le);
  }
  sub(i: number, n: number) {
    const p = this.at(i, n);
    return p.bytes.subarray(i - p.at, i - p.at + n);
  }
}

/** The tags of the first page, each as numbers or as its bytes. */
class Page {
  private readonly entries = new Map<number, Entry>();
  constructor(private readonly r: Reader) {
    if (r.u16(2) === 43) unsupported("BigTIFF");
    const first = r.u32(4);
    if (first === 0) throw new TiffError("No TIFF pages");
    const n = r.u16(first);
    for (let k = 0; k < n; k++) {
      const e = first + 2 + k * 12;
      const type = r.u16(e + 2);
      const count = r.u32(e + 4);
      const size = (tiffTypeSizes[type] ?? 0) * count;
      const at = size <= 4 ? e + 8 : r.u32(e + 8);
      if (size > 0 && at + size > r.size) {
        // Only the tags the picture needs matter; a broken one elsewhere does not.
        continue;
      }
      this.entries.set(r.u16(e), { type, count, at });
    }
  }
  has(tag: number) {
    return this.entries.has(tag);
  }
  numbers(tag: number): number[] | undefined {
    const e = this.entries.get(tag);
    if (!e) return undefined;
    const { r } = this;
    const out: number[] = [];
    for (let k = 0; k < e.count; k++) {
      switch (e.type) {
        case 1:
        case 7:
          out.push(r.u8(e.at + k));
          break;
        case 6:
          out.push((r.u8(e.at + k) << 24) >> 24);
          break;
        case 3:
          out.push(r.u16(e.at + 2 * k));
          break;
        case 8:
          out.push((r.u16(e.at + 2 * k) << 16) >> 16);
          break;
        case 4:
        case 13:
          out.push(r.u32(e.at + 4 * k));
          break;
        case 9:
          out.push(r.u32(e.at + 4 * k) | 0);
          break;
        case 5:
          out.push(r.u32(e.at + 8 * k) / (r.u32(e.at + 8 * k + 4) || 1));
          break;
        case 10:
          out.push((r.u32(e.at + 8 * k) | 0) / (r.u32(e.at + 8 * k + 4) | 0 || 1));
          break;
        case 11:
          out.push(r.f32(e.at + 4 * k));
          break;
        case 12:
          out.push(r.f64(e.at + 8 * k));
          break;
        default:
          return undefined;
      }
    }
    return out;
  }
  one(tag: number, fallback: number): number {
    return this.numbers(tag)?.[0] ?? fallback;
  }
  bytes(tag: number): Uint8Array | undefined {
    const e = this.entries.get(tag);
    if (!e || (e.type !== 1 && e.type !== 7 && e.type !== 2)) return undefined;
    return this.r.sub(e.at, e.count);
  }
}

function reverseBits(src: Uint8Array): Uint8Array {
  const out = new Uint8Array(src.length);
  for (let i = 0; i < src.length; i++) {
    let v = src[i];
    v = ((v & 0xf0) >> 4) | ((v & 0x0f) << 4);
    v = ((v & 0xcc) >> 2) | ((v & 0x33) << 2);
    out[i] = ((v & 0xaa) >> 1) | ((v & 0x55) << 1);
  }
  return out;
}


/** Bytes held whole (an uncompressed chunk, or one a codec decoded at once). */
class HeldBytes implements ByteStream {
  private at = 0;
  constructor(private readonly b: Uint8Array) {}
  read(out: Uint8Array): number {
    const n = Math.min(out.length, this.b.length - this.at);
    out.set(this.b.subarray(this.at, this.at + n));
    this.at += n;
    return n;
  }
}

/** PackBits, decoded as it is read; a run may end in the next read. */
class PackBits implements ByteStream {
  private i = 0;
  private literal = 0;
  private repeat = 0;
  private value = 0;
  constructor(private readonly src: Uint8Array) {}
  read(out: Uint8Array): number {
    const src = this.src;
    let o = 0;
    while (o < out.length) {
      if (this.literal > 0) {
        const n = Math.min(this.literal, out.length - o, src.length - this.i);
        if (n <= 0) break;
        out.set(src.subarray(this.i, this.i + n), o);
        this.i += n;
        o += n;
        this.literal -= n;
        continue;
      }
      if (this.repeat > 0) {
        const n = Math.min(this.repeat, out.length - o);
        out.fill(this.value, o, o + n);
        o += n;
        this.repeat -= n;
        continue;
      }
      if (this.i >= src.length) break;
      const n = (src[this.i++] << 24) >> 24;
      if (n >= 0) this.literal = n + 1;
      else if (n !== -128 && this.i < src.length) {
        this.value = src[this.i++];
        this.repeat = 1 - n;
      }
    }
    return o;
  }
}

/**
 * TIFF's LZW: MSB-first codes of 9 to 12 bits, with the early width change.
 * Files from writers before TIFF 6.0 pack the codes LSB-first and widen them
 * one code later; libtiff tells them by their first two bytes, and so do we.
 * Decoded as it is read: a code's string that does not fit is kept for the
 * next read.
 */
class Lzw implements ByteStream {
  private readonly table = new LzwTable();
  /** The decoder's state between reads (see `LzwState`). */
  private readonly state = new Int32Array(LzwState.size);
  constructor(private readonly src: Uint8Array) {
    const compat = src.length >= 2 && src[0] === 0 && (src[1] & 1) === 1;
    const st = this.state;
    st[LzwState.next] = 258;
    st[LzwState.width] = 9;
    st[LzwState.previous] = -1;
    st[LzwState.compat] = compat ? 1 : 0;
  }
  read(out: Uint8Array): number {
    const st = this.state;
    let o = 0;
    const held = st[LzwState.carryEnd] - st[LzwState.carryAt];
    if (held > 0) {
      o = Math.min(out.length, held);
      out.set(this.table.carry.subarray(st[LzwState.carryAt], st[LzwState.carryAt] + o));
      st[LzwState.carryAt] += o;
    }
    if (st[LzwState.ended] || o === out.length) return o;
    const t = this.table;
    return lzwCodes(this.src, out, o, st, t.prefix, t.suffix, t.first, t.length, t.carry);
  }
}

/** A code's entry: the code before it, its last byte, its first byte and its length; and a code's string that did not fit. */
class LzwTable {
  readonly prefix = new Uint16Array(4096);
  readonly suffix = new Uint8Array(4096);
  readonly first = new Uint8Array(4096);
  readonly length = new Uint16Array(4096);
  readonly carry = new Uint8Array(4096);
  constructor() {
    for (let c = 0; c < 256; c++) {
      this.suffix[c] = c;
      this.first[c] = c;
      this.length[c] = 1;
    }
  }
}

/** Where each part of the LZW decoder's state lies in its array. */
const LzwState = {
  next: 0,
  width: 1,
  previous: 2,
  /** The next byte of the data to go into the bit buffer, the buffer and how many of its bits are unread. */
  at: 3,
  bits: 4,
  count: 5,
  carryAt: 6,
  carryEnd: 7,
  compat: 8,
  ended: 9,
  size: 10,
} as const;

/**
 * Decodes codes into `out` from `o` until it is full or the data ends, and
 * gives how far it got. A photo's data is mostly codes of one or two bytes,
 * so the cost is per code: the bits come from a 32-bit buffer refilled a
 * byte at a time, a byte's own code is written directly, and every other
 * string is written back to front from the table, with nothing allocated.
 * A plain function, not a method: engines compile its loop best that way.
 */
function lzwCodes(
  src: Uint8Array,
  out: Uint8Array,
  o: number,
  st: Int32Array,
  prefix: Uint16Array,
  suffix: Uint8Array,
  first: Uint8Array,
  length: Uint16Array,
  carry: Uint8Array,
): number {
  const size = src.length;
  const end = out.length;
  const compat = st[LzwState.compat] === 1;
  const early = compat ? 0 : 1;
  let next = st[LzwState.next];
  let width = st[LzwState.width];
  let previous = st[LzwState.previous];
  let at = st[LzwState.at];
  let bits = st[LzwState.bits];
  let count = st[LzwState.count];
  let ended = 0;
  let mask = (1 << width) - 1;
  while (o < end) {
    // A code takes at most two more bytes. Codes come first in the buffer's
    // low bits (LSB-first) or its high ones, where older bits fall off its top.
    let code: number;
    if (compat) {
      if (count < width && at < size) {
        bits |= src[at++] << count;
        count += 8;
        if (count < width && at < size) {
          bits |= src[at++] << count;
          count += 8;
        }
      }
      code = bits & mask;
      bits >>>= width;
    } else {
      if (count < width && at < size) {
        bits = (bits << 8) | src[at++];
        count += 8;
        if (count < width && at < size) {
          bits = (bits << 8) | src[at++];
          count += 8;
        }
      }
      code = (bits >>> (count - width)) & mask;
    }
    if (count < width || code === 257) {
      ended = 1;
      break;
    }
    count -= width;
    if (code === 256) {
      next = 258;
      width = 9;
      mask = 511;
      previous = -1;
      continue;
    }
    if (code < 256) {
      // A byte of its own: the commonest code by far in a photo's data.
      if (previous !== -1 && next < 4096) {
        prefix[next] = previous;
        suffix[next] = code;
        first[next] = first[previous];
        length[next] = length[previous] + 1;
        next++;
      }
      out[o++] = code;
    } else {
      if (previous === -1 || code > next || (code === next && next === 4096)) damaged();
      if (next < 4096) {
        prefix[next] = previous;
        // The new entry ends with the first byte of this code's string, which for the entry itself is its prefix's.
        suffix[next] = first[code < next ? code : previous];
        first[next] = first[previous];
        length[next] = length[previous] + 1;
        next++;
      }
      // The code's string, written back to front; what does not fit is kept for the next read.
      const n = length[code];
      let string = code;
      if (o + n <= end) {
        for (let k = o + n - 1; k >= o; k--) {
          out[k] = suffix[string];
          string = prefix[string];
        }
        o += n;
      } else {
        const fits = end - o;
        for (let k = n - 1; k >= 0; k--) {
          if (k < fits) out[o + k] = suffix[string];
          else carry[k - fits] = suffix[string];
          string = prefix[string];
        }
        o = end;
        st[LzwState.carryAt] = 0;
        st[LzwState.carryEnd] = n - fits;
      }
    }
    previous = code;
    if (next + early >= 1 << width && width < 12) {
      width++;
      mask = (1 << width) - 1;
    }
  }
  st[LzwState.next] = next;
  st[LzwState.width] = width;
  st[LzwState.previous] = previous;
  st[LzwState.at] = at;
  st[LzwState.bits] = bits;
  st[LzwState.count] = count;
  st[LzwState.ended] = ended;
  return o;
}

/** The reader's own LZW decoder as a stream, for engines without the WebAssembly one (and to test that against). */
export const lzwStream = (src: Uint8Array): ByteStream => new Lzw(src);

/** LZW data decoded to at most `expected` bytes; short data leaves zeros. */
export function lzwDecode(src: Uint8Array, expected: number): Uint8Array {
  const out = new Uint8Array(expected);
  new Lzw(src).read(out);
  return out;
}

/**
 * The most one byte of each codec's data can decode to, allowing for every
 * trick of its encoder: PackBits repeats a byte 128 times for 2 bytes, an LZW
 * code of at least 9 bits stands for at most 4,096 bytes, and Deflate gives
 * at most 1,032 bytes for one (zlib's own bound).
 */
const expansion: Record<number, number> = { 1: 1, 32773: 64, 5: Math.ceil((4096 * 8) / 9), 8: 1032, 32946: 1032 };

/**
 * Raised where a file read by ranges has to be read whole instead: its
 * chunks are not in the file's order, or its kind of data needs the file
 * at hand. Raised before anything is decoded.
 */
export class ReadWhole extends Error {}

const readWhole = (): never => {
  throw new ReadWhole("The TIFF file is read whole");
};

/**
 * Decodes the first page of a TIFF file, reduced to the size `options.fit`
 * gives: from the whole file's bytes, or from a file read by ranges.
 */
export async function decodeTiff(file: Uint8Array | RangedTiff, codecs: TiffCodecs, options: DecodeOptions = {}): Promise<TiffPicture> {
  const ranged = "head" in file ? file : null;
  const whole = ranged ? null : (file as Uint8Array);
  const held = ranged ? ranged.head : HeldRanges.whole(whole!);
  const size = held.size;
  if (size < 8) damaged();
  const r = new Reader(held);
  const p = new Page(r);
  const width = p.one(256, 0);
  const height = p.one(257, 0);
  if (width <= 0 || height <= 0) damaged();
  const compression = p.one(259, 1);
  const spp = p.one(277, 1);
  if (spp <= 0) damaged();
  const bpsList = p.numbers(258) ?? [1];
  const bps = bpsList[0];
  if (bpsList.some((b) => b !== bps)) unsupported("Mixed bit depth");
  const sampleFormat = p.one(339, 1);
  const planar = spp > 1 ? p.one(284, 1) : 1;
  const predictor = p.one(317, 1);
  const fillOrder = p.one(266, 1);
  let photometric = p.one(262, spp >= 3 ? 2 : 1);
  const extra = p.numbers(338) ?? [];
  const fax = compression === 2 || compression === 3 || compression === 4;

  if (compressionNames[compression]) unsupported(compressionNames[compression]);
  if (![1, 2, 3, 4, 5, 6, 7, 8, 32773, 32946].includes(compression)) unsupported(`Compression ${compression}`);
  if (compression === 6 && (bps !== 8 || planar !== 1)) unsupported("Old-style JPEG-compressed");
  if (fax && (bps !== 1 || spp !== 1)) damaged();
  if (fax && !codecs.fax) unsupported("CCITT-compressed");
  if (sampleFormat === 2) unsupported("Signed-integer");
  if (sampleFormat !== 1 && sampleFormat !== 3) unsupported("Complex-sample");
  if (sampleFormat === 3 ? ![16, 24, 32, 64].includes(bps) : !(bps >= 1 && bps <= 16) && bps !== 32) unsupported(`${bps}-bit`);
  if (compression === 7 && bps !== 8) unsupported(`${bps}-bit JPEG-compressed`);
  // libtiff's horizontal differencing works on 8, 16, 32 and 64-bit samples
  // (floats by their bit patterns), and refuses the others.
  if (predictor === 2 && ![8, 16, 32, 64].includes(bps)) damaged();
  if (predictor === 3 && sampleFormat !== 3) damaged();
  if (predictor !== 1 && predictor !== 2 && predictor !== 3) unsupported(`Predictor ${predictor}`);

  // A JPEG-compressed YCbCr page leaves the JPEG decoder as RGB.
  const jpegYcc = (compression === 7 || compression === 6) && photometric === 6;
  if (jpegYcc) photometric = 2;
  const colours = { 0: 1, 1: 1, 2: 3, 3: 1, 5: 4, 8: 3, 9: 3 }[photometric];
  if (colours === undefined) {
    unsupported(
      { 4: "Transparency-mask", 6: "Uncompressed YCbCr", 10: "ITU Lab", 32844: "LogL", 32845: "LogLuv", 34892: "Linear raw" }[photometric] ??
        `Photometric ${photometric}`,
    );
  }
  if (photometric === 5 && p.one(332, 1) !== 1) unsupported("Multi-ink");
  if (photometric === 5 && spp < 4) damaged();
  if (photometric === 3 && sampleFormat === 3) damaged();
  if (spp < colours!) damaged();
  const alphaKind = spp > colours! ? (extra[0] ?? 0) : 0;

  // ---- chunks: strips or tiles, one set per plane when the samples are planar
  const tiled = p.has(322);
  const tileW = tiled ? p.one(322, 0) : width;
  const rowsPer = tiled ? p.one(323, 0) : Math.min(p.one(278, height) || height, height);
  if (tileW <= 0 || rowsPer <= 0) damaged();
  const across = Math.ceil(width / tileW);
  const down = Math.ceil(height / rowsPer);
  const offsets = p.numbers(tiled ? 324 : 273) ?? damaged();
  const counts = p.numbers(tiled ? 325 : 279) ?? [];
  const planes = planar === 2 ? spp : 1;
  const perChunk = planar === 2 ? 1 : spp;
  if (offsets.length < across * down * planes) damaged();
  const rowBytes = Math.ceil((tileW * perChunk * bps) / 8);
  const chunkRows = (cy: number) => (tiled ? rowsPer : Math.min(rowsPer, height - cy * rowsPer));
  const present = (index: number) => {
    const at = offsets[index];
    if (at >= size) return 0;
    const count = counts[index] ?? (compression === 1 ? rowBytes * chunkRows(Math.floor((index % (across * down)) / across)) : size - at);
    return Math.max(0, Math.min(count, size - at));
  };

  // The page must be there: the data present, decoded at its codec's most,
  // has to fill at least half of what the page declares. Below that the
  // file is cut short or lies about its size, and decoding it would only
  // make a picture of zeros at the declared size's cost.
  let declared = 0;
  let capacity = 0;
  for (let plane = 0; plane < planes; plane++) {
    for (let cy = 0; cy < down; cy++) {
      for (let cx = 0; cx < across; cx++) {
        const index = plane * across * down + cy * across + cx;
        const size = rowBytes * chunkRows(cy);
        declared += size;
        const n = present(index);
        // A fax row takes at least one bit; a JPEG block at least two.
        capacity += fax ? n * 8 * rowBytes : compression === 6 || compression === 7 ? n * 4 * 64 * perChunk : n * expansion[compression];
      }
    }
  }
  // An old-style JPEG's tables and stream lie anywhere in the file.
  if (compression === 6 && !whole) readWhole();
  const oldJpeg = compression === 6 ? oldJpegSource(p, whole!, { width, spp, offsets, present, ycc: jpegYcc, rowsPer }) : null;
  if (!oldJpeg?.whole && capacity * 2 < declared) damaged();
  // One row of one chunk is the most this reader holds of the file's
  // samples at once; a row no picture needs is a file it does not read.
  if (rowBytes > maxRowBytes) unsupported(`${spp}-sample`);

  const floats = sampleFormat === 3;
  const channels: 3 | 4 = alphaKind === 1 || alphaKind === 2 ? 4 : 3;
  const depth: 8 | 16 = bps > 8 || floats ? 16 : 8;
  const colorMap = photometric === 3 ? (p.numbers(320) ?? fail("The TIFF file's colour map is missing")) : null;
  if (colorMap && colorMap.length < 3 * (1 << bps)) damaged();
  const orientation = p.one(274, 1);
  const swap = orientation >= 5 && orientation <= 8;
  const shown = options.fit ? options.fit(swap ? height : width, swap ? width : height) : { w: swap ? height : width, h: swap ? width : height };
  const reducerArgs = [width, height, swap ? shown.h : shown.w, swap ? shown.w : shown.h, channels, depth, orientation] as const;
  const out: PageReducer = codecs.reducer?.(...reducerArgs) ?? new Reducer(...reducerArgs);

  // The samples that make the picture: the colours, then the alpha.
  const used = colours! + (channels === 4 ? 1 : 0);
  const convert = converter({ width, spp: used, bps, photometric, floats, colorMap, alphaKind, channels });
  const samples = new Float32Array(width * used);
  const rgba = new Float32Array(width * channels);
  const row = new Uint8Array(rowBytes);
  const read = sampleReader(bps, floats, predictor === 3 ? false : r.le);
  const jpegTables = p.bytes(347);
  const faxOptions = p.one(compression === 4 ? 293 : 292, 0);
  const kind = jpegYcc ? "ycbcr" : photometric === 2 ? "rgb" : "other";

  // The chunks in the order they are decoded: row of chunks by row, planes
  // side by side within a row.
  const order: number[] = [];
  for (let cy = 0; cy < down && !oldJpeg?.whole; cy++) {
    for (let plane = 0; plane < planes; plane++) {
      for (let cx = 0; cx < across; cx++) if (plane < used || planar !== 2) order.push(plane * across * down + cy * across + cx);
    }
  }
  const reader = ranged && (ranged.spans(order.map((index) => ({ at: offsets[index], length: present(index) }))) ?? readWhole());

  /** The `k`th chunk's bytes as a stream of its decoded rows. */
  const open = async (k: number, rows: number): Promise<ByteStream> => {
    const index = order[k];
    const at = offsets[index];
    let raw = reader ? await reader.chunk(k) : whole!.subarray(at, at + present(index));
    if (fillOrder === 2 && compression !== 7 && compression !== 6) raw = reverseBits(raw);
    switch (compression) {
      case 1:
        return new HeldBytes(raw);
      case 32773:
        return new PackBits(raw);
      case 5:
        return codecs.lzw ? codecs.lzw(raw) : new Lzw(raw);
      case 8:
      case 32946:
        return codecs.inflate(raw);
      case 6:
      case 7: {
        const stream = compression === 6 ? oldJpeg!.strip(raw, rows) : jpegTables ? joinJpeg(jpegTables, raw) : raw;
        return new HeldBytes(await jpegChunk(codecs, stream, kind, { tileW, rows, rowBytes, perChunk, maxWidth: tileW, maxHeight: tiled ? rowsPer : wholeBlocks(rowsPer) }));
      }
      default:
        try {
          return new HeldBytes(codecs.fax!(compression as 2 | 3 | 4, raw, tileW, rows, faxOptions));
        } catch (err) {
          if (err instanceof TiffError) throw err;
          return damaged();
        }
    }
  };

  // Interleaved 8-bit or little-endian 16-bit RGB or grey in strips goes to
  // the reducer as it is read.
  const grey = photometric === 1 && spp === 1;
  const direct =
    planar === 1 && across === 1 && ((photometric === 2 && spp === 3) || grey) && !floats && channels === 3 && (bps === 8 || (bps === 16 && r.le)) && !oldJpeg?.whole;
  const directRow = bps === 8 ? row : new Uint16Array(row.buffer, 0, row.length >> 1);
  const directFactor = 1 / ((1 << bps) - 1);

  const nextRow = (stream: ByteStream): Uint8Array => {
    const n = stream.read(row);
    // Short data reads as zeros, as libtiff does after its warning.
    if (n < row.length) row.fill(0, n);
    // The reducer sums the direct rows' differences itself, as it takes them.
    if (predictor === 2 && !direct) undoHorizontal(row, tileW * perChunk, perChunk, bps, r.le);
    return predictor === 3 ? undoFloatingPoint(row, tileW * perChunk, perChunk, bps) : row;
  };

  const takeRow = (stream: ByteStream, plane: number, x0: number) => {
    const data = nextRow(stream);
    const w = Math.min(tileW, width - x0);
    for (let u = 0; u < used; u++) {
      // Planar chunks hold one sample each: the plane's own.
      if (planar === 2 && u !== plane) continue;
      read(data, planar === 2 ? 0 : u, perChunk, w, samples, x0 * used + u, used);
    }
  };

  if (oldJpeg?.whole) {
    // One JPEG stream for the whole page, decoded at once.
    const page = new HeldBytes(await jpegChunk(codecs, oldJpeg.whole, kind, { tileW: width, rows: height, rowBytes, perChunk, maxWidth: wholeBlocks(width), maxHeight: wholeBlocks(height) }));
    for (let y = 0; y < height; y++) {
      takeRow(page, 0, 0);
      convert(samples, rgba);
      out.add(rgba);
    }
  } else {
    const perRow = order.length / down;
    for (let cy = 0; cy < down; cy++) {
      const rows = chunkRows(cy);
      const streams: ByteStream[] = [];
      // Planes stay apart in the file but are read together, row by row.
      for (let k = cy * perRow; k < (cy + 1) * perRow; k++) streams.push(await open(k, rows));
      const h = Math.min(rows, height - cy * rowsPer);
      for (let y = 0; y < h; y++) {
        if (direct) {
          nextRow(streams[0]);
          out.addPlain(directRow, directFactor, grey, predictor === 2, (1 << bps) - 1);
          continue;
        }
        let k = 0;
        for (let plane = 0; plane < planes; plane++) {
          if (planar === 2 && plane >= used) continue;
          for (let cx = 0; cx < across; cx++) takeRow(streams[k++], plane, cx * tileW);
        }
        convert(samples, rgba);
        out.add(rgba);
      }
      for (const stream of streams) stream.close?.();
      reader?.consumed((cy + 1) * perRow - 1);
      options.onRows?.(cy * rowsPer + h, height);
    }
  }

  const icc = p.bytes(34675);
  const iccIsRgb = !!icc && icc.length >= 20 && String.fromCharCode(icc[16], icc[17], icc[18], icc[19]) === "RGB ";
  return { width: out.width, height: out.height, channels, depth, data: out.finish(), icc: iccIsRgb && colours === 3 && photometric === 2 ? icc.slice() : null };
}

/** The widest chunk row read: 32,767 px of 64 samples of 64 bits. */
const maxRowBytes = 32_767 * 64 * 8;

function fail(message: string): never {
  throw new TiffError(message);
}

interface JpegChunk {
  tileW: number;
  rows: number;
  rowBytes: number;
  perChunk: number;
  /** The largest frame the chunk's stream may declare. */
  maxWidth: number;
  maxHeight: number;
}

/** Some writers code a strip's rows in whole blocks (at most 32 rows), or the last strip at the full strip height. */
const wholeBlocks = (n: number) => Math.ceil(n / 32) * 32;

/** One strip or tile of JPEG data, decoded into rows of the chunk's width. */
async function jpegChunk(codecs: TiffCodecs, stream: Uint8Array, kind: "ycbcr" | "rgb" | "other", c: JpegChunk): Promise<Uint8Array> {
  // The JPEG decoder makes room for the frame its stream declares before it
  // reads any data, so a frame larger than the tile or strip is refused first.
  const frame = jpegFrameSize(stream);
  if (frame && (frame.width > c.maxWidth || frame.height > c.maxHeight)) damaged();
  let decoded;
  try {
    decoded = await codecs.jpeg(stream, kind);
  } catch {
    return damaged();
  }
  if (decoded.components !== c.perChunk) damaged();
  // The JPEG stream's rows may be narrower than the tile; place them row by row.
  const data = new Uint8Array(c.rowBytes * c.rows);
  const w = Math.min(decoded.width, c.tileW);
  for (let y = 0; y < Math.min(c.rows, decoded.height); y++) {
    data.set(decoded.data.subarray(y * decoded.width * c.perChunk, (y * decoded.width + w) * c.perChunk), y * c.rowBytes);
  }
  return data;
}

interface OldJpegPage {
  width: number;
  spp: number;
  offsets: number[];
  present: (index: number) => number;
  ycc: boolean;
  rowsPer: number;
}

interface OldJpegSource {
  /** The page's one JPEG stream, when JPEGInterchangeFormat holds the whole page. */
  whole: Uint8Array | null;
  /** A strip's data as a JPEG stream of its own. */
  strip(raw: Uint8Array, rows: number): Uint8Array;
}

/**
 * The segments of a JPEG stream before its first scan, by marker: its tables,
 * its (first) frame header and the scan's header. Stray and fill bytes
 * between segments are passed over.
 */
function jpegSegments(b: Uint8Array): { segments: Uint8Array[]; frame: Uint8Array | null; scan: Uint8Array | null; scanEnd: number } {
  const segments: Uint8Array[] = [];
  let frame: Uint8Array | null = null;
  let i = 2;
  while (i + 4 <= b.length) {
    if (b[i] !== 0xff || b[i + 1] === 0xff) {
      i++;
      continue;
    }
    const marker = b[i + 1];
    if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      i += 2;
      continue;
    }
    if (marker === 0xd9) break;
    const end = i + 2 + ((b[i + 2] << 8) | b[i + 3]);
    if (end > b.length) break;
    const segment = b.subarray(i, end);
    if (marker === 0xda) return { segments, frame, scan: segment, scanEnd: end };
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) frame ??= segment;
    else if (marker === 0xdb || marker === 0xc4 || marker === 0xdd) segments.push(segment);
    i = end;
  }
  return { segments, frame, scan: null, scanEnd: b.length };
}

const concatBytes = (parts: Uint8Array[]): Uint8Array => {
  const out = new Uint8Array(parts.reduce((n, q) => n + q.length, 0));
  let at = 0;
  for (const q of parts) {
    out.set(q, at);
    at += q.length;
  }
  return out;
};

/**
 * Old-style JPEG (compression 6) as libtiff's reader rebuilds it. Its strips
 * hold the entropy-coded rows of one frame, each begun afresh as at a restart
 * marker; the tables and the frame come from the stream that
 * JPEGInterchangeFormat points to, or from the JPEGQTables, JPEGDCTables and
 * JPEGACTables tags. Each strip then decodes as a JPEG of its own rows. A
 * page whose JPEGInterchangeFormat stream holds the whole picture is decoded
 * as that one stream.
 */
function oldJpegSource(p: Page, bytes: Uint8Array, page: OldJpegPage): OldJpegSource {
  if (p.one(512, 1) !== 1) unsupported("Lossless old-style JPEG-compressed");
  const at = p.one(513, 0);
  const stated = p.one(514, 0);
  const length = stated > 0 ? Math.min(stated, bytes.length - at) : bytes.length - at;
  const interchange = at > 0 && at + 2 <= bytes.length && bytes[at] === 0xff && bytes[at + 1] === 0xd8 ? bytes.subarray(at, at + length) : null;
  let head: Uint8Array[];
  let frame: Uint8Array | null;
  let scan: Uint8Array | null;
  if (interchange) {
    const parts = jpegSegments(interchange);
    const first = page.offsets[0];
    // The strips lie inside the stream: it is the whole page.
    if (parts.scan && parts.scanEnd < interchange.length && first >= at && first < at + interchange.length) {
      return { whole: interchange, strip: () => damaged() };
    }
    ({ segments: head, frame, scan } = parts);
  } else {
    head = [];
    frame = null;
    scan = null;
  }
  if (head.length === 0) head = tablesFromTags(p, bytes, page.spp) ?? [];
  const [hs, vs] = p.numbers(530) ?? [2, 2];
  const components = page.spp;
  const frameOf = (rows: number): Uint8Array => {
    if (frame) {
      const f = frame.slice();
      f[5] = rows >> 8;
      f[6] = rows & 255;
      f[7] = page.width >> 8;
      f[8] = page.width & 255;
      return f;
    }
    const f = new Uint8Array(10 + 3 * components);
    f.set([0xff, 0xc0, 0, 8 + 3 * components, 8, rows >> 8, rows & 255, page.width >> 8, page.width & 255, components]);
    for (let c = 0; c < components; c++) f.set([c + 1, c === 0 && page.ycc ? (hs << 4) | vs : 0x11, c], 10 + 3 * c);
    return f;
  };
  if (!scan) {
    scan = new Uint8Array(8 + 2 * components);
    scan.set([0xff, 0xda, 0, 6 + 2 * components, components]);
    for (let c = 0; c < components; c++) scan.set([c + 1, (c << 4) | c], 5 + 2 * c);
    scan.set([0, 63, 0], 5 + 2 * components);
  }
  const tables = head;
  const scanHeader = scan;
  return {
    whole: null,
    strip(raw, rows) {
      // A strip may be a whole JPEG stream itself.
      if (raw.length >= 2 && raw[0] === 0xff && raw[1] === 0xd8) return raw;
      if (tables.length === 0) unsupported("Old-style JPEG-compressed");
      const ends = raw.length >= 2 && raw[raw.length - 2] === 0xff && raw[raw.length - 1] === 0xd9;
      return concatBytes([new Uint8Array([0xff, 0xd8]), ...tables, frameOf(rows), scanHeader, raw, ends ? new Uint8Array(0) : new Uint8Array([0xff, 0xd9])]);
    },
  };
}

/** DQT and DHT segments made from the JPEGQTables, JPEGDCTables and JPEGACTables tags. */
function tablesFromTags(p: Page, bytes: Uint8Array, components: number): Uint8Array[] | null {
  const q = p.numbers(519);
  const dc = p.numbers(520);
  const ac = p.numbers(521);
  if (!q || !dc || !ac) return null;
  const out: Uint8Array[] = [];
  for (let c = 0; c < components; c++) {
    const qt = q[Math.min(c, q.length - 1)];
    if (qt + 64 > bytes.length) damaged();
    const dqt = new Uint8Array(5 + 64);
    dqt.set([0xff, 0xdb, 0, 67, c]);
    dqt.set(bytes.subarray(qt, qt + 64), 5);
    out.push(dqt);
    for (const [cls, list] of [[0, dc], [1, ac]] as const) {
      const t = list[Math.min(c, list.length - 1)];
      if (t + 16 > bytes.length) damaged();
      let n = 0;
      for (let k = 0; k < 16; k++) n += bytes[t + k];
      if (t + 16 + n > bytes.length) damaged();
      const dht = new Uint8Array(5 + 16 + n);
      dht.set([0xff, 0xc4, (19 + n) >> 8, (19 + n) & 255, (cls << 4) | c]);
      dht.set(bytes.subarray(t, t + 16 + n), 5);
      out.push(dht);
    }
  }
  return out;
}

/** The size a JPEG stream's frame header declares; null when no frame header comes before the first scan. */
function jpegFrameSize(b: Uint8Array): { width: number; height: number } | null {
  const frame = jpegSegments(b).frame;
  return frame && frame.length >= 9 ? { height: (frame[5] << 8) | frame[6], width: (frame[7] << 8) | frame[8] } : null;
}

/** JPEGTables (SOI, tables, EOI) joined with an abbreviated stream (SOI, frame, scan, EOI). */
function joinJpeg(tables: Uint8Array, data: Uint8Array): Uint8Array {
  let tablesEnd = tables.length;
  if (tablesEnd >= 2 && tables[tablesEnd - 2] === 0xff && tables[tablesEnd - 1] === 0xd9) tablesEnd -= 2;
  const skip = data.length >= 2 && data[0] === 0xff && data[1] === 0xd8 ? 2 : 0;
  const out = new Uint8Array(tablesEnd + data.length - skip);
  out.set(tables.subarray(0, tablesEnd));
  out.set(data.subarray(skip), tablesEnd);
  return out;
}

function halfToFloat(h: number): number {
  const s = h & 0x8000 ? -1 : 1;
  const e = (h >> 10) & 0x1f;
  const f = h & 0x3ff;
  if (e === 0) return s * f * 2 ** -24;
  if (e === 31) return f ? NaN : s * Infinity;
  return s * (1 + f / 1024) * 2 ** (e - 15);
}

const clamp01 = (v: number) => (v > 0 ? (v < 1 ? v : 1) : 0);

/** sRGB's transfer curve over linear light. */
const encodeSrgb = (v: number) => (v <= 0.0031308 ? 12.92 * v : 1.055 * Math.pow(v, 1 / 2.4) - 0.055);

/**
 * CIE L*a*b* to sRGB, relative to the page's white: its white is sRGB's white
 * (D65), as libtiff's reader takes it.
 */
function labToRgb(L: number, a: number, b: number, out: number[]) {
  const fy = (L + 16) / 116;
  const fx = fy + a / 500;
  const fz = fy - b / 200;
  const inv = (t: number) => (t > 6 / 29 ? t * t * t : 3 * (6 / 29) ** 2 * (t - 4 / 29));
  const X = 0.95047 * inv(fx);
  const Y = inv(fy);
  const Z = 1.08883 * inv(fz);
  out[0] = encodeSrgb(clamp01(3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z));
  out[1] = encodeSrgb(clamp01(-0.969266 * X + 1.8760108 * Y + 0.041556 * Z));
  out[2] = encodeSrgb(clamp01(0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z));
}


/** Horizontal differencing undone on one row, in place; floats are summed by their bit patterns, as libtiff does. */
function undoHorizontal(d: Uint8Array, rowSamples: number, stride: number, bps: number, le: boolean) {
  if (bps === 8) {
    for (let i = stride; i < rowSamples; i++) d[i] = (d[i] + d[i - stride]) & 255;
    return;
  }
  if (bps === 16 && le && d.byteOffset % 2 === 0) {
    const v = new Uint16Array(d.buffer, d.byteOffset, d.byteLength >> 1);
    for (let i = stride; i < rowSamples; i++) v[i] = v[i] + v[i - stride];
    return;
  }
  const view = new DataView(d.buffer, d.byteOffset, d.byteLength);
  if (bps === 16) {
    for (let i = stride; i < rowSamples; i++) view.setUint16(2 * i, (view.getUint16(2 * i, le) + view.getUint16(2 * (i - stride), le)) & 0xffff, le);
  } else if (bps === 32) {
    for (let i = stride; i < rowSamples; i++) view.setUint32(4 * i, (view.getUint32(4 * i, le) + view.getUint32(4 * (i - stride), le)) >>> 0, le);
  } else {
    // 64 bits as two 32-bit halves with the carry between them.
    const lo = le ? 0 : 4;
    const hi = le ? 4 : 0;
    for (let i = stride; i < rowSamples; i++) {
      const a = 8 * i;
      const b = 8 * (i - stride);
      const low = view.getUint32(a + lo, le) + view.getUint32(b + lo, le);
      view.setUint32(a + lo, low >>> 0, le);
      view.setUint32(a + hi, (view.getUint32(a + hi, le) + view.getUint32(b + hi, le) + (low > 0xffffffff ? 1 : 0)) >>> 0, le);
    }
  }
}

let floatRow = new Uint8Array(0);
let floatOut = new Uint8Array(0);

/** The floating-point predictor on one row: byte-wise differences over byte planes, most significant plane first. */
function undoFloatingPoint(d: Uint8Array, rowSamples: number, stride: number, bps: number): Uint8Array {
  const bytesPer = bps / 8;
  const n = rowSamples * bytesPer;
  if (floatRow.length < n) {
    floatRow = new Uint8Array(n);
    floatOut = new Uint8Array(d.length);
  }
  if (floatOut.length < d.length) floatOut = new Uint8Array(d.length);
  const row = floatRow;
  row.set(d.subarray(0, n));
  for (let i = stride; i < n; i++) row[i] = (row[i] + row[i - stride]) & 255;
  const out = floatOut;
  for (let s = 0; s < rowSamples; s++) {
    for (let b = 0; b < bytesPer; b++) out[s * bytesPer + b] = row[b * rowSamples + s];
  }
  return out;
}

type SampleReader = (d: Uint8Array, first: number, stride: number, count: number, out: Float32Array, at: number, step: number) => void;

/** Reads `count` samples, every `stride`-th from `first`, as numbers: integers as they are, floats as floats. */
function sampleReader(bps: number, floats: boolean, le: boolean): SampleReader {
  if (bps === 8) {
    return (d, first, stride, count, out, at, step) => {
      for (let i = 0, s = first; i < count; i++, s += stride, at += step) out[at] = d[s];
    };
  }
  const viewOf = (d: Uint8Array) => new DataView(d.buffer, d.byteOffset, d.byteLength);
  switch (bps) {
    case 16:
      return (d, first, stride, count, out, at, step) => {
        const v = viewOf(d);
        for (let i = 0, s = first; i < count; i++, s += stride, at += step) out[at] = floats ? halfToFloat(v.getUint16(2 * s, le)) : v.getUint16(2 * s, le);
      };
    case 32:
      return (d, first, stride, count, out, at, step) => {
        const v = viewOf(d);
        for (let i = 0, s = first; i < count; i++, s += stride, at += step) out[at] = floats ? v.getFloat32(4 * s, le) : v.getUint32(4 * s, le);
      };
    case 64:
      return (d, first, stride, count, out, at, step) => {
        const v = viewOf(d);
        for (let i = 0, s = first; i < count; i++, s += stride, at += step) out[at] = v.getFloat64(8 * s, le);
      };
    case 24:
      return (d, first, stride, count, out, at, step) => {
        // 24-bit floats: sign, 7-bit exponent, 16-bit mantissa.
        for (let i = 0, s = first; i < count; i++, s += stride, at += step) {
          const k = 3 * s;
          const bits = le ? d[k] | (d[k + 1] << 8) | (d[k + 2] << 16) : (d[k] << 16) | (d[k + 1] << 8) | d[k + 2];
          const e = (bits >> 16) & 0x7f;
          const m = bits & 0xffff;
          out[at] = (bits & 0x800000 ? -1 : 1) * (e === 0 ? (m / 65536) * 2 ** -62 : (1 + m / 65536) * 2 ** (e - 63));
        }
      };
    default:
      // 1 to 16 bits, packed most significant bit first.
      return (d, first, stride, count, out, at, step) => {
        for (let i = 0, s = first; i < count; i++, s += stride, at += step) {
          let bit = s * bps;
          let v = 0;
          for (let k = 0; k < bps; k++, bit++) v = (v << 1) | ((d[bit >> 3] >> (7 - (bit & 7))) & 1);
          out[at] = v;
        }
      };
  }
}

interface Convert {
  width: number;
  /** Samples per pixel given: the colours, then the alpha. */
  spp: number;
  bps: number;
  photometric: number;
  floats: boolean;
  colorMap: number[] | null;
  alphaKind: number;
  channels: 3 | 4;
}

/** Turns a row of samples into RGB(A) from 0 to 1, unassociated alpha. */
function converter(c: Convert): (s: Float32Array, out: Float32Array) => void {
  const max = c.floats ? 1 : c.bps === 32 ? 4294967295 : (1 << c.bps) - 1;
  const colours = c.photometric === 2 || c.photometric === 8 || c.photometric === 9 ? 3 : c.photometric === 5 ? 4 : 1;
  const map = c.colorMap;
  const mapScale = map && map.every((v) => v < 256) ? 255 : 65535;
  const entries = 1 << c.bps;
  const rgb = [0, 0, 0];
  const n = c.channels;
  return (s, out) => {
    for (let i = 0, src = 0, dst = 0; i < c.width; i++, src += c.spp, dst += n) {
      switch (c.photometric) {
        case 0:
          rgb[0] = rgb[1] = rgb[2] = 1 - clamp01(s[src] / max);
          break;
        case 1:
          rgb[0] = rgb[1] = rgb[2] = clamp01(s[src] / max);
          break;
        case 2:
          rgb[0] = clamp01(s[src] / max);
          rgb[1] = clamp01(s[src + 1] / max);
          rgb[2] = clamp01(s[src + 2] / max);
          break;
        case 3: {
          const v = Math.min(s[src], entries - 1);
          rgb[0] = map![v] / mapScale;
          rgb[1] = map![v + entries] / mapScale;
          rgb[2] = map![v + 2 * entries] / mapScale;
          break;
        }
        case 5: {
          const k = 1 - clamp01(s[src + 3] / max);
          rgb[0] = (1 - clamp01(s[src] / max)) * k;
          rgb[1] = (1 - clamp01(s[src + 1] / max)) * k;
          rgb[2] = (1 - clamp01(s[src + 2] / max)) * k;
          break;
        }
        default: {
          // CIE Lab with signed a*, b*; ICC Lab with a*, b* offset by half the range.
          const L = (s[src] / max) * 100;
          const half = (max + 1) / 2;
          let a = s[src + 1];
          let b = s[src + 2];
          if (c.photometric === 8 && !c.floats) {
            a = a >= half ? a - 2 * half : a;
            b = b >= half ? b - 2 * half : b;
          } else if (!c.floats) {
            a -= half;
            b -= half;
          }
          const unit = c.floats ? 1 : 256 / (max + 1);
          labToRgb(c.floats ? s[src] : L, a * unit, b * unit, rgb);
        }
      }
      if (n === 4) {
        const alpha = clamp01(s[src + colours] / max);
        if (c.alphaKind === 1 && alpha > 0) {
          for (let k = 0; k < 3; k++) rgb[k] = clamp01(rgb[k] / alpha);
        }
        out[dst + 3] = alpha;
      }
      out[dst] = rgb[0];
      out[dst + 1] = rgb[1];
      out[dst + 2] = rgb[2];
    }
  };
}

/** `v` rounded to the nearest integer within 0 to `max`. */
const clampRound = (v: number, max: number) => (v > 0 ? (v < max ? Math.floor(v + 0.5) : max) : 0);

/**
 * Area-averages rows of a page, given top to bottom, into a picture of
 * `tw` x `th` (at most the page's size), and writes that picture turned by
 * the Orientation tag. Every page pixel adds to the one or two picture pixels
 * it overlaps on each axis, by how much it overlaps them, so a page of the
 * picture's own size comes out as it is. Colour is averaged weighted by its
 * alpha, as a canvas does.
 */
export class Reducer implements PageReducer {
  readonly width: number;
  readonly height: number;
  private readonly data: Uint8Array | Uint16Array;
  private readonly colTo: Int32Array;
  private readonly colWeight: Float64Array;
  private readonly colSum: Float64Array;
  private readonly reduced: Float64Array;
  /** The picture row being summed and the one after it, with the weight each has had. */
  private cur: Float64Array;
  private ahead: Float64Array;
  private curSum = 0;
  private aheadSum = 0;
  private y = 0;
  private ty = 0;
  private readonly scale: number;
  constructor(
    private readonly pw: number,
    private readonly ph: number,
    private readonly tw: number,
    private readonly th: number,
    private readonly channels: 3 | 4,
    depth: 8 | 16,
    private readonly orientation: number,
  ) {
    const swap = orientation >= 5 && orientation <= 8;
    this.width = swap ? th : tw;
    this.height = swap ? tw : th;
    this.data = depth === 16 ? new Uint16Array(tw * th * channels) : new Uint8Array(tw * th * channels);
    this.scale = depth === 16 ? 65535 : 255;
    // Page column x covers picture columns [x * tw / pw, (x + 1) * tw / pw).
    this.colTo = new Int32Array(pw);
    this.colWeight = new Float64Array(pw);
    this.colSum = new Float64Array(tw);
    const sx = tw / pw;
    for (let x = 0; x < pw; x++) {
      const t0 = x * sx;
      const c = Math.min(tw - 1, Math.floor(t0));
      const w = Math.min((x + 1) * sx, c + 1) - t0;
      this.colTo[x] = c;
      this.colWeight[x] = w;
      this.colSum[c] += w;
      if (c + 1 < tw && sx - w > 1e-12) this.colSum[c + 1] += sx - w;
    }
    this.reduced = new Float64Array(tw * channels);
    this.cur = new Float64Array(tw * channels);
    this.ahead = new Float64Array(tw * channels);
  }

  /** Adds the next page row, `pw` pixels of RGB(A) from 0 to 1. */
  add(px: Float32Array) {
    if (this.y >= this.ph) return;
    this.reduced.fill(0);
    reduceRgba(px, this.reduced, this.colTo, this.colWeight, this.pw, this.tw / this.pw, this.channels);
    this.distribute();
  }

  /**
   * Adds the next page row of plain RGB samples, or of grey ones (`grey`),
   * each scaled by `factor` into 0 to 1: the common photo or scan needs no
   * conversion on its way in. With `differenced` the row still holds the
   * horizontal predictor's differences, summed here modulo `max` + 1 as the
   * pixels are taken, which saves a pass over every row.
   */
  addPlain(px: Uint8Array | Uint16Array, factor: number, grey: boolean, differenced = false, max = 0) {
    if (this.y >= this.ph) return;
    this.reduced.fill(0);
    reducePlain(px, this.reduced, this.colTo, this.colWeight, this.pw, this.tw / this.pw, factor, grey, differenced, max);
    this.distribute();
  }

  /** Adds the reduced row to the one or two picture rows the page row overlaps. */
  private distribute() {
    const reduced = this.reduced;
    const sy = this.th / this.ph;
    const t0 = this.y * sy;
    const row = Math.min(this.th - 1, Math.floor(t0));
    while (this.ty < row) this.flush();
    const w = Math.min((this.y + 1) * sy, row + 1) - t0;
    const rest = sy - w;
    addScaled(this.cur, reduced, w);
    this.curSum += w;
    if (rest > 1e-12 && row + 1 < this.th) {
      addScaled(this.ahead, reduced, rest);
      this.aheadSum += rest;
    }
    this.y++;
  }

  /** Writes the finished picture row and starts the next. */
  private flush() {
    const n = this.channels;
    const { cur, ahead } = this;
    const ty = this.ty;
    const { tw, th, data, scale } = this;
    const ow = this.width;
    // Where the row's first pixel goes and how far apart its pixels land, turned.
    let start: number;
    let step: number;
    switch (this.orientation) {
      case 2: start = ty * ow + tw - 1; step = -1; break;
      case 3: start = (th - 1 - ty) * ow + tw - 1; step = -1; break;
      case 4: start = (th - 1 - ty) * ow; step = 1; break;
      case 5: start = ty; step = ow; break;
      case 6: start = th - 1 - ty; step = ow; break;
      case 7: start = (tw - 1) * ow + th - 1 - ty; step = -ow; break;
      case 8: start = (tw - 1) * ow + ty; step = -ow; break;
      default: start = ty * ow; step = 1;
    }
    writeRow(cur, data, this.colSum, this.curSum, tw, n, start * n, step * n, scale);
    cur.fill(0);
    this.cur = ahead;
    this.ahead = cur;
    this.curSum = this.aheadSum;
    this.aheadSum = 0;
    this.ty++;
  }

  /** The picture, once every page row has been added. */
  finish(): Uint8Array | Uint16Array {
    while (this.ty < this.th) this.flush();
    return this.data;
  }
}

// The reducer's loops over a row stand alone: a method whose loop the engine
// compiles while it runs would be compiled before the code after that loop
// has ever run, and leave that compiled code again at every row.

/** Area-weights one page row of RGB(A) from 0 to 1 into `reduced`, colour by its alpha. */
function reduceRgba(px: Float32Array, reduced: Float64Array, colTo: Int32Array, colWeight: Float64Array, pw: number, sx: number, n: number) {
  for (let x = 0, i = 0; x < pw; x++, i += n) {
    const c = colTo[x] * n;
    const w = colWeight[x];
    const rest = sx - w;
    const a = n === 4 ? px[i + 3] : 1;
    const r = px[i] * a;
    const g = px[i + 1] * a;
    const b = px[i + 2] * a;
    reduced[c] += r * w;
    reduced[c + 1] += g * w;
    reduced[c + 2] += b * w;
    if (n === 4) reduced[c + 3] += a * w;
    if (rest > 1e-12 && c + n < reduced.length) {
      reduced[c + n] += r * rest;
      reduced[c + n + 1] += g * rest;
      reduced[c + n + 2] += b * rest;
      if (n === 4) reduced[c + n + 3] += a * rest;
    }
  }
}

/** Area-weights one page row of plain RGB or grey samples (see `Reducer.addPlain`) into `reduced`. */
function reducePlain(
  px: Uint8Array | Uint16Array,
  reduced: Float64Array,
  colTo: Int32Array,
  colWeight: Float64Array,
  pw: number,
  sx: number,
  factor: number,
  grey: boolean,
  differenced: boolean,
  max: number,
) {
  const last = reduced.length - 3;
  const step = grey ? 1 : 3;
  const green = grey ? 0 : 1;
  const blue = grey ? 0 : 2;
  let vr = 0;
  let vg = 0;
  let vb = 0;
  for (let x = 0, i = 0; x < pw; x++, i += step) {
    const c = colTo[x] * 3;
    const w = colWeight[x];
    const rest = sx - w;
    if (differenced) {
      vr = (vr + px[i]) & max;
      vg = grey ? vr : (vg + px[i + 1]) & max;
      vb = grey ? vr : (vb + px[i + 2]) & max;
    } else {
      vr = px[i];
      vg = px[i + green];
      vb = px[i + blue];
    }
    const r = vr * factor;
    const g = vg * factor;
    const b = vb * factor;
    reduced[c] += r * w;
    reduced[c + 1] += g * w;
    reduced[c + 2] += b * w;
    if (rest > 1e-12 && c < last) {
      reduced[c + 3] += r * rest;
      reduced[c + 4] += g * rest;
      reduced[c + 5] += b * rest;
    }
  }
}

function addScaled(to: Float64Array, from: Float64Array, w: number) {
  for (let i = 0; i < from.length; i++) to[i] += from[i] * w;
}

/** One finished picture row: the sums divided by their weights, written from `o` every `step` samples. */
function writeRow(cur: Float64Array, data: Uint8Array | Uint16Array, colSum: Float64Array, rowSum: number, tw: number, n: number, o: number, step: number, scale: number) {
  for (let tx = 0, i = 0; tx < tw; tx++, i += n, o += step) {
    const weight = rowSum * colSum[tx];
    const a = n === 4 ? cur[i + 3] : weight;
    const k = a > 0 ? scale / a : 0;
    data[o] = clampRound(cur[i] * k, scale);
    data[o + 1] = clampRound(cur[i + 1] * k, scale);
    data[o + 2] = clampRound(cur[i + 2] * k, scale);
    if (n === 4) data[o + 3] = clampRound(weight > 0 ? (a / weight) * scale : 0, scale);
  }
}
