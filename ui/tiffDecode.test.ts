import { describe, expect, it } from "vitest";
// @ts-expect-error pako ships without type declarations
import pako from "pako";
import { decodeFax, type RunCodes } from "./ccitt.ts";
import { tiffCodecs } from "./tiffCodecs.ts";
import { decodeTiff, lzwDecode, type TiffCodecs } from "./tiffDecode.ts";

(globalThis as { pako?: unknown }).pako = pako;
const UTIF = (await import("utif")).default;
const codecs: TiffCodecs = tiffCodecs(UTIF, () => new pako.Inflate());
const runCodes = (UTIF.decode as unknown as { _lens: RunCodes })._lens;

/** A little-endian one-page TIFF: short tags inline, the strip after the directory. */
function tiff(tags: [number, number][], strip: number[]): Uint8Array {
  const all = [...tags, [273, 0], [279, strip.length]].sort((a, b) => a[0] - b[0]) as [number, number][];
  const ifdSize = 2 + all.length * 12 + 4;
  const stripAt = 8 + ifdSize;
  const b = new Uint8Array(stripAt + strip.length);
  const v = new DataView(b.buffer);
  b.set([0x49, 0x49, 42, 0]);
  v.setUint32(4, 8, true);
  v.setUint16(8, all.length, true);
  all.forEach(([tag, value], k) => {
    const e = 10 + k * 12;
    v.setUint16(e, tag, true);
    v.setUint16(e + 2, 4, true);
    v.setUint32(e + 4, 1, true);
    v.setUint32(e + 8, tag === 273 ? stripAt : value, true);
  });
  b.set(strip, stripAt);
  return b;
}

const grey = (compression: number, extra: [number, number][] = []): [number, number][] => [
  [256, 8],
  [257, 1],
  [258, 8],
  [259, compression],
  [262, 1],
  [277, 1],
  ...extra,
];

/** Points a page's tile offset (or another offset tag) where `tiff` put the strip. */
function tiledAtStrip(b: Uint8Array, tag = 324): Uint8Array {
  const v = new DataView(b.buffer);
  const entry = (tag: number) => {
    for (let k = 0, n = v.getUint16(8, true); k < n; k++) if (v.getUint16(10 + k * 12, true) === tag) return 10 + k * 12 + 8;
    throw new Error(`no tag ${tag}`);
  };
  v.setUint32(entry(tag), v.getUint32(entry(273), true), true);
  return b;
}

describe("decodeTiff", () => {
  it("names what it does not decode instead of passing a decoder's own error on", async () => {
    // Old-style JPEG data with neither a JPEG stream nor tables to read it by.
    await expect(decodeTiff(tiff(grey(6), [1, 2, 3, 4]), codecs)).rejects.toThrow("Old-style JPEG-compressed TIFF files are not supported");
    await expect(decodeTiff(tiff(grey(34925), [1, 2, 3]), codecs)).rejects.toThrow("LZMA-compressed TIFF files are not supported");
    await expect(decodeTiff(tiff(grey(1, [[339, 2]]), Array(8).fill(0)), codecs)).rejects.toThrow("Signed-integer TIFF files are not supported");
  });

  it("reports a strip that its codec cannot read as damage, whatever the codec threw", async () => {
    await expect(decodeTiff(tiff(grey(7), [0xff, 0xd8, 0xff, 0xdb, 0, 1, 2, 3]), codecs)).rejects.toThrow("The TIFF file is damaged or incomplete");
    await expect(decodeTiff(tiff(grey(8), [9, 9, 9, 9]), codecs)).rejects.toThrow("The TIFF file is damaged or incomplete");
    // Group 4 data of fill bits only: the page ends before its one row.
    await expect(decodeTiff(tiff([...grey(4), [258, 1], [262, 0]], [0, 0, 0, 0]), codecs)).rejects.toThrow("The TIFF file is damaged or incomplete");
  });

  it("reads PackBits, and a strip cut short as zeros where its data ends", async () => {
    // Literal run of 3, then 5 repeats of 0x40.
    const page = await decodeTiff(tiff(grey(32773), [2, 10, 20, 30, -4 & 255, 0x40]), codecs);
    expect(Array.from(page.data.filter((_, i) => i % 3 === 0))).toEqual([10, 20, 30, 0x40, 0x40, 0x40, 0x40, 0x40]);
    const short = await decodeTiff(tiff(grey(1), [7, 7, 7, 7, 7]), codecs);
    expect(Array.from(short.data.filter((_, i) => i % 3 === 0))).toEqual([7, 7, 7, 7, 7, 0, 0, 0]);
  });
  it("refuses a tile larger than any page it may hold before making room for it", async () => {
    // A one-pixel page whose single tile declares a huge size; its data is one byte.
    const tiled = (w: number, h: number, compression: number) => tiledAtStrip(tiff([...grey(compression), [256, 1], [322, w], [323, h], [324, 0], [325, 1]], [0x80]));
    for (const [w, h, compression] of [
      [65536, 65536, 1],
      [20000, 20000, 1],
      [16, 1 << 30, 32773],
      [1 << 30, 16, 5],
      [4294967295, 4294967295, 8],
    ]) {
      await expect(decodeTiff(tiled(w, h, compression), codecs), `${w} x ${h}, compression ${compression}`).rejects.toThrow("The TIFF file is damaged or incomplete");
    }
    // A tile may be larger than its page, as writers round tiles up.
    const page = await decodeTiff(tiledAtStrip(tiff([...grey(1), [256, 1], [322, 16], [323, 16], [324, 0], [325, 256]], [0x80, ...Array(255).fill(0)])), codecs);
    expect([page.width, page.height, page.data[0]]).toEqual([1, 1, 0x80]);
  });
});

