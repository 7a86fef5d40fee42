// Reads a PNG as a stream and reduces it to a smaller picture while its rows
// are inflated, so a 16,384 px PNG never exists at its full size: what is
// held is the picture made, two rows and what the inflater has in hand. The
// engines' own decoders hold the whole picture (a gigabyte for 16,384 px
// square) and copy it before it is scaled.
//
// Only PNGs whose pixels mean the same here as in the engines are read:
// sRGB ones, by their sRGB chunk or by carrying no colour information at
// all. An embedded profile or a gamma is the engine's to apply, and an
// interlaced PNG arrives in passes, not rows: those are left to the engine (`decodePngReduced` gives null).
import type { PakoInflate } from "./tiffCodecs.ts";
import { crcUpdate } from "./pngEncode.ts";
import { Reducer } from "./tiffDecode.ts";

export interface ReducedPng {
  width: number;
  height: number;
  /** RGBA, 8 bits a channel, unassociated alpha, as ImageData holds it. */
  data: Uint8ClampedArray<ArrayBuffer>;
}

/** A refusal of this reader, whose message is meant for the user. */
export class PngError extends Error {}

const damaged = (): never => {
  throw new PngError("The PNG file is damaged or incomplete");
};

const be32 = (b: Uint8Array, i: number) => ((b[i] << 24) >>> 0) + ((b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]);
const typeOf = (b: Uint8Array) => String.fromCharCode(b[4], b[5], b[6], b[7]);

/** The file's bytes as they arrive, taken a chunk at a time. */
class Bytes {
  private pieces: Uint8Array<ArrayBuffer>[] = [];
  private size = 0;
  private ended = false;
  constructor(private readonly reader: ReadableStreamDefaultReader<Uint8Array<ArrayBuffer>>) {}

  private async fill(n: number): Promise<void> {
    while (this.size < n && !this.ended) {
      const r = await this.reader.read();
      if (r.done) this.ended = true;
      else if (r.value.length > 0) {
        this.pieces.push(r.value);
        this.size += r.value.length;
      }
    }
    if (this.size < n) damaged();
  }

  /** The next `n` bytes, together. */
  async take(n: number): Promise<Uint8Array> {
    await this.fill(n);
    const out = new Uint8Array(n);
    let o = 0;
    while (o < n) {
      const p = this.pieces[0];
      const k = Math.min(p.length, n - o);
      out.set(p.subarray(0, k), o);
      o += k;
      if (k === p.length) this.pieces.shift();
      else this.pieces[0] = p.subarray(k);
    }
    this.size -= n;
    return out;
  }

  /** The next `n` bytes, in pieces of at most `most`, each given before the next is read. */
  async *stream(n: number, most: number): AsyncGenerator<Uint8Array<ArrayBuffer>> {
    while (n > 0) {
      await this.fill(1);
      const p = this.pieces[0];
      const k = Math.min(p.length, n, most);
      const piece = p.subarray(0, k);
      if (k === p.length) this.pieces.shift();
      else this.pieces[0] = p.subarray(k);
      this.size -= k;
      n -= k;
      yield piece;
    }
  }

  async skip(n: number): Promise<void> {
    for await (const piece of this.stream(n, 1 << 16)) void piece;
  }

  cancel(): void {
    this.reader.cancel().catch(() => {});
  }
}

/** A chunk's head: its length and type, with the type's CRC begun. */
async function chunkHead(bytes: Bytes): Promise<{ length: number; type: string; crc: number }> {
  const head = await bytes.take(8);
  const length = be32(head, 0);
  if (length > 0x7fffffff) damaged();
  return { length, type: typeOf(head), crc: crcUpdate(0xffffffff, head.subarray(4)) };
}

async function checkCrc(bytes: Bytes, crc: number): Promise<boolean> {
  const stored = be32(await bytes.take(4), 0);
  return stored === (crc ^ 0xffffffff) >>> 0;
}

/** sRGB's primaries and white, as the PNG specification gives them for its sRGB chunk. */
const srgbChrm = [31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000];

