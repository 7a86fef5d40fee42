import { describe, expect, it } from "vitest";
import { checkCanvasSize, readImageHeader, stillPng } from "./imageHeader.ts";

const bytes = (...parts: (number[] | Uint8Array | string)[]) => {
  const out: number[] = [];
  for (const p of parts) {
    if (typeof p === "string") for (const c of p) out.push(c.charCodeAt(0));
    else out.push(...p);
  }
  return new Uint8Array(out);
};
const be16 = (v: number) => [(v >> 8) & 255, v & 255];
const be32 = (v: number) => [(v >>> 24) & 255, (v >> 16) & 255, (v >> 8) & 255, v & 255];
const le16 = (v: number) => [v & 255, (v >> 8) & 255];
const le24 = (v: number) => [v & 255, (v >> 8) & 255, (v >> 16) & 255];
const le32 = (v: number) => [v & 255, (v >> 8) & 255, (v >> 16) & 255, (v >>> 24) & 255];

function jpeg(width: number, height: number, opts: { sof?: number; end?: boolean; scanFirst?: boolean } = {}) {
  const app0 = [0xff, 0xe0, ...be16(16), ...Array(14).fill(0)];
  const sof = [0xff, opts.sof ?? 0xc0, ...be16(17), 8, ...be16(height), ...be16(width), 3, ...Array(9).fill(1)];
  const sos = [0xff, 0xda, ...be16(12), 3, ...Array(9).fill(0), 0x12, 0xff, 0x00, 0x34];
  const segments = opts.scanFirst ? [app0, sos, sof] : [app0, [0xff, 0xff], sof, sos];
  return bytes([0xff, 0xd8], ...segments, opts.end === false ? [] : [0xff, 0xd9]);
}

/** Garbage after the APP0 segment, before the frame header, as some writers leave. */
function strayBytes(file: Uint8Array) {
  return bytes(file.subarray(0, 20), [0x00, 0x12, 0x34, 0x00], file.subarray(20));
}

function png(width: number, height: number, opts: { end?: boolean } = {}) {
  const chunk = (type: string, data: number[]) => [...be32(data.length), ...bytes(type), ...data, 0, 0, 0, 0];
  return bytes(
    [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a],
    chunk("IHDR", [...be32(width), ...be32(height), 8, 6, 0, 0, 0]),
    chunk("IDAT", [1, 2, 3]),
    opts.end === false ? [] : chunk("IEND", []),
  );
}

function webp(chunk: "VP8 " | "VP8L" | "VP8X", width: number, height: number, declaredExtra = 0) {
  const body =
    chunk === "VP8 "
      ? [0, 0, 0, 0x9d, 0x01, 0x2a, ...le16(width), ...le16(height), 0, 0]
      : chunk === "VP8L"
        ? [0x2f, ...le32(((width - 1) & 0x3fff) | (((height - 1) & 0x3fff) << 14)), 0, 0, 0, 0, 0]
        : [0, 0, 0, 0, ...le24(width - 1), ...le24(height - 1)];
  const payload = bytes("WEBP", chunk, le32(body.length), body);
  return bytes("RIFF", le32(payload.length + declaredExtra), payload);
}

type Entry = [tag: number, type: number, count: number, value: number];

/** A one-page TIFF; `data` follows the directory, which starts at 8. */
function tiff(entries: Entry[], opts: { le?: boolean; next?: number; data?: number; firstIfd?: number; magic?: number } = {}) {
  const le = opts.le ?? true;
  const u16 = le ? le16 : be16;
  const u32 = le ? le32 : be32;
  const out = [...(le ? [0x49, 0x49] : [0x4d, 0x4d]), ...u16(opts.magic ?? 42), ...u32(opts.firstIfd ?? 8), ...u16(entries.length)];
  for (const [tag, type, count, value] of entries) {
    out.push(...u16(tag), ...u16(type), ...u32(count), ...(type === 3 ? [...u16(value), 0, 0] : u32(value)));
  }
  out.push(...u32(opts.next ?? 0), ...Array(opts.data ?? 0).fill(7));
  return new Uint8Array(out);
}
const dataAt = (n: number) => 8 + 2 + n * 12 + 4;
const page = (w: number, h: number, length = w * h): Entry[] => [
  [256, 4, 1, w],
  [257, 3, 1, h],
  [273, 4, 1, dataAt(4)],
  [279, 4, 1, length],
];