describe("decodeTiff with JPEG strips", () => {
  // A JPEG stream of which only the frame header matters here.
  const stream = (w: number, h: number) => [0xff, 0xd8, 0, 0xff, 0xc0, 0, 11, 8, h >> 8, h & 255, w >> 8, w & 255, 1, 1, 0x11, 0, 0xff, 0xda, 0, 8, 1, 1, 0, 0, 63, 0, 0, 0xff, 0xd9];
  const decoder = () => {
    const seen: number[][] = [];
    const spy: TiffCodecs = {
      ...codecs,
      jpeg: (data) => {
        const h = (data[8] << 8) | data[9];
        const w = (data[10] << 8) | data[11];
        seen.push([w, h]);
        return { width: w, height: h, components: 1, data: new Uint8Array(w * h).fill(9) };
      },
    };
    return { seen, spy };
  };

  it("refuses a frame larger than its strip or tile before the JPEG decoder makes room for it", async () => {
    const pages: [string, Uint8Array][] = [
      ["30000 x 30000 frame, 8 x 1 strip", tiff(grey(7), stream(30000, 30000))],
      ["9 x 1 frame, 8 x 1 strip", tiff(grey(7), stream(9, 1))],
      ["8 x 33 frame, 8 x 1 strip", tiff(grey(7), stream(8, 33))],
      ["16 x 17 frame, 16 x 16 tile", tiledAtStrip(tiff(grey(7, [[322, 16], [323, 16], [324, 0], [325, 29]]), stream(16, 17)))],
      ["8 x 40000 frame, 8 x 1 old-style page", tiledAtStrip(tiff(grey(6, [[513, 0], [514, 29]]), stream(8, 40000)), 513)],
      ["33 x 1 frame, 8 x 1 old-style page", tiledAtStrip(tiff(grey(6, [[513, 0], [514, 29]]), stream(33, 1)), 513)],
    ];
    for (const [name, page] of pages) {
      const { seen, spy } = decoder();
      await expect(decodeTiff(page, spy), name).rejects.toThrow("The TIFF file is damaged or incomplete");
      expect(seen, name).toEqual([]);
    }
  });

  it("still decodes a strip or an old-style page coded in whole blocks", async () => {
    for (const [name, page] of [
      ["strip", tiff(grey(7), stream(8, 8))],
      ["old-style page", tiledAtStrip(tiff(grey(6, [[513, 0], [514, 29]]), stream(8, 8)), 513)],
    ] as const) {
      const { seen, spy } = decoder();
      const picture = await decodeTiff(page, spy);
      expect(seen, name).toEqual([[8, 8]]);
      expect([picture.width, picture.height, picture.data[0]], name).toEqual([8, 1, 9]);
    }
  });
});

