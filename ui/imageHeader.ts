// Reads the declared pixel size of an image file from its header, and checks
// that the file is whole enough to be worth decoding. A decoder trusts the
// header: a tiny file that claims an enormous size makes it allocate
// gigabytes, and a canvas beyond the engine's limit yields no pixels at all
// (WebKit only logs a warning). So the size is known, and refused when no
// canvas could hold it, before any decoder runs.

import { HeldRanges, tiffTypeSizes } from "./tiffRanges.ts";

export type HeaderFormat = "jpeg" | "png" | "webp" | "tiff";

export interface ImageHeader {
  format: HeaderFormat;
  width: number;
  height: number;
}

/**
 * The largest canvas both engines give pixels for. Chromium and WebKit both
 * cap a canvas at 268,435,456 px (16,384 squared); Chromium allows up to
 * 65,535 px on one side, WebKitGTK's cairo surfaces only 32,767. A TIFF page
 * is held whole, at up to 16 bits a sample, while it is converted, so it is
 * kept within these.
 */
export const maxCanvasPixels = 268_435_456;
export const maxCanvasSide = 32_767;

/**
 * The largest JPEG, PNG or WebP picture opened. These go to the engine's own
 * decoder, and only their scaled working image is ever a canvas: both engines
 * decode and scale 65,500 x 200 and 40,000 x 7,000 px pictures, so the side is
 * bounded by the formats (JPEG's 65,535) and the area, 1 GiB of decoded
 * pixels, by memory.
 */
export const maxPictureSide = 65_535;
export const maxPicturePixels = maxCanvasPixels;

function fail(message: string): never {
  throw new Error(message);
}

const damaged = (what: string) => fail(`The ${what} file is damaged or incomplete`);

export function sniffFormat(b: Uint8Array): HeaderFormat | null {
  if (b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return "jpeg";
  if (b.length >= 8 && b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47 && b[4] === 0x0d && b[5] === 0x0a && b[6] === 0x1a && b[7] === 0x0a) return "png";
  if (b.length >= 12 && ascii(b, 0, 4) === "RIFF" && ascii(b, 8, 4) === "WEBP") return "webp";
  if (b.length >= 4 && ((b[0] === 0x49 && b[1] === 0x49) || (b[0] === 0x4d && b[1] === 0x4d))) {
    const le = b[0] === 0x49;
    const magic = le ? b[2] | (b[3] << 8) : (b[2] << 8) | b[3];
    if (magic === 42 || magic === 43) return "tiff";
  }
  return null;
}

/** The kinds of picture the engines decode, told by their first bytes; TIFF is the page's own decoder's. */
export type PictureKind = HeaderFormat | "gif" | "bmp" | "ico" | "avif" | "jxl";

const isoBrands = new Set(["avif", "avis", "heic", "heix", "hevc", "heim", "heis", "mif1", "msf1"]);
const bmpHeaderSizes = new Set([12, 16, 40, 52, 56, 64, 108, 124]);

/**
 * What a file's first bytes say it is, or null when they say nothing a
 * decoder would know (an SVG, a text file, a cut-off stub): then only the
 * file's name and type are left to go by.
 */
export function pictureKind(b: Uint8Array): PictureKind | null {
  const format = sniffFormat(b);
  if (format) return format;
  if (b.length >= 6 && (ascii(b, 0, 6) === "GIF87a" || ascii(b, 0, 6) === "GIF89a")) return "gif";
  // "BM" alone begins too many texts: the size of the info header that follows must be one that exists.
  if (b.length >= 18 && b[0] === 0x42 && b[1] === 0x4d && bmpHeaderSizes.has(le32(b, 14))) return "bmp";
  if (b.length >= 6 && b[0] === 0 && b[1] === 0 && (b[2] === 1 || b[2] === 2) && b[3] === 0 && le16(b, 4) > 0) return "ico";
  if (b.length >= 12 && ascii(b, 4, 4) === "ftyp" && isoBrands.has(ascii(b, 8, 4))) return "avif";
  if (b.length >= 2 && b[0] === 0xff && b[1] === 0x0a) return "jxl";
  if (b.length >= 12 && be32(b, 0) === 12 && ascii(b, 4, 4) === "JXL ") return "jxl";
  return null;
}

function ascii(b: Uint8Array, at: number, n: number): string {
  let s = "";
  for (let i = 0; i < n && at + i < b.length; i++) s += String.fromCharCode(b[at + i]);
  return s;
}

const be16 = (b: Uint8Array, i: number) => (b[i] << 8) | b[i + 1];
const be32 = (b: Uint8Array, i: number) => ((b[i] << 24) >>> 0) + ((b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]);
const le16 = (b: Uint8Array, i: number) => b[i] | (b[i + 1] << 8);
const le24 = (b: Uint8Array, i: number) => b[i] | (b[i + 1] << 8) | (b[i + 2] << 16);
const le32 = (b: Uint8Array, i: number) => (b[i] | (b[i + 1] << 8) | (b[i + 2] << 16)) + ((b[i + 3] << 24) >>> 0);

/** Start-of-frame markers: every SOFn except DHT (C4), JPG (C8) and DAC (CC). */
function isStartOfFrame(m: number): boolean {
  return m >= 0xc0 && m <= 0xcf && m !== 0xc4 && m !== 0xc8 && m !== 0xcc;
}

function readJpeg(b: Uint8Array): ImageHeader {
  let i = 2;
  let width = -1;
  let height = -1;
  for (;;) {
    if (i + 4 > b.length) damaged("JPEG");
    if (b[i] !== 0xff) {
      // Stray bytes between segments: decoders skip them to the next marker.
      i++;
      continue;
    }
    const marker = b[i + 1];
    if (marker === 0xff) {
      i++; // fill byte
      continue;
    }
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      i += 2;
      continue;
    }
    if (marker === 0xd9) damaged("JPEG"); // ends before any scan
    const length = be16(b, i + 2);
    if (length < 2) damaged("JPEG");
    if (isStartOfFrame(marker)) {
      if (i + 9 > b.length) damaged("JPEG");
      height = be16(b, i + 5);
      width = be16(b, i + 7);
    }
    if (marker === 0xda) {
      if (width < 0) damaged("JPEG");
      // Entropy-coded data never holds FF D9 (FF is stuffed), so the end-of-image
      // marker after the first scan tells a whole file from a cut-off one.
      const scan = i + 2 + length;
      for (let j = b.length - 2; j >= scan; j--) {
        if (b[j] === 0xff && b[j + 1] === 0xd9) return { format: "jpeg", width, height };
      }
      damaged("JPEG");
    }
    i += 2 + length;
  }
}