describe("readImageHeader", () => {
  it.each([
    ["baseline JPEG", jpeg(640, 480), "jpeg", 640, 480],
    ["progressive JPEG", jpeg(1200, 800, { sof: 0xc2 }), "jpeg", 1200, 800],
    ["PNG", png(3000, 2000), "png", 3000, 2000],
    ["lossy WebP", webp("VP8 ", 300, 200), "webp", 300, 200],
    ["lossless WebP", webp("VP8L", 16383, 5), "webp", 16383, 5],
    ["extended WebP", webp("VP8X", 20000, 3), "webp", 20000, 3],
    ["JPEG with stray bytes between segments", strayBytes(jpeg(320, 240)), "jpeg", 320, 240],
    // The engines decode and scale these; only the working image is a canvas.
    ["panorama JPEG", jpeg(40_000, 783), "jpeg", 40_000, 783],
    ["panorama PNG", png(65_535, 300), "png", 65_535, 300],
    ["little-endian TIFF", tiff(page(30, 20), { data: 600 }), "tiff", 30, 20],
    ["big-endian TIFF", tiff(page(30, 20), { le: false, data: 600 }), "tiff", 30, 20],
    // Only the first page is used: a chain that loops back after it does not matter.
    ["TIFF whose page chain loops", tiff(page(2, 2), { next: 8, data: 4 }), "tiff", 2, 2],
  ])("reads the declared size of a %s", (_, file, format, width, height) => {
    expect(readImageHeader(file)).toEqual({ format, width, height });
  });

  it("leaves files of other kinds to the web view", () => {
    expect(readImageHeader(bytes("GIF89a", [1, 0, 1, 0]))).toBeNull();
    expect(readImageHeader(new Uint8Array(0))).toBeNull();
  });

  it.each([
    ["a JPEG cut off inside its scan", jpeg(64, 64, { end: false }), "The JPEG file is damaged or incomplete"],
    ["a JPEG whose scan comes before its frame", jpeg(64, 64, { scanFirst: true }), "The JPEG file is damaged or incomplete"],
    ["a JPEG of its first bytes only", jpeg(64, 64).subarray(0, 30), "The JPEG file is damaged or incomplete"],
    ["a PNG without its end chunk", png(64, 64, { end: false }), "The PNG file is damaged or incomplete"],
    ["a PNG cut inside its header", png(64, 64).subarray(0, 20), "The PNG file is damaged or incomplete"],
    ["a WebP shorter than its RIFF size", webp("VP8 ", 64, 64, 100), "The WebP file is damaged or incomplete"],
    ["a TIFF whose strip lies past the end", tiff(page(30, 20), { data: 100 }), "The TIFF file is damaged or incomplete"],
    ["a TIFF without any page", tiff(page(2, 2), { firstIfd: 0, data: 4 }), "No TIFF pages"],
    ["a BigTIFF", tiff(page(2, 2), { magic: 43, data: 4 }), "BigTIFF files are not supported"],
  ])("refuses %s", (_, file, message) => {
    expect(() => readImageHeader(file)).toThrow(new Error(message));
  });

  it.each([
    ["PNG wider than any format's limit", png(100_000, 1)],
    ["PNG of more than 2^28 px", png(20_000, 20_000)],
    ["JPEG of more than 2^28 px", jpeg(65_000, 5_000)],
    ["WebP of more than 2^28 px", webp("VP8X", 16_385, 16_384)],
    ["TIFF wider than a canvas", tiff(page(40_000, 2, 56), { data: 56 })],
    ["TIFF of more than 2^28 px", tiff(page(60_000, 60_000, 56), { data: 56 })],
  ])("refuses a %s", (_, file) => {
    expect(() => readImageHeader(file)).toThrow(/^The image is too large to open \(\d+ × \d+ px\)$/);
  });
});

describe("checkCanvasSize", () => {
  it.each([
    [16_384, 16_384, true],
    [32_767, 8_192, true],
    [16_385, 16_384, false],
    [32_768, 1, false],
    [1, 32_768, false],
  ])("%i × %i px fits: %s", (w, h, fits) => {
    if (fits) expect(() => checkCanvasSize(w, h)).not.toThrow();
    else expect(() => checkCanvasSize(w, h)).toThrow("The image is too large to open");
  });
});

describe("stillPng", () => {
  const chunk = (type: string, data: number[]) => [...be32(data.length), ...bytes(type), ...data, 9, 9, 9, 9];
  const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  const ihdr = chunk("IHDR", [...be32(4), ...be32(3), 8, 6, 0, 0, 0]);
  const idat = chunk("IDAT", [1, 2, 3]);
  const iend = chunk("IEND", []);

  it("keeps every chunk but the animation's, in order, byte for byte", () => {
    const animated = bytes(
      signature,
      ihdr,
      chunk("acTL", [...be32(2147483649), ...be32(0)]),
      chunk("fcTL", Array(26).fill(0)),
      idat,
      chunk("fcTL", Array(26).fill(1)),
      chunk("fdAT", [0, 0, 0, 1, 5, 6]),
      iend,
    );
    expect(stillPng(animated)).toEqual(bytes(signature, ihdr, idat, iend));
  });

  it("leaves a still PNG and other formats alone", () => {
    expect(stillPng(bytes(signature, ihdr, idat, iend))).toBeNull();
    expect(stillPng(jpeg(4, 3))).toBeNull();
  });
});
