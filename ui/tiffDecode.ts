// Reads the first page of a TIFF file into plain pixels, the way libtiff's own
// RGBA reader sees it: every photometric interpretation a photo can come in,
// 1 to 16 bits per sample, 32-bit integers, 16/32/64-bit floats, planes or
// interleaved samples, strips or tiles, both predictors, associated or
// unassociated alpha, and the Orientation tag. The codecs that decompress a
// strip or a tile are handed in, so this runs the same in the worker and in
// tests. What cannot be shown correctly is refused with a message that names
// it; a wrong picture is never returned.

import { maxCanvasPixels } from "./imageHeader.ts";

export interface TiffCodecs {
  /** zlib (Deflate) stream to bytes. */
  inflate(data: Uint8Array): Uint8Array;
  /**
   * A baseline JPEG stream to its interleaved 8-bit components: "ycbcr" ones
   * converted to RGB, "rgb" and "other" (grey, CMYK) ones as they are.
   */
  jpeg(data: Uint8Array, kind: "ycbcr" | "rgb" | "other"): JpegPixels | Promise<JpegPixels>;
  /** CCITT Group 3 / 4 or modified Huffman data of one chunk to packed bits, 0 = white. */
  fax?(kind: 2 | 3 | 4, data: Uint8Array, width: number, rows: number, options: number): Uint8Array;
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

const typeSizes: Record<number, number> = { 1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8, 13: 4 };

interface Entry {
  type: number;
  count: number;
  at: number;
}

class Reader {
  readonly le: boolean;
  readonly view: DataView;
  constructor(readonly b: Uint8Array) {
    this.le = b[0] === 0x49;
    this.view = new DataView(b.buffer, b.byteOffset, b.byteLength);
  }
  u16(i: number) {
    if (i + 2 > this.b.length) damaged();
    return this.view.getUint16(i, this.le);
  }
  u32(i: number) {
    if (i + 4 > this.b.length) damaged();
    return this.view.getUint32(i, this.le);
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
      const size = (typeSizes[type] ?? 0) * count;
      const at = size <= 4 ? e + 8 : r.u32(e + 8);
      if (size > 0 && at + size > r.b.length) {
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
          out.push(r.b[e.at + k]);
          break;
        case 6:
          out.push((r.b[e.at + k] << 24) >> 24);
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
          out.push(r.view.getFloat32(e.at + 4 * k, r.le));
          break;
        case 12:
          out.push(r.view.getFloat64(e.at + 8 * k, r.le));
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
    return this.r.b.subarray(e.at, e.at + e.count);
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

function unpackBits(src: Uint8Array, expected: number): Uint8Array {
  const out = new Uint8Array(expected);
  let i = 0;
  let o = 0;
  while (i < src.length && o < expected) {
    const n = (src[i++] << 24) >> 24;
    if (n >= 0) {
      for (let k = 0; k <= n && i < src.length && o < expected; k++) out[o++] = src[i++];
    } else if (n !== -128) {
      const v = src[i++];
      for (let k = 0; k < 1 - n && o < expected; k++) out[o++] = v;
    }
  }
  return out;
}

/**
 * TIFF's LZW: MSB-first codes of 9 to 12 bits, with the early width change.
 * Files from writers before TIFF 6.0 pack the codes LSB-first and widen them
 * one code later; libtiff tells them by their first two bytes, and so do we.
 */
export function lzwDecode(src: Uint8Array, expected: number): Uint8Array {
  const compat = src.length >= 2 && src[0] === 0 && (src[1] & 1) === 1;
  const early = compat ? 0 : 1;
  const out = new Uint8Array(expected);
  const prefix = new Int32Array(4096);
  const suffix = new Uint8Array(4096);
  const first = new Uint8Array(4096);
  const length = new Int32Array(4096);
  for (let c = 0; c < 256; c++) {
    prefix[c] = -1;
    suffix[c] = c;
    first[c] = c;
    length[c] = 1;
  }
  let o = 0;
  let next = 258;
  let width = 9;
  let previous = -1;
  let bitPos = 0;
  const totalBits = src.length * 8;
  const write = (code: number) => {
    const n = length[code];
    let end = o + n;
    let c = code;
    for (let k = end - 1; k >= o; k--) {
      if (k < expected) out[k] = suffix[c];
      c = prefix[c];
    }
    o = end = Math.min(end, expected);
  };
  while (o < expected && bitPos + width <= totalBits) {
    let code = 0;
    if (compat) {
      for (let k = 0; k < width; k++) code |= ((src[(bitPos + k) >> 3] >> ((bitPos + k) & 7)) & 1) << k;
    } else {
      for (let k = 0; k < width; k++) code = (code << 1) | ((src[(bitPos + k) >> 3] >> (7 - ((bitPos + k) & 7))) & 1);
    }
    bitPos += width;
    if (code === 257) break;
    if (code === 256) {
      next = 258;
      width = 9;
      previous = -1;
      continue;
    }
    if (previous === -1) {
      if (code > 255) damaged();
      write(code);
      previous = code;
      continue;
    }
    if (code < next) {
      write(code);
      if (next < 4096) {
        prefix[next] = previous;
        suffix[next] = first[code];
        first[next] = first[previous];
        length[next] = length[previous] + 1;
        next++;
      }
    } else if (code === next && next < 4096) {
      prefix[next] = previous;
      suffix[next] = first[previous];
      first[next] = first[previous];
      length[next] = length[previous] + 1;
      next++;
      write(code);
    } else {
      damaged();
    }
    previous = code;
    if (next + early >= 1 << width && width < 12) width++;
  }
  return out;
}

export interface TiffLayout {
  width: number;
  height: number;
  orientation: number;
}

/** Decodes the first page of a TIFF file. */
export async function decodeTiff(bytes: Uint8Array, codecs: TiffCodecs): Promise<TiffPicture> {
  if (bytes.length < 8) damaged();
  const r = new Reader(bytes);
  const p = new Page(r);
  const width = p.one(256, 0);
  const height = p.one(257, 0);
  if (width <= 0 || height <= 0) damaged();
  const compression = p.one(259, 1);
  const spp = p.one(277, 1);
  const bpsList = p.numbers(258) ?? [1];
  const bps = bpsList[0];
  if (bpsList.some((b) => b !== bps)) unsupported("Mixed bit depth");
  const sampleFormat = p.one(339, 1);
  const planar = spp > 1 ? p.one(284, 1) : 1;
  const predictor = p.one(317, 1);
  const fillOrder = p.one(266, 1);
  let photometric = p.one(262, spp >= 3 ? 2 : 1);
  const extra = p.numbers(338) ?? [];

  if (compressionNames[compression]) unsupported(compressionNames[compression]);
  if (![1, 2, 3, 4, 5, 6, 7, 8, 32773, 32946].includes(compression)) unsupported(`Compression ${compression}`);
  // Old-style JPEG is read only where the page holds one whole JPEG stream
  // (JPEGInterchangeFormat), the form most such files take; libtiff's other
  // reconstructions from scattered tables are not attempted.
  const oldJpeg = compression === 6 ? wholeJpeg(p, bytes) : null;
  if (compression === 6 && (!oldJpeg || bps !== 8 || planar !== 1)) unsupported("Old-style JPEG-compressed");
  if ((compression === 2 || compression === 3 || compression === 4) && (bps !== 1 || spp !== 1)) damaged();
  if ((compression === 2 || compression === 3 || compression === 4) && !codecs.fax) unsupported("CCITT-compressed");
  if (sampleFormat === 2) unsupported("Signed-integer");
  if (sampleFormat !== 1 && sampleFormat !== 3) unsupported("Complex-sample");
  if (sampleFormat === 3 ? ![16, 24, 32, 64].includes(bps) : !(bps >= 1 && bps <= 16) && bps !== 32) unsupported(`${bps}-bit`);
  if (compression === 7 && bps !== 8) unsupported(`${bps}-bit JPEG-compressed`);
  if (predictor === 2 && ![8, 16, 32].includes(bps)) damaged();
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
  // Each tile is decoded whole into a buffer of its declared size, so a tile
  // no page could be is refused before that room is made: a file of a few
  // bytes would otherwise claim gigabytes.
  if (tiled && tileW * rowsPer > maxCanvasPixels) damaged();
  const across = Math.ceil(width / tileW);
  const down = Math.ceil(height / rowsPer);
  const offsets = p.numbers(tiled ? 324 : 273) ?? damaged();
  const counts = p.numbers(tiled ? 325 : 279) ?? [];
  const planes = planar === 2 ? spp : 1;
  const perChunk = planar === 2 ? 1 : spp;
  if (offsets.length < across * down * planes) damaged();

  const floats = sampleFormat === 3;
  // Samples of the whole page, interleaved: integers as read, floats as floats.
  const total = width * height * spp;
  const samples: Float32Array | Uint16Array | Uint32Array = floats ? new Float32Array(total) : bps <= 16 ? new Uint16Array(total) : new Uint32Array(total);
  const jpegTables = p.bytes(347);
  const faxOptions = p.one(compression === 4 ? 293 : 292, 0);

  if (oldJpeg) {
    // As for a strip: a frame far larger than the page is refused before the
    // decoder makes room for it, allowing for a page coded in whole blocks.
    const frame = jpegFrameSize(oldJpeg);
    const blocks = (n: number) => Math.ceil(n / 32) * 32;
    if (frame && (frame.width > blocks(width) || frame.height > blocks(height))) damaged();
    let decoded;
    try {
      decoded = await codecs.jpeg(oldJpeg, jpegYcc ? "ycbcr" : photometric === 2 ? "rgb" : "other");
    } catch {
      return damaged();
    }
    if (decoded.components !== spp || decoded.width < width || decoded.height < height) damaged();
    for (let y = 0; y < height; y++) {
      for (let i = 0; i < width * spp; i++) samples[y * width * spp + i] = decoded.data[y * decoded.width * spp + i];
    }
  }
  for (let plane = 0; plane < (oldJpeg ? 0 : planes); plane++) {
    for (let cy = 0; cy < down; cy++) {
      for (let cx = 0; cx < across; cx++) {
        const index = plane * across * down + cy * across + cx;
        const y0 = cy * rowsPer;
        const x0 = cx * tileW;
        // A strip's last rows may be missing; a tile is always whole.
        const rows = tiled ? rowsPer : Math.min(rowsPer, height - y0);
        const rowBytes = Math.ceil((tileW * perChunk * bps) / 8);
        const expected = rowBytes * rows;
        const at = offsets[index];
        const count = counts[index] ?? (compression === 1 ? expected : bytes.length - at);
        if (at >= bytes.length && count > 0) damaged();
        let raw = bytes.subarray(at, Math.min(bytes.length, at + count));
        if (fillOrder === 2 && compression !== 7) raw = reverseBits(raw);
        let data: Uint8Array;
        switch (compression) {
          case 1:
            data = raw;
            break;
          case 32773:
            data = unpackBits(raw, expected);
            break;
          case 5:
            data = lzwDecode(raw, expected);
            break;
          case 8:
          case 32946:
            try {
              data = codecs.inflate(raw);
            } catch {
              return damaged();
            }
            break;
          case 7: {
            const stream = jpegTables ? joinJpeg(jpegTables, raw) : raw;
            // The JPEG decoder makes room for the frame its stream declares
            // before it reads any data, so a frame larger than the tile or
            // strip is refused first. Some writers code a strip's rows in
            // whole blocks (at most 32 rows), or the last strip at the full
            // strip height.
            const frame = jpegFrameSize(stream);
            if (frame && (frame.width > tileW || frame.height > (tiled ? rowsPer : Math.ceil(rowsPer / 32) * 32))) damaged();
            let decoded;
            try {
              decoded = await codecs.jpeg(stream, jpegYcc ? "ycbcr" : photometric === 2 ? "rgb" : "other");
            } catch {
              return damaged();
            }
            if (decoded.components !== perChunk) damaged();
            // The JPEG stream's rows may be narrower than the tile; place them row by row.
            data = new Uint8Array(expected);
            const w = Math.min(decoded.width, tileW);
            for (let y = 0; y < Math.min(rows, decoded.height); y++) {
              data.set(decoded.data.subarray(y * decoded.width * perChunk, (y * decoded.width + w) * perChunk), y * rowBytes);
            }
            break;
          }
          default:
            try {
              data = codecs.fax!(compression as 2 | 3 | 4, raw, tileW, rows, faxOptions);
            } catch (err) {
              if (err instanceof TiffError) throw err;
              return damaged();
            }
        }
        if (data.length < expected) {
          // Short data reads as zeros, as libtiff does after its warning.
          const padded = new Uint8Array(expected);
          padded.set(data);
          data = padded;
        }
        if (predictor === 2) undoHorizontal(data, rowBytes, rows, tileW * perChunk, perChunk, bps, r.le);
        if (predictor === 3) data = undoFloatingPoint(data, rowBytes, rows, tileW * perChunk, perChunk, bps);
        // Floating-point predictor rows come out big-endian.
        const le = predictor === 3 ? false : r.le;
        placeChunk(samples, data, { x0, y0, tileW, rows, rowBytes, perChunk, plane, spp, width, height, bps, floats, le });
      }
    }
  }

  const colorMap = photometric === 3 ? (p.numbers(320) ?? fail("The TIFF file's colour map is missing")) : null;
  if (colorMap && colorMap.length < 3 * (1 << bps)) damaged();
  const depth: 8 | 16 = bps > 8 || floats ? 16 : 8;
  const channels: 3 | 4 = alphaKind === 1 || alphaKind === 2 ? 4 : 3;
  const picture = toRgb(samples, { width, height, spp, bps, photometric, floats, colorMap, alphaKind, depth, channels });
  const icc = p.bytes(34675);
  const iccIsRgb = !!icc && icc.length >= 20 && String.fromCharCode(icc[16], icc[17], icc[18], icc[19]) === "RGB ";
  return orient({ width, height, channels, depth, data: picture, icc: iccIsRgb && colours === 3 && photometric === 2 ? icc.slice() : null }, p.one(274, 1));
}

function fail(message: string): never {
  throw new TiffError(message);
}

/** The whole JPEG stream an old-style JPEG page points to, when it is one. */
function wholeJpeg(p: Page, bytes: Uint8Array): Uint8Array | null {
  const at = p.one(513, 0);
  const length = p.one(514, 0);
  if (at <= 0 || length < 4 || at + length > bytes.length) return null;
  if (bytes[at] !== 0xff || bytes[at + 1] !== 0xd8) return null;
  return bytes.subarray(at, at + length);
}

/** The size a JPEG stream's frame header declares; null when no frame header comes before the first scan. */
function jpegFrameSize(b: Uint8Array): { width: number; height: number } | null {
  let i = 2;
  while (i + 4 <= b.length) {
    if (b[i] !== 0xff || b[i + 1] === 0xff) {
      // Stray and fill bytes between segments.
      i++;
      continue;
    }
    const marker = b[i + 1];
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {
      i += 2;
      continue;
    }
    if (marker === 0xda || marker === 0xd9) return null;
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      if (i + 9 > b.length) return null;
      return { height: (b[i + 5] << 8) | b[i + 6], width: (b[i + 7] << 8) | b[i + 8] };
    }
    i += 2 + ((b[i + 2] << 8) | b[i + 3]);
  }
  return null;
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

function undoHorizontal(d: Uint8Array, rowBytes: number, rows: number, rowSamples: number, stride: number, bps: number, le: boolean) {
  const view = new DataView(d.buffer, d.byteOffset, d.byteLength);
  for (let y = 0; y < rows; y++) {
    const base = y * rowBytes;
    if (bps === 8) {
      for (let i = stride; i < rowSamples; i++) d[base + i] = (d[base + i] + d[base + i - stride]) & 255;
    } else if (bps === 16) {
      for (let i = stride; i < rowSamples; i++) {
        view.setUint16(base + 2 * i, (view.getUint16(base + 2 * i, le) + view.getUint16(base + 2 * (i - stride), le)) & 0xffff, le);
      }
    } else {
      for (let i = stride; i < rowSamples; i++) {
        view.setUint32(base + 4 * i, (view.getUint32(base + 4 * i, le) + view.getUint32(base + 4 * (i - stride), le)) >>> 0, le);
      }
    }
  }
}

/** The floating-point predictor: byte-wise differences over byte planes, most significant plane first. */
function undoFloatingPoint(d: Uint8Array, rowBytes: number, rows: number, rowSamples: number, stride: number, bps: number): Uint8Array {
  const bytesPer = bps / 8;
  const out = new Uint8Array(d.length);
  const n = rowSamples * bytesPer;
  for (let y = 0; y < rows; y++) {
    const base = y * rowBytes;
    const row = d.slice(base, base + n);
    for (let i = stride; i < n; i++) row[i] = (row[i] + row[i - stride]) & 255;
    for (let s = 0; s < rowSamples; s++) {
      for (let b = 0; b < bytesPer; b++) out[base + s * bytesPer + b] = row[b * rowSamples + s];
    }
  }
  return out;
}

interface Place {
  x0: number;
  y0: number;
  tileW: number;
  rows: number;
  rowBytes: number;
  perChunk: number;
  plane: number;
  spp: number;
  width: number;
  height: number;
  bps: number;
  floats: boolean;
  le: boolean;
}

function halfToFloat(h: number): number {
  const s = h & 0x8000 ? -1 : 1;
  const e = (h >> 10) & 0x1f;
  const f = h & 0x3ff;
  if (e === 0) return s * f * 2 ** -24;
  if (e === 31) return f ? NaN : s * Infinity;
  return s * (1 + f / 1024) * 2 ** (e - 15);
}

function placeChunk(samples: Float32Array | Uint16Array | Uint32Array, d: Uint8Array, o: Place) {
  const view = new DataView(d.buffer, d.byteOffset, d.byteLength);
  const w = Math.min(o.tileW, o.width - o.x0);
  const h = Math.min(o.rows, o.height - o.y0);
  const n = w * o.perChunk;
  for (let y = 0; y < h; y++) {
    const base = y * o.rowBytes;
    let dst = ((o.y0 + y) * o.width + o.x0) * o.spp + o.plane;
    const step = o.perChunk === o.spp ? 1 : o.spp;
    for (let i = 0; i < n; i++, dst += step) {
      let v: number;
      switch (o.bps) {
        case 8:
          v = d[base + i];
          break;
        case 16:
          v = o.floats ? halfToFloat(view.getUint16(base + 2 * i, o.le)) : view.getUint16(base + 2 * i, o.le);
          break;
        case 32:
          v = o.floats ? view.getFloat32(base + 4 * i, o.le) : view.getUint32(base + 4 * i, o.le);
          break;
        case 64:
          v = view.getFloat64(base + 8 * i, o.le);
          break;
        case 24: {
          // 24-bit floats: sign, 7-bit exponent, 16-bit mantissa.
          const at = base + 3 * i;
          const bits = o.le ? d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) : (d[at] << 16) | (d[at + 1] << 8) | d[at + 2];
          const e = (bits >> 16) & 0x7f;
          const m = bits & 0xffff;
          v = (bits & 0x800000 ? -1 : 1) * (e === 0 ? (m / 65536) * 2 ** -62 : (1 + m / 65536) * 2 ** (e - 63));
          break;
        }
        default: {
          // 1 to 16 bits, packed most significant bit first.
          let bit = i * o.bps;
          v = 0;
          for (let k = 0; k < o.bps; k++, bit++) v = (v << 1) | ((d[base + (bit >> 3)] >> (7 - (bit & 7))) & 1);
        }
      }
      samples[dst] = v;
    }
  }
}

interface Convert {
  width: number;
  height: number;
  spp: number;
  bps: number;
  photometric: number;
  floats: boolean;
  colorMap: number[] | null;
  alphaKind: number;
  depth: 8 | 16;
  channels: 3 | 4;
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

function toRgb(s: Float32Array | Uint16Array | Uint32Array, c: Convert): Uint8Array | Uint16Array {
  const pixels = c.width * c.height;
  const out = c.depth === 16 ? new Uint16Array(pixels * c.channels) : new Uint8Array(pixels * c.channels);
  const scale = c.depth === 16 ? 65535 : 255;
  const max = c.floats ? 1 : c.bps === 32 ? 4294967295 : (1 << c.bps) - 1;
  const colours = c.photometric === 2 || c.photometric === 8 || c.photometric === 9 ? 3 : c.photometric === 5 ? 4 : 1;
  const map = c.colorMap;
  const mapScale = map && map.every((v) => v < 256) ? 255 : 65535;
  const entries = 1 << c.bps;
  const rgb = [0, 0, 0];
  for (let i = 0, src = 0, dst = 0; i < pixels; i++, src += c.spp, dst += c.channels) {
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
    if (c.channels === 4) {
      const alpha = clamp01(s[src + colours] / max);
      if (c.alphaKind === 1 && alpha > 0) {
        for (let k = 0; k < 3; k++) rgb[k] = clamp01(rgb[k] / alpha);
      }
      out[dst + 3] = Math.round(alpha * scale);
    }
    out[dst] = Math.round(rgb[0] * scale);
    out[dst + 1] = Math.round(rgb[1] * scale);
    out[dst + 2] = Math.round(rgb[2] * scale);
  }
  return out;
}

/** Applies the Orientation tag: the picture as it is meant to be seen. */
export function orient(p: TiffPicture, orientation: number): TiffPicture {
  if (orientation <= 1 || orientation > 8) return p;
  const { width: w, height: h, channels: n } = p;
  const swap = orientation >= 5;
  const ow = swap ? h : w;
  const oh = swap ? w : h;
  const out = p.depth === 16 ? new Uint16Array(p.data.length) : new Uint8Array(p.data.length);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      let tx: number, ty: number;
      switch (orientation) {
        case 2: tx = w - 1 - x; ty = y; break;
        case 3: tx = w - 1 - x; ty = h - 1 - y; break;
        case 4: tx = x; ty = h - 1 - y; break;
        case 5: tx = y; ty = x; break;
        case 6: tx = h - 1 - y; ty = x; break;
        case 7: tx = h - 1 - y; ty = w - 1 - x; break;
        default: tx = y; ty = w - 1 - x; break;
      }
      const from = (y * w + x) * n;
      const to = (ty * ow + tx) * n;
      for (let k = 0; k < n; k++) out[to + k] = p.data[from + k];
    }
  }
  return { ...p, width: ow, height: oh, data: out };
}
