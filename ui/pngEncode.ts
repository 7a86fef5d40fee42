// Writes a decoded picture as a PNG file: 8 or 16 bits per channel, RGB or
// RGBA, with its colour profile in an iCCP chunk. The engines honour that
// profile as they honour a JPEG's, and 16-bit samples reach their colour
// conversion whole (a canvas would round them to 8 bits first).
import type { TiffPicture } from "./tiffDecode.ts";

const crcTable = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

/** The running CRC-32 `c` carried on over `b`; start from 0xffffffff and invert at the end. */
export function crcUpdate(c: number, b: Uint8Array): number {
  for (let i = 0; i < b.length; i++) c = crcTable[(c ^ b[i]) & 0xff] ^ (c >>> 8);
  return c;
}

/** A chunk as its head, its body (not copied) and its CRC. */
function chunk(type: string, body: Uint8Array): Uint8Array[] {
  const head = new Uint8Array(8);
  new DataView(head.buffer).setUint32(0, body.length);
  for (let i = 0; i < 4; i++) head[4 + i] = type.charCodeAt(i);
  const tail = new Uint8Array(4);
  new DataView(tail.buffer).setUint32(0, (crcUpdate(crcUpdate(0xffffffff, head.subarray(4)), body) ^ 0xffffffff) >>> 0);
  return [head, body, tail];
}

function concat(parts: Uint8Array[]): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(parts.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of parts) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

/** A chunk in one buffer, for whoever hands chunks on one by one. */
const joinedChunk = (type: string, body: Uint8Array) => concat(chunk(type, body));

/** The signature and the IHDR chunk. */
function header(p: { width: number; height: number; channels: 3 | 4; depth: 8 | 16 }): Uint8Array<ArrayBuffer>[] {
  const ihdr = new Uint8Array(13);
  const view = new DataView(ihdr.buffer);
  view.setUint32(0, p.width);
  view.setUint32(4, p.height);
  ihdr[8] = p.depth;
  ihdr[9] = p.channels === 4 ? 6 : 2;
  return [new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), joinedChunk("IHDR", ihdr)];
}

/**
 * `deflate` gives one zlib stream (RFC 1950) of all the pieces it is handed,
 * in order; the rows go to it a few at a time, so the filtered picture is
 * never held whole beside the picture. `idat`, where given, makes the
 * stream of the scanlines instead, in pieces that are each a chunk.
 */
export function encodePng(
  p: TiffPicture,
  deflate: (pieces: Iterable<Uint8Array>) => Uint8Array,
  idat?: (bands: PngBands) => Uint8Array[],
): Uint8Array {
  return concat(encodePngParts(bandOf(p), p.icc, deflate, idat));
}

/**
 * The file `encodePng` writes, as the run of its parts (each chunk's head,
 * body and CRC), none of them copied into one buffer: whoever takes them
 * hands them on as they are, so a large file is never held twice.
 */
export function encodePngParts(
  p: PngBands,
  icc: Uint8Array | null,
  deflate: (pieces: Iterable<Uint8Array>) => Uint8Array,
  idat: (bands: PngBands) => Uint8Array[] = (bands) => [deflate(filteredRows(bands))],
): Uint8Array[] {
  const parts: Uint8Array[] = header(p);
  if (icc) {
    const name = "ICC profile";
    const packed = deflate([icc]);
    const body = new Uint8Array(name.length + 2 + packed.length);
    for (let i = 0; i < name.length; i++) body[i] = name.charCodeAt(i);
    body.set(packed, name.length + 2);
    parts.push(...chunk("iCCP", body));
  }
  for (const piece of idat(p)) parts.push(...chunk("IDAT", piece));
  parts.push(...chunk("IEND", new Uint8Array(0)));
  return parts;
}

/** A picture read a band of rows at a time: `band(y0, rows)` gives those rows' samples, row after row. */
export interface PngBands {
  width: number;
  height: number;
  channels: 3 | 4;
  depth: 8 | 16;
  band(y0: number, rows: number): Uint8Array | Uint8ClampedArray | Uint16Array;
}

export const bandOf = (p: TiffPicture): PngBands => {
  const rowSamples = p.width * p.channels;
  return { ...p, band: (y0, rows) => p.data.subarray(y0 * rowSamples, (y0 + rows) * rowSamples) };
};

/**
 * An opaque RGBA picture as 8-bit RGB rows, a band at a time: the PNG of a
 * picture already made into the working image's RGBA is written from it, so
 * the picture it came from can go first.
 */
export function rgbBandsOf(rgba: Uint8Array | Uint8ClampedArray, width: number, height: number): PngBands {
  const px = new Uint32Array(rgba.buffer, rgba.byteOffset, width * height);
  return {
    width,
    height,
    channels: 3,
    depth: 8,
    band: (y0, rows) => {
      const out = new Uint8Array(rows * width * 3);
      copyRgb(px, y0 * width, rows * width, out);
      return out;
    },
  };
}