function readPng(b: Uint8Array): ImageHeader {
  if (b.length < 33 || ascii(b, 12, 4) !== "IHDR") damaged("PNG");
  const header: ImageHeader = { format: "png", width: be32(b, 16), height: be32(b, 20) };
  // Walk the chunks to the end marker; a cut-off file runs out before it.
  let i = 8;
  let sawData = false;
  while (i + 12 <= b.length) {
    const length = be32(b, i);
    const type = ascii(b, i + 4, 4);
    if (type === "IDAT") sawData = true;
    if (type === "IEND") {
      if (!sawData) damaged("PNG");
      return header;
    }
    i += 12 + length;
  }
  return damaged("PNG");
}

const animationChunks = new Set(["acTL", "fcTL", "fdAT"]);

/**
 * An animated PNG without its animation: the chunks that describe frames are
 * left out, so a decoder sees only the still default image (its IDAT). The
 * frame count of an animation is whatever the file claims, and WebKit's
 * decoder ends its process on some claims. Null when the file has no such
 * chunk (or is no PNG); expects a file that `readImageHeader` accepted.
 */
export function stillPng(b: Uint8Array): Uint8Array | null {
  if (sniffFormat(b) !== "png") return null;
  const kept: Uint8Array[] = [b.subarray(0, 8)];
  let dropped = false;
  let i = 8;
  while (i + 12 <= b.length) {
    const end = i + 12 + be32(b, i);
    const type = ascii(b, i + 4, 4);
    if (animationChunks.has(type)) dropped = true;
    else kept.push(b.subarray(i, Math.min(end, b.length)));
    if (type === "IEND") break;
    i = end;
  }
  if (!dropped) return null;
  const out = new Uint8Array(kept.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of kept) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

function readWebp(b: Uint8Array): ImageHeader {
  if (b.length < 12 || le32(b, 4) + 8 > b.length) damaged("WebP");
  if (b.length < 30) damaged("WebP");
  const chunk = ascii(b, 12, 4);
  const at = 20;
  if (chunk === "VP8 ") {
    if (b[at + 3] !== 0x9d || b[at + 4] !== 0x01 || b[at + 5] !== 0x2a) damaged("WebP");
    return { format: "webp", width: le16(b, at + 6) & 0x3fff, height: le16(b, at + 8) & 0x3fff };
  }
  if (chunk === "VP8L") {
    if (b[at] !== 0x2f) damaged("WebP");
    const bits = le32(b, at + 1);
    return { format: "webp", width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
  }
  if (chunk === "VP8X") {
    return { format: "webp", width: le24(b, at + 4) + 1, height: le24(b, at + 7) + 1 };
  }
  return damaged("WebP");
}

/**
 * The first page's size, after checking that its pixel data lies inside the
 * file: the whole file, or what `readTiffHead` read of it. Bytes not held
 * read as zeros, as bytes past the file's end do.
 */
function readTiff(held: HeldRanges): ImageHeader {
  const length = held.size;
  const le = held.piece(0, 1)?.bytes[0] === 0x49;
  const u16 = (i: number) => held.u16(i, le);
  const u32 = (i: number) => held.u32(i, le);
  if (u16(2) === 43) fail("BigTIFF files are not supported");
  if (length < 8) damaged("TIFF");
  const first = u32(4);
  if (first === 0) fail("No TIFF pages");
  if (first < 8 || first + 2 > length) damaged("TIFF");

  const entries = u16(first);
  const end = first + 2 + entries * 12;
  if (end + 4 > length) damaged("TIFF");
  const values = (e: number): number[] => {
    const type = u16(e + 2);
    const count = u32(e + 4);
    const size = tiffTypeSizes[type] ?? 0;
    if ((type !== 3 && type !== 4) || count === 0) return [];
    const inline = size * count <= 4;
    const at = inline ? e + 8 : u32(e + 8);
    if (at + size * count > length) damaged("TIFF");
    const out: number[] = [];
    for (let k = 0; k < count; k++) out.push(type === 3 ? u16(at + 2 * k) : u32(at + 4 * k));
    return out;
  };
  let width = 0;
  let height = 0;
  let offsets: number[] = [];
  let counts: number[] = [];
  for (let e = first + 2; e < end; e += 12) {
    const tag = u16(e);
    if (tag === 256) width = values(e)[0] ?? 0;
    else if (tag === 257) height = values(e)[0] ?? 0;
    else if (tag === 273 || tag === 324) offsets = values(e);
    else if (tag === 279 || tag === 325) counts = values(e);
  }
  if (width === 0 || height === 0) damaged("TIFF");
  if (offsets.length === 0) damaged("TIFF");
  for (let k = 0; k < offsets.length; k++) {
    if (offsets[k] + (counts[k] ?? 0) > length) damaged("TIFF");
  }
  // Only the first page is ever used, so later pages, whole or not, do not matter.
  return { format: "tiff", width, height };
}

/**
 * The header of a whole JPEG, PNG, WebP or TIFF file, or null for any other
 * kind of file (left to the web view's own decoder). Throws an error whose
 * message names the fault when the file is damaged or cut off, or declares a
 * size that cannot be opened.
 */
export function readImageHeader(bytes: Uint8Array): ImageHeader | null {
  const format = sniffFormat(bytes);
  if (!format) return null;
  if (format === "tiff") return readTiffHeader(HeldRanges.whole(bytes));
  const header = format === "jpeg" ? readJpeg(bytes) : format === "png" ? readPng(bytes) : readWebp(bytes);
  checkSize(header.width, header.height, maxPictureSide, maxPicturePixels);
  return header;
}

/** A TIFF's header, from the whole file or from its head read by ranges (`readTiffHead`), checked as `readImageHeader` checks it. */
export function readTiffHeader(held: HeldRanges): ImageHeader {
  const header = readTiff(held);
  checkCanvasSize(header.width, header.height);
  return header;
}

function checkSize(width: number, height: number, side: number, pixels: number): void {
  if (width > side || height > side || width * height > pixels) {
    fail(`The image is too large to open (${width} × ${height} px)`);
  }
}

/** Refuses a size that no canvas of either engine could hold. */
export function checkCanvasSize(width: number, height: number): void {
  checkSize(width, height, maxCanvasSide, maxCanvasPixels);
}

/** The EXIF orientation of a JPEG (1 to 8), 1 when it has none. */
function jpegOrientation(b: Uint8Array): number {
  let i = 2;
  while (i + 4 <= b.length && b[i] === 0xff) {
    const marker = b[i + 1];
    if (marker === 0xda || marker === 0xd9) break;
    const length = be16(b, i + 2);
    if (marker === 0xe1 && ascii(b, i + 4, 6) === "Exif\0\0") {
      const t = i + 10;
      const le = b[t] === 0x49;
      const u16 = (k: number) => (le ? le16(b, k) : be16(b, k));
      const u32 = (k: number) => (le ? le32(b, k) : be32(b, k));
      if (t + 8 > b.length) return 1;
      const ifd = t + u32(t + 4);
      if (ifd + 2 > b.length) return 1;
      for (let n = u16(ifd), e = ifd + 2; n > 0 && e + 12 <= b.length; n--, e += 12) {
        if (u16(e) === 0x0112) {
          const v = u16(e + 8);
          return v >= 1 && v <= 8 ? v : 1;
        }
      }
      return 1;
    }
    i += 2 + length;
  }
  return 1;
}

/**
 * The size at which the engines show a picture, its orientation applied, for
 * the files whose orientation is known from their header (JPEG's EXIF; a PNG
 * or WebP without EXIF); null where only a decoder can tell. A decoder told
 * this size in advance scales as it decodes, without a full-size copy.
 */
export function shownSize(b: Uint8Array, header: ImageHeader | null): { width: number; height: number } | null {
  if (!header) return null;
  const { width, height } = header;
  if (header.format === "jpeg") return jpegOrientation(b) >= 5 ? { width: height, height: width } : { width, height };
  if (header.format === "png") {
    for (let i = 8; i + 12 <= b.length; i += 12 + be32(b, i)) {
      const type = ascii(b, i + 4, 4);
      if (type === "eXIf") return null;
      if (type === "IDAT" || type === "IEND") break;
    }
    return { width, height };
  }
  if (header.format === "webp") return ascii(b, 12, 4) === "VP8X" && (b[20] & 0x08) !== 0 ? null : { width, height };
  return null;
}