/**
 * Whether the engine would change this PNG's colours: an embedded profile,
 * primaries other than sRGB's, or any gamma, which Chromium takes for a pure
 * power curve (sRGB's own 1/2.2 too) where WebKit leaves it as it is.
 */
function colourManaged(seen: Map<string, Uint8Array>): boolean {
  if (seen.has("sRGB")) return false;
  if (seen.has("iCCP") || seen.has("gAMA")) return true;
  const chrm = seen.get("cHRM");
  return !!chrm && (chrm.length !== 32 || srgbChrm.some((v, k) => Math.abs(be32(chrm, 4 * k) - v) > 10));
}

const validDepths: Record<number, number[]> = { 0: [1, 2, 4, 8, 16], 2: [8, 16], 3: [1, 2, 4, 8], 4: [8, 16], 6: [8, 16] };
const channelsOf: Record<number, number> = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };

/** How much compressed data goes to the inflater at once; what it inflates to is taken as it comes. */
const inflatePiece = 1 << 16;

export interface PngOptions {
  /** Makes one of pako's streaming inflaters (`new pako.Inflate()`). */
  inflater: () => PakoInflate;
  /** The size of the picture to make from a PNG of this size; never larger. */
  fit: (width: number, height: number) => { w: number; h: number };
  /** Whether to read a PNG of this size here at all; the engine keeps small ones. */
  wanted?: (width: number, height: number) => boolean;
}

/**
 * The PNG in `stream`, area-averaged to the size `options.fit` gives; null,
 * with the stream cancelled, for a PNG this reader leaves to the engine.
 */
export async function decodePngReduced(stream: ReadableStream<Uint8Array<ArrayBuffer>>, options: PngOptions): Promise<ReducedPng | null> {
  const bytes = new Bytes(stream.getReader());
  try {
    return await decode(bytes, options);
  } finally {
    bytes.cancel();
  }
}