describe("decodeFax", () => {
  it("decodes modified Huffman rows, each starting on a byte", () => {
    // Row 1: 3 white ("1000"), 5 black ("0011"). Row 2: 8 white ("10011"), padded.
    const rows = decodeFax(runCodes, 2, new Uint8Array([0b10000011, 0b10011000]), 8, 2, 0);
    expect(Array.from(rows)).toEqual([0b00011111, 0]);
  });

  it("refuses data that ends before the last row", () => {
    expect(() => decodeFax(runCodes, 2, new Uint8Array([0b10000011]), 8, 2, 0)).toThrow("ends before the last row");
  });
});

describe("encodePng", () => {
  it("writes 16-bit samples whole, big-endian, with the Sub filter and the profile", async () => {
    const { encodePng } = await import("./pngEncode.ts");
    const icc = new Uint8Array([1, 2, 3, 4]);
    const png = encodePng({ width: 2, height: 1, channels: 3, depth: 16, data: new Uint16Array([0x1234, 2, 3, 0x1240, 5, 1]), icc }, (pieces) => pako.deflate(Buffer.concat([...pieces])));
    const view = new DataView(png.buffer);
    expect([view.getUint32(16), view.getUint32(20), png[24], png[25]]).toEqual([2, 1, 16, 2]);
    const types: string[] = [];
    let idat: Uint8Array | null = null;
    let profile: Uint8Array | null = null;
    for (let i = 8; i < png.length; i += 12 + view.getUint32(i)) {
      const type = String.fromCharCode(...png.subarray(i + 4, i + 8));
      types.push(type);
      const body = png.subarray(i + 8, i + 8 + view.getUint32(i));
      if (type === "IDAT") idat = pako.inflate(body);
      if (type === "iCCP") profile = pako.inflate(body.subarray("ICC profile".length + 2));
    }
    expect(types).toEqual(["IHDR", "iCCP", "IDAT", "IEND"]);
    expect(Array.from(profile!)).toEqual([1, 2, 3, 4]);
    // Filter byte 1, the first pixel as it is, the second less the first (mod 256 per byte).
    expect(Array.from(idat!)).toEqual([1, 0x12, 0x34, 0, 2, 0, 3, 0, 0x0c, 0, 3, 0, 0xfe]);
  });
});

describe("lzwDecode", () => {
  /** A plain LZW encoder, in TIFF's bit order and width rule or in the old one. */
  function lzwEncode(data: Uint8Array, compat: boolean): Uint8Array {
    const codes: [number, number][] = [];
    const table = new Map<string, number>();
    let next = 258;
    let width = 9;
    const emit = (code: number) => codes.push([code, width]);
    emit(256);
    let w = "";
    for (const byte of data) {
      const wc = w + "," + byte;
      if (w === "") {
        w = String(byte);
        continue;
      }
      if (table.has(wc)) {
        w = wc;
        continue;
      }
      emit(w.includes(",") ? table.get(w)! : Number(w));
      table.set(wc, next++);
      // The decoder adds each entry one code later, so it widens on the entry before.
      if (next - 1 + (compat ? 0 : 1) >= 1 << width) width++;
      w = String(byte);
    }
    emit(w.includes(",") ? table.get(w)! : Number(w));
    emit(257);
    const bits: number[] = [];
    for (const [code, n] of codes) {
      for (let k = 0; k < n; k++) bits.push(compat ? (code >> k) & 1 : (code >> (n - 1 - k)) & 1);
    }
    const out = new Uint8Array(Math.ceil(bits.length / 8));
    bits.forEach((b, i) => (out[i >> 3] |= b << (compat ? i & 7 : 7 - (i & 7))));
    return out;
  }

  it.each([
    ["TIFF 6.0 codes", false],
    ["codes of writers before TIFF 6.0", true],
  ])("decodes %s across the change to 10-bit codes", (_, compat) => {
    // Enough repetition with variety to pass 512 table entries.
    const data = Uint8Array.from({ length: 6000 }, (_, i) => (i * 7 + (i >> 5)) % 251);
    const packed = lzwEncode(data, compat);
    if (compat) expect([packed[0], packed[1] & 1]).toEqual([0, 1]);
    expect(lzwDecode(packed, data.length)).toEqual(data);
  });
});