/** `count` pixels of `px` from `from` as RGB bytes (every engine that runs this is little-endian). */
function copyRgb(px: Uint32Array, from: number, count: number, out: Uint8Array) {
  for (let i = 0, o = 0; i < count; i++, o += 3) {
    const v = px[from + i];
    out[o] = v & 255;
    out[o + 1] = (v >>> 8) & 255;
    out[o + 2] = (v >>> 16) & 255;
  }
}

/**
 * The picture's rows as PNG scanlines, a band of about 1 MB at a time. Every
 * row has the Sub filter (each byte less the one a pixel before): photos are
 * smooth, so this makes the data far smaller and quicker to compress. Samples
 * of 16 bits are big-endian.
 */
function* filteredRows(p: PngBands): Generator<Uint8Array> {
  const rowBytes = 1 + p.width * p.channels * (p.depth / 8);
  const band = Math.max(1, Math.min(p.height, Math.floor((1 << 20) / rowBytes)));
  const row = new Uint8Array(rowBytes - 1);
  for (let y0 = 0; y0 < p.height; y0 += band) {
    const rows = Math.min(band, p.height - y0);
    // A fresh buffer each time: the deflater may keep the one it was given.
    const raw = new Uint8Array(rowBytes * rows);
    filterBand(p, p.band(y0, rows), rows, row, raw);
    yield raw;
  }
}

/**
 * The band's `rows` rows of `samples` as scanlines into `raw`, `row` holding
 * each row's bytes on the way. Apart from the generator: engines compile a
 * plain function's loops far better than a generator's.
 */
function filterBand(p: PngBands, samples: ReturnType<PngBands["band"]>, rows: number, row: Uint8Array, raw: Uint8Array) {
  const rowSamples = p.width * p.channels;
  const pixelBytes = p.channels * (p.depth / 8);
  const rowBytes = row.length + 1;
  for (let k = 0; k < rows; k++) {
    const from = k * rowSamples;
    if (p.depth === 8) {
      row.set(samples.subarray(from, from + rowSamples));
    } else {
      for (let i = 0; i < rowSamples; i++) {
        const v = samples[from + i];
        row[2 * i] = v >> 8;
        row[2 * i + 1] = v & 255;
      }
    }
    const base = k * rowBytes + 1;
    raw[base - 1] = 1;
    for (let i = 0; i < pixelBytes; i++) raw[base + i] = row[i];
    for (let i = pixelBytes; i < row.length; i++) raw[base + i] = (row[i] - row[i - pixelBytes]) & 255;
  }
}

/** How much of the compressed stream each IDAT chunk of a streamed PNG holds. */
export const idatPiece = 256 << 10;

/**
 * Writes a picture read band by band as a PNG file, in pieces: the header,
 * one IDAT chunk per `idatPiece` bytes of the compressed stream and the end.
 * `deflate` compresses the scanlines it is handed, in order, into one zlib
 * stream that it gives out as it goes; the pieces depend only on that stream,
 * never on how it was cut. Whoever holds the pieces can hand them on one at
 * a time, so no part of the way needs the whole file in one buffer.
 */
export async function encodePngPieces(
  p: PngBands,
  deflate: (scanlines: Iterable<Uint8Array>) => AsyncIterable<Uint8Array>,
): Promise<Uint8Array<ArrayBuffer>[]> {
  const pieces: Uint8Array<ArrayBuffer>[] = header(p);
  let body = new Uint8Array(idatPiece);
  let filled = 0;
  for await (const out of deflate(filteredRows(p))) {
    for (let at = 0; at < out.length; ) {
      const n = Math.min(out.length - at, idatPiece - filled);
      body.set(out.subarray(at, at + n), filled);
      filled += n;
      at += n;
      if (filled === idatPiece) {
        pieces.push(joinedChunk("IDAT", body));
        body = new Uint8Array(idatPiece);
        filled = 0;
      }
    }
  }
  if (filled > 0) pieces.push(joinedChunk("IDAT", body.subarray(0, filled)));
  pieces.push(joinedChunk("IEND", new Uint8Array(0)));
  return pieces;
}

/**
 * The engine's own zlib (CompressionStream "deflate" is RFC 1950) over the
 * scanlines, written one after another and read as they come out.
 */
export async function* streamDeflate(scanlines: Iterable<Uint8Array>): AsyncGenerator<Uint8Array> {
  const stream = new CompressionStream("deflate");
  const writer = stream.writable.getWriter();
  const writing = (async () => {
    try {
      for (const s of scanlines) await writer.write(s as Uint8Array<ArrayBuffer>);
      await writer.close();
    } catch (err) {
      // The reader then fails with the same error instead of waiting for ever.
      await writer.abort(err).catch(() => {});
      throw err;
    }
  })();
  // Seen by the reader's failure first; this keeps it from being reported twice.
  writing.catch(() => {});
  const reader = stream.readable.getReader();
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    yield value;
  }
  await writing;
}

/** Whether this engine can stream a PNG of its own. */
export const pngStreamable = () => typeof CompressionStream === "function";