async function decode(bytes: Bytes, options: PngOptions): Promise<ReducedPng | null> {
  const signature = await bytes.take(8);
  if (be32(signature, 0) !== 0x89504e47 || be32(signature, 4) !== 0x0d0a1a0a) damaged();
  const ihdrHead = await chunkHead(bytes);
  if (ihdrHead.type !== "IHDR" || ihdrHead.length !== 13) damaged();
  const ihdr = await bytes.take(13);
  if (!(await checkCrc(bytes, crcUpdate(ihdrHead.crc, ihdr)))) damaged();
  const width = be32(ihdr, 0);
  const height = be32(ihdr, 4);
  const depth = ihdr[8];
  const colour = ihdr[9];
  if (width === 0 || height === 0 || !validDepths[colour]?.includes(depth) || ihdr[10] !== 0 || ihdr[11] !== 0 || ihdr[12] > 1) damaged();
  if (ihdr[12] === 1) return null;
  if (options.wanted && !options.wanted(width, height)) return null;

  // The chunks before the pixels: the palette, the transparency and the colour information.
  const seen = new Map<string, Uint8Array>();
  let idat: { length: number; crc: number };
  for (;;) {
    const head = await chunkHead(bytes);
    if (head.type === "IDAT") {
      idat = head;
      break;
    }
    if (head.type === "IEND") damaged();
    const keep = ["PLTE", "tRNS", "sRGB", "gAMA", "cHRM", "iCCP"].includes(head.type);
    if (keep) {
      const data = await bytes.take(head.length);
      // A damaged ancillary chunk is passed over, as libpng does; a damaged palette is not.
      if (await checkCrc(bytes, crcUpdate(head.crc, data))) seen.set(head.type, data);
      else if (head.type === "PLTE") damaged();
    } else {
      await bytes.skip(head.length + 4);
    }
  }
  if (colourManaged(seen)) return null;

  const palette = seen.get("PLTE") ?? null;
  if (colour === 3 && (!palette || palette.length % 3 !== 0 || palette.length === 0 || palette.length / 3 > 1 << depth)) damaged();
  const trns = colour === 3 || colour === 0 || colour === 2 ? (seen.get("tRNS") ?? null) : null;
  const bitsPerPixel = depth * channelsOf[colour];
  const rowBytes = Math.ceil((width * bitsPerPixel) / 8);
  const bpp = Math.max(1, bitsPerPixel >> 3);
  const size = options.fit(width, height);
  const withAlpha = colour === 4 || colour === 6 || trns !== null;
  const reducer = new Reducer(width, height, size.w, size.h, withAlpha ? 4 : 3, 8, 1);
  const addRow = rowAdder(reducer, { width, depth, colour, palette, trns, withAlpha });

  // The rows as the inflater gives them: each is unfiltered and reduced as
  // soon as it is whole, so nothing waits in between.
  let current = new Uint8Array(rowBytes + 1);
  let previous = new Uint8Array(rowBytes + 1);
  let filled = 0;
  let y = 0;
  let failed = false;
  const inflater = options.inflater();
  inflater.onEnd = (status) => {
    failed = status !== 0;
  };
  inflater.onData = (data) => {
    let at = 0;
    while (at < data.length && y < height) {
      if (filled === 0 && data.length - at >= current.length) {
        unfilter(data, at, current, previous, bpp);
        at += current.length;
      } else {
        const n = Math.min(data.length - at, current.length - filled);
        current.set(data.subarray(at, at + n), filled);
        at += n;
        filled += n;
        if (filled < current.length) break;
        unfilter(current, 0, current, previous, bpp);
      }
      addRow(current);
      [current, previous] = [previous, current];
      filled = 0;
      y++;
    }
  };
  // The data of the IDAT chunks, one after another, inflated a piece at a
  // time. Once the rows are all there nothing more is inflated, however much
  // the data would still give, but the chunk's checksum is read, as libpng reads it.
  let chunk: { length: number; crc: number } | null = idat;
  while (chunk) {
    let crc = chunk.crc;
    for await (const piece of bytes.stream(chunk.length, inflatePiece)) {
      crc = crcUpdate(crc, piece);
      if (y < height && !inflater.ended) inflater.push(piece, false);
      if (failed) damaged();
    }
    if (!(await checkCrc(bytes, crc))) damaged();
    if (y === height) break;
    const next = await chunkHead(bytes);
    chunk = next.type === "IDAT" ? next : null;
  }
  if (y < height) damaged();

  const picture = reducer.finish() as Uint8Array;
  let rgba: Uint8ClampedArray<ArrayBuffer>;
  if (withAlpha) {
    rgba = new Uint8ClampedArray(picture.buffer as ArrayBuffer, picture.byteOffset, picture.length);
  } else {
    rgba = new Uint8ClampedArray(size.w * size.h * 4);
    for (let i = 0, o = 0; i < picture.length; i += 3, o += 4) {
      rgba[o] = picture[i];
      rgba[o + 1] = picture[i + 1];
      rgba[o + 2] = picture[i + 2];
      rgba[o + 3] = 255;
    }
  }
  return { width: size.w, height: size.h, data: rgba };
}

/** Undoes the row's filter in place; `row[0]` is the filter type, `previous` the row above (zeros for the first). */
/**
 * Undoes a row's filter against the row above (`previous`, zeros for the
 * first): the filtered row is read from `src` at `at`, its filter type
 * first, and written to `row`. `src` may be `row` itself, at 0; reading a
 * whole row straight from the inflater's output saves copying it first.
 */
