import { execFileSync } from "node:child_process";
import { inflateSync } from "node:zlib";
import { describe, expect, it } from "vitest";
// @ts-expect-error pako ships without type declarations
import pako from "pako";
import { bandOf, encodePng, encodePngParts, rgbBandsOf, type PngBands } from "./pngEncode.ts";
import { loadWasmPng } from "./pngWasm.ts";
import type { TiffPicture } from "./tiffDecode.ts";

const rle = (pieces: Iterable<Uint8Array>) => {
  const d = new pako.Deflate({ level: 1, strategy: 3 });
  for (const piece of pieces) d.push(piece, false);
  d.push(new Uint8Array(0), true);
  return d.result as Uint8Array;
};

/** The chunks of a PNG file, in order. */
function chunks(png: Uint8Array): { type: string; body: Uint8Array }[] {
  const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
  const out = [];
  for (let i = 8; i < png.length; i += 12 + view.getUint32(i)) {
    out.push({ type: String.fromCharCode(...png.subarray(i + 4, i + 8)), body: png.subarray(i + 8, i + 8 + view.getUint32(i)) });
  }
  return out;
}

const idatOf = (png: Uint8Array) => Buffer.concat(chunks(png).filter((c) => c.type === "IDAT").map((c) => c.body));

/** A smooth field with grain, flat bands (long runs) and, in its last rows, noise no code makes smaller. */
function picture(width: number, height: number, channels: 3 | 4, depth: 8 | 16, seed = 7): TiffPicture {
  const max = depth === 16 ? 65535 : 255;
  const data = depth === 16 ? new Uint16Array(width * height * channels) : new Uint8Array(width * height * channels);
  let s = seed;
  const random = () => ((s = (s * 1103515245 + 12345) >>> 0) >>> 8) / (1 << 24);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      for (let c = 0; c < channels; c++) {
        const flat = y % 7 === 3 || x > width - 5;
        const noise = y >= height - 2;
        const v = noise ? random() : flat ? 0.5 : 0.3 + 0.3 * Math.sin(x / 9 + c) * Math.cos(y / 5) + 0.02 * (random() - 0.5);
        data[(y * width + x) * channels + c] = Math.round(Math.min(1, Math.max(0, v)) * max);
      }
    }
  }
  return { width, height, channels, depth, data, icc: null };
}

describe("the WebAssembly PNG writer", () => {
  it("writes the scanlines the script writer writes, in one zlib stream over as many blocks as it takes", async () => {
    for (const [width, height, channels, depth, band] of [
      [1, 1, 3, 8, 1 << 20],
      [97, 41, 3, 8, 1 << 20],
      [97, 41, 3, 8, 300],
      [300, 23, 4, 16, 5000],
      // One row is more than a band: a block a row.
      [1000, 5, 3, 16, 10],
    ] as const) {
      const p = picture(width, height, channels, depth);
      const writer = (await loadWasmPng(band))!;
      const pieces = writer.idat({ ...p, band: (y0, rows) => p.data.subarray(y0 * width * channels, (y0 + rows) * width * channels) });
      const want = pako.inflate(idatOf(encodePng(p, rle)));
      // Node's zlib checks the stream's Adler-32 too.
      expect(Buffer.compare(inflateSync(Buffer.concat(pieces)), Buffer.from(want)), `${width} x ${height} ${depth}-bit, band ${band}`).toBe(0);
      expect(pieces.length).toBe(Math.ceil(height / Math.max(1, Math.min(height, Math.floor(band / (1 + width * channels * (depth / 8)))))));
    }
  });

  it("makes a file that libpng reads as the same picture, hardly larger than pako's", async () => {
    const p = picture(640, 480, 3, 8);
    const writer = (await loadWasmPng())!;
    const ours = encodePng(p, rle, (bands) => writer.idat(bands));
    const theirs = encodePng(p, rle);
    const pixels = (png: Uint8Array) => execFileSync("/usr/bin/convert", ["png:-", "-depth", "8", "rgb:-"], { input: png });
    expect(Buffer.compare(pixels(ours), Buffer.from(p.data))).toBe(0);
    expect(Buffer.compare(pixels(ours), pixels(theirs))).toBe(0);
    expect(ours.length).toBeLessThan(theirs.length * 1.15);
  });
});

describe("the PNG of a picture made into opaque RGBA", () => {
  /** Opaque RGBA of an RGB picture's high bytes, as the TIFF worker makes the working image. */
  const rgbaOf = (p: TiffPicture) => {
    const out = new Uint8ClampedArray(p.width * p.height * 4);
    const shift = p.depth === 16 ? 8 : 0;
    for (let i = 0, o = 0; o < out.length; i += 3, o += 4) out.set([p.data[i] >> shift, p.data[i + 1] >> shift, p.data[i + 2] >> shift, 255], o);
    return out;
  };
  const joined = (parts: Uint8Array[]) => new Uint8Array(Buffer.concat(parts));

  it("is the file the picture itself gives at 8 bits, and its high bytes at 16, through either writer", async () => {
    const writer = (await loadWasmPng(5000))!;
    for (const depth of [8, 16] as const) {
      const p = picture(301, 37, 3, depth);
      const eight: TiffPicture = { ...p, depth: 8, data: Uint8Array.from(p.data, (v) => (depth === 16 ? v >> 8 : v)) };
      const bands = rgbBandsOf(rgbaOf(p), p.width, p.height);
      for (const idat of [undefined, (b: PngBands) => writer.idat(b)]) {
        const png = joined(encodePngParts(bands, null, rle, idat));
        expect(Buffer.compare(png, encodePng(eight, rle, idat)), `${depth}-bit`).toBe(0);
        expect(Buffer.compare(png, joined(encodePngParts(bandOf(eight), null, rle, idat)))).toBe(0);
      }
      // libpng reads the bytes the engine takes of each sample.
      const read = execFileSync("/usr/bin/convert", ["png:-", "-depth", "8", "rgb:-"], { input: joined(encodePngParts(bands, null, rle, (b) => writer.idat(b))) });
      expect(Buffer.compare(read, Buffer.from(eight.data)), `${depth}-bit`).toBe(0);
    }
  });
});
