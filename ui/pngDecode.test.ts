import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import { afterAll, describe, expect, it } from "vitest";
// @ts-expect-error pako ships without type declarations
import pako from "pako";
import { decodePngReduced, type PngOptions } from "./pngDecode.ts";

const dir = mkdtempSync(join(tmpdir(), "tonalith-png-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

/** Chunks that carry no pixels, left out so the engines would show the file as sRGB. */
const plainChunks = ["-define", "png:exclude-chunk=bKGD,cHRM,gAMA,iCCP,sRGB,tIME,tEXt,zTXt,pHYs,vpAg,date"];

/** A PNG from ImageMagick of a small picture with smooth colour and alpha, in the given colour type and bit depth. */
function magick(name: string, args: string[]): Uint8Array {
  const file = join(dir, name.replace(/[^\w.]+/g, "-"));
  execFileSync("convert", [...args, ...plainChunks, `PNG:${file}`]);
  return new Uint8Array(readFileSync(file));
}

/** ImageMagick's reading of a PNG, as 8-bit RGBA. */
function reference(bytes: Uint8Array, name: string): Uint8Array {
  const file = join(dir, `${name.replace(/\W+/g, "-")}.ref.png`);
  writeFileSync(file, bytes);
  return new Uint8Array(execFileSync("convert", [file, "-depth", "8", "rgba:-"], { maxBuffer: 1 << 26 }));
}

const fullSize: PngOptions = { fit: (w: number, h: number) => ({ w, h }), inflater: () => new pako.Inflate() };
const decode = (bytes: Uint8Array, options = fullSize) => decodePngReduced(new Blob([bytes as Uint8Array<ArrayBuffer>]).stream(), options);

/** The largest difference of any channel, colour counted only where a pixel is not wholly transparent. */
function largestDifference(a: Uint8ClampedArray | Uint8Array, b: Uint8Array): number {
  expect(a.length).toBe(b.length);
  let most = 0;
  for (let i = 0; i < a.length; i += 4) {
    most = Math.max(most, Math.abs(a[i + 3] - b[i + 3]));
    if (b[i + 3] === 0) continue;
    for (let k = 0; k < 3; k++) most = Math.max(most, Math.abs(a[i + k] - b[i + k]));
  }
  return most;
}

const colours = ["-size", "37x23", "gradient:#ff8010-#1030e0", "(", "-size", "23x37", "gradient:#000000-#ffffff", "-rotate", "90", ")", "-compose", "multiply", "-composite"];
const withAlpha = [...colours, "(", "-size", "37x23", "gradient:#ffffff-#202020", ")", "-alpha", "off", "-compose", "copy_opacity", "-composite"];
const define = (colour: number, depth: number) => ["-define", `png:color-type=${colour}`, "-define", `png:bit-depth=${depth}`];

describe("decodePngReduced on ImageMagick's PNGs", () => {
  it.each([
    ...[1, 2, 4, 8, 16].map((depth) => ({ name: `grey ${depth}-bit`, args: [...colours, "-colorspace", "Gray", ...define(0, depth)], colour: 0, depth })),
    ...[8, 16].map((depth) => ({ name: `RGB ${depth}-bit`, args: [...colours, ...define(2, depth)], colour: 2, depth })),
    ...[8, 16].map((depth) => ({ name: `grey and alpha ${depth}-bit`, args: [...withAlpha, "-colorspace", "Gray", ...define(4, depth)], colour: 4, depth })),
    ...[8, 16].map((depth) => ({ name: `RGBA ${depth}-bit`, args: [...withAlpha, ...define(6, depth)], colour: 6, depth })),
    ...[1, 2, 4, 8].map((depth) => ({ name: `palette ${depth}-bit`, args: [...colours, "-colors", String(1 << depth), ...define(3, depth)], colour: 3, depth })),
    { name: "palette with tRNS", args: [...withAlpha, "-colors", "200", ...define(3, 8)], colour: 3, depth: 8 },
  ])("$name reads as ImageMagick reads it", async ({ name, args, colour, depth }) => {
    const bytes = magick(`${name}.png`, args);
    // The encoder chose what was asked for.
    expect([bytes[24], bytes[25]]).toEqual([depth, colour]);
    const png = (await decode(bytes))!;
    expect(png).not.toBeNull();
    expect([png.width, png.height]).toEqual([37, 23]);
    // 16-bit samples are rounded to 8 bits a level apart here and there.
    expect(largestDifference(png.data, reference(bytes, name))).toBeLessThanOrEqual(depth === 16 ? 1 : 0);
  });

  it("reads rows longer than the inflater gives at once", async () => {
    // 16,000 px of 16-bit RGB: each row spans two of the inflater's 64 KB pieces.
    const bytes = magick("long-rows.png", ["-size", "16000x4", "-define", "gradient:angle=80", "gradient:#ff8010-#1030e0", ...define(2, 16)]);
    const png = (await decode(bytes))!;
    expect(largestDifference(png.data, reference(bytes, "long-rows"))).toBeLessThanOrEqual(1);
  });

  it("area-averages a larger PNG down to the size asked for", async () => {
    const bytes = magick("flat.png", ["-size", "90x60", "xc:#204080", ...define(2, 8)]);
    const png = (await decode(bytes, { ...fullSize, fit: () => ({ w: 30, h: 20 }) }))!;
    expect([png.width, png.height]).toEqual([30, 20]);
    expect(Array.from(png.data.subarray(0, 4))).toEqual([0x20, 0x40, 0x80, 255]);
    expect(Array.from(png.data.subarray(-4))).toEqual([0x20, 0x40, 0x80, 255]);
  });

  it("leaves interlaced PNGs, embedded profiles, gammas and small PNGs to the engine, and reads sRGB ones", async () => {
    const interlaced = magick("interlaced.png", [...colours, "-interlace", "PNG", ...define(2, 8)]);
    expect(await decode(interlaced)).toBeNull();
    // ImageMagick's own chunks: gAMA 1/2.2 and sRGB's cHRM, without an sRGB chunk.
    const file = join(dir, "gamma.png");
    execFileSync("convert", [...colours, ...define(2, 8), `PNG:${file}`]);
    expect(await decode(new Uint8Array(readFileSync(file)))).toBeNull();
    const rows = new Uint8Array([0, 1, 2, 3]);
    expect(await decode(png(1, 1, 8, 2, rows, [chunk("iCCP", [0x61, 0, 0, 0x78, 0x9c, 3, 0, 0, 0, 0, 1])]))).toBeNull();
    expect(await decode(png(1, 1, 8, 2, rows, [chunk("sRGB", [0]), chunk("gAMA", [0, 0, 0xb1, 0x8f]), chunk("iCCP", [0x61, 0, 0])]))).not.toBeNull();
    const small = magick("small.png", [...colours, ...define(2, 8)]);
    expect(await decode(small, { ...fullSize, wanted: () => false })).toBeNull();
  });
});

// ---- hand-made files: what an encoder would not write ----

function crc32(b: Uint8Array): number {
  let c = 0xffffffff;
  for (const v of b) {
    c ^= v;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Uint8Array | number[]): Buffer {
  const body = Buffer.concat([Buffer.from(type, "latin1"), Buffer.from(data)]);
  const out = Buffer.alloc(body.length + 8);
  out.writeUInt32BE(body.length - 4, 0);
  body.copy(out, 4);
  out.writeUInt32BE(crc32(body), body.length + 4);
  return out;
}

function png(width: number, height: number, depth: number, colour: number, rows: Uint8Array, extra: Buffer[] = [], idat?: Buffer[]): Uint8Array {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([depth, colour, 0, 0, 0], 8);
  return new Uint8Array(
    Buffer.concat([
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      chunk("IHDR", ihdr),
      ...extra,
      ...(idat ?? [chunk("IDAT", deflateSync(rows))]),
      chunk("IEND", []),
    ]),
  );
}

describe("decodePngReduced on hand-made PNGs", () => {
  it("makes the tRNS colour of a grey or RGB PNG transparent, and takes IDAT data split anywhere", async () => {
    // 3 x 1 RGB, filter 1 (Sub): (10,20,30) (10,20,30) (200,0,0); the second pixel is the key after unfiltering.
    const rows = new Uint8Array([1, 10, 20, 30, 0, 0, 0, 190, 236, 226]);
    const data = deflateSync(rows);
    const split = [chunk("IDAT", data.subarray(0, 3)), chunk("IDAT", []), chunk("IDAT", data.subarray(3))];
    const out = (await decode(png(3, 1, 8, 2, rows, [chunk("tRNS", [0, 200, 0, 0, 0, 0])], split)))!;
    expect(Array.from(out.data)).toEqual([10, 20, 30, 255, 10, 20, 30, 255, 0, 0, 0, 0]);
    const grey = (await decode(png(2, 1, 16, 0, new Uint8Array([0, 0x12, 0x34, 0x80, 0x00]), [chunk("tRNS", [0x12, 0x34])])))!;
    expect(Array.from(grey.data)).toEqual([0, 0, 0, 0, 128, 128, 128, 255]);
  });

  it("undoes every filter against the row above", async () => {
    // 2 x 5 grey: one row per filter type, each decoding to 100, 150 from the row above it.
    const rows = new Uint8Array([0, 100, 150, 1, 100, 50, 2, 0, 0, 3, 50, 25, 4, 0, 0]);
    const out = (await decode(png(2, 5, 8, 0, rows)))!;
    expect(Array.from({ length: 10 }, (_, i) => out.data[4 * i])).toEqual([100, 150, 100, 150, 100, 150, 100, 150, 100, 150]);
  });

  it.each([
    ["an unknown filter type", png(1, 1, 8, 0, new Uint8Array([5, 0]))],
    ["data that ends before the last row", png(1, 3, 8, 0, new Uint8Array([0, 1, 0, 2]))],
    ["a damaged IDAT checksum", (() => {
      const b = png(1, 1, 8, 0, new Uint8Array([0, 7]));
      b[b.length - 13] ^= 1;
      return b;
    })()],
    ["data that does not inflate", png(1, 1, 8, 0, new Uint8Array(0), [], [chunk("IDAT", [0x78, 0x9c, 0xff, 0xff, 0xff])])],
    ["a palette PNG without its palette", png(1, 1, 8, 3, new Uint8Array([0, 0]))],
    ["a bit depth its colour type does not have", png(1, 1, 4, 2, new Uint8Array([0, 0]))],
  ])("refuses %s as damaged", async (_, bytes) => {
    await expect(decode(bytes)).rejects.toThrow("The PNG file is damaged or incomplete");
  });

  it("stops inflating once the picture is whole, however much more the data would give", async () => {
    // 1 x 1 picture followed by 64 MB of zeros that no row needs.
    const rows = Buffer.alloc(64 << 20);
    rows[1] = 42;
    const out = (await decode(png(1, 1, 8, 0, rows)))!;
    expect(Array.from(out.data)).toEqual([42, 42, 42, 255]);
  });
});