function unfilter(src: Uint8Array, at: number, row: Uint8Array, previous: Uint8Array, bpp: number) {
  const n = row.length;
  const type = src[at];
  row[0] = type;
  const d = at;
  switch (type) {
    case 0:
      if (src !== row) row.set(src.subarray(at, at + n));
      break;
    case 1:
      for (let i = 1; i <= bpp && i < n; i++) row[i] = src[d + i];
      for (let i = 1 + bpp; i < n; i++) row[i] = (src[d + i] + row[i - bpp]) & 255;
      break;
    case 2:
      for (let i = 1; i < n; i++) row[i] = (src[d + i] + previous[i]) & 255;
      break;
    case 3:
      for (let i = 1; i < n; i++) row[i] = (src[d + i] + (((i > bpp ? row[i - bpp] : 0) + previous[i]) >> 1)) & 255;
      break;
    case 4:
      for (let i = 1; i < n; i++) {
        const a = i > bpp ? row[i - bpp] : 0;
        const b = previous[i];
        const c = i > bpp ? previous[i - bpp] : 0;
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        row[i] = (src[d + i] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c)) & 255;
      }
      break;
    default:
      damaged();
  }
}

interface RowFormat {
  width: number;
  depth: number;
  colour: number;
  palette: Uint8Array | null;
  trns: Uint8Array | null;
  withAlpha: boolean;
}

/**
 * How an unfiltered row goes into the reducer. 8 and 16-bit RGB and grey
 * without transparency, the common large PNG, go in as their samples; every
 * other kind is turned into RGB(A) from 0 to 1 first.
 */
function rowAdder(reducer: Reducer, f: RowFormat): (row: Uint8Array) => void {
  const { width, depth, colour, palette, trns } = f;
  const samples = width * channelsOf[colour];
  if ((colour === 0 || colour === 2) && !trns && (depth === 8 || depth === 16)) {
    const grey = colour === 0;
    if (depth === 8) return (row) => reducer.addPlain(row.subarray(1), 1 / 255, grey);
    const wide = new Uint16Array(samples);
    return (row) => {
      for (let i = 0, k = 1; i < samples; i++, k += 2) wide[i] = (row[k] << 8) | row[k + 1];
      reducer.addPlain(wide, 1 / 65535, grey);
    };
  }
  const n = f.withAlpha ? 4 : 3;
  const px = new Float32Array(width * n);
  const max = (1 << depth) - 1;
  const sample = (row: Uint8Array, s: number): number => {
    if (depth === 8) return row[1 + s];
    if (depth === 16) return (row[1 + 2 * s] << 8) | row[2 + 2 * s];
    const bit = s * depth;
    return (row[1 + (bit >> 3)] >> (8 - depth - (bit & 7))) & max;
  };
  // The colour (grey or RGB) that tRNS makes transparent.
  const key = trns && colour !== 3 ? Array.from({ length: trns.length >> 1 }, (_, k) => (trns[2 * k] << 8) | trns[2 * k + 1]) : null;
  const entries = palette ? palette.length / 3 : 0;
  return (row) => {
    for (let x = 0, o = 0; x < width; x++, o += n) {
      let alpha = 1;
      switch (colour) {
        case 0:
        case 4: {
          const v = sample(row, colour === 4 ? 2 * x : x);
          px[o] = px[o + 1] = px[o + 2] = v / max;
          if (colour === 4) alpha = sample(row, 2 * x + 1) / max;
          else if (key && key.length >= 1 && v === key[0]) alpha = 0;
          break;
        }
        case 2:
        case 6: {
          const s = colour === 6 ? 4 * x : 3 * x;
          const r = sample(row, s);
          const g = sample(row, s + 1);
          const b = sample(row, s + 2);
          px[o] = r / max;
          px[o + 1] = g / max;
          px[o + 2] = b / max;
          if (colour === 6) alpha = sample(row, s + 3) / max;
          else if (key && key.length >= 3 && r === key[0] && g === key[1] && b === key[2]) alpha = 0;
          break;
        }
        default: {
          // An index past the palette shows black, as libpng shows it.
          const v = sample(row, x);
          if (v < entries) {
            px[o] = palette![3 * v] / 255;
            px[o + 1] = palette![3 * v + 1] / 255;
            px[o + 2] = palette![3 * v + 2] / 255;
          } else px[o] = px[o + 1] = px[o + 2] = 0;
          if (trns && v < trns.length) alpha = trns[v] / 255;
        }
      }
      if (n === 4) px[o + 3] = alpha;
    }
    reducer.add(px);
  };
}
