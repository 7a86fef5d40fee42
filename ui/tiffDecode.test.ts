import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
// @ts-expect-error pako ships without type declarations
import pako from "pako";
import { decodeFax, type RunCodes } from "./ccitt.ts";
import { workingSize } from "./session.ts";
import { tiffCodecs } from "./tiffCodecs.ts";
import { decodeTiff, lzwDecode, lzwStream, TiffError, type ByteStream, type TiffCodecs } from "./tiffDecode.ts";
import { loadWasmLzw, type WasmLzw } from "./tiffWasm.ts";
import { loadWasmReducers } from "./reduceWasm.ts";

(globalThis as { pako?: unknown }).pako = pako;
const UTIF = (await import("utif")).default;
const codecs: TiffCodecs = tiffCodecs(UTIF, () => new pako.Inflate());
const wasmLzw = await loadWasmLzw();
if (!wasmLzw) throw new Error("the WebAssembly LZW decoder did not load");
const wasmCodecs: TiffCodecs = tiffCodecs(UTIF, () => new pako.Inflate(), wasmLzw);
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

/**
 * Runs `run` and gives the largest typed array (or ArrayBuffer) it made, in
 * bytes: the typed-array constructors are swapped for ones that note their
 * size while it runs.
 */
async function largestAllocation(run: () => Promise<unknown>): Promise<number> {
  const g = globalThis as unknown as Record<string, unknown>;
  const names = ["ArrayBuffer", "Uint8Array", "Uint16Array", "Uint32Array", "Int32Array", "Float32Array", "Float64Array"];
  const saved = names.map((n) => g[n]);
  let largest = 0;
  for (const name of names) {
    const Original = g[name] as new (...a: unknown[]) => { byteLength: number };
    g[name] = class extends Original {
      constructor(...a: unknown[]) {
        super(...a);
        if (typeof a[0] === "number") largest = Math.max(largest, this.byteLength);
      }
    };
  }
  try {
    await run().catch(() => undefined);
  } finally {
    names.forEach((n, k) => (g[n] = saved[k]));
  }
  return largest;
}

/** A little-endian one-page TIFF whose tags may hold several values (type 3 or 4), with `data` after the directory. */
function tiffWith(tags: [number, number, number[]][], data: Uint8Array): Uint8Array {
  const sorted = [...tags].sort((a, b) => a[0] - b[0]);
  const ifdSize = 2 + sorted.length * 12 + 4;
  let extraAt = 8 + ifdSize;
  const extra: [number, number[], number][] = [];
  for (const [, type, values] of sorted) {
    const size = (type === 3 ? 2 : 4) * values.length;
    if (size > 4) {
      extra.push([extraAt, values, type]);
      extraAt += size;
    }
  }
  const dataAt = extraAt;
  const b = new Uint8Array(dataAt + data.length);
  const v = new DataView(b.buffer);
  b.set([0x49, 0x49, 42, 0]);
  v.setUint32(4, 8, true);
  v.setUint16(8, sorted.length, true);
  let next = 0;
  sorted.forEach(([tag, type, values], k) => {
    const e = 10 + k * 12;
    v.setUint16(e, tag, true);
    v.setUint16(e + 2, type, true);
    v.setUint32(e + 4, values.length, true);
    const at = (type === 3 ? 2 : 4) * values.length > 4 ? extra[next++][0] : e + 8;
    values.forEach((x, i) => {
      const value = tag === 273 && x === -1 ? dataAt : x;
      if (type === 3) v.setUint16(at + 2 * i, value, true);
      else v.setUint32(at + 4 * i, value, true);
    });
  });
  b.set(data, dataAt);
  return b;
}

describe("decodeTiff on hostile headers", () => {
  const damagedText = "The TIFF file is damaged or incomplete";
  const page = (width: number, height: number, extra: [number, number, number[]][], data: Uint8Array) =>
    tiffWith([[256, 4, [width]], [257, 4, [height]], [273, 4, [-1]], [279, 4, [data.length]], ...extra], data);
  // 64 MB of zeros compress to about 64 KB: a strip of 16 x 16 px asks for 256 bytes of it.
  const bomb = pako.deflate(new Uint8Array(64 << 20));

  const cases: { name: string; file: () => Uint8Array; outcome: string | [number, number]; bound: number }[] = [
    {
      name: "65,535 samples per pixel in a few bytes",
      file: () => page(1024, 1024, [[258, 3, [8]], [259, 3, [1]], [262, 3, [2]], [277, 3, [65535]]], new Uint8Array(16)),
      outcome: damagedText,
      bound: 1 << 16,
    },
    {
      name: "16384 x 16384 px of 32-bit floats in a few bytes",
      file: () => page(16384, 16384, [[258, 3, [32]], [259, 3, [1]], [262, 3, [1]], [339, 3, [3]]], new Uint8Array(16)),
      outcome: damagedText,
      bound: 1 << 16,
    },
    {
      name: "16384 x 16384 px of LZW data of a hundred bytes",
      file: () => page(16384, 16384, [[258, 3, [8]], [259, 3, [5]], [262, 3, [1]]], new Uint8Array(100).fill(0x80)),
      outcome: damagedText,
      bound: 1 << 16,
    },
    {
      name: "a Deflate stream of 64 MB in a 16 x 16 px strip",
      file: () => page(16, 16, [[258, 3, [8]], [259, 3, [8]], [262, 3, [1]]], bomb),
      outcome: [16, 16],
      bound: 2 << 20,
    },
    {
      name: "a Group 4 page of 30000 rows in a few bytes",
      file: () => page(2000, 30000, [[258, 3, [1]], [259, 3, [4]], [262, 3, [0]]], new Uint8Array(64)),
      outcome: damagedText,
      bound: 1 << 16,
    },
  ];

  it.each(cases)("$name", async ({ file, outcome, bound }) => {
    const bytes = file();
    let got: string | [number, number] = "";
    const largest = await largestAllocation(async () => {
      try {
        const p = await decodeTiff(bytes, codecs);
        got = [p.width, p.height];
      } catch (err) {
        got = (err as Error).message;
      }
    });
    expect(got).toEqual(outcome);
    expect(largest, "largest allocation in bytes").toBeLessThanOrEqual(bound);
  });
});

describe("decodeTiff reducing a page", () => {
  const grey8 = (width: number, height: number, extra: [number, number][] = []): [number, number][] => [[256, width], [257, height], [258, 8], [259, 1], [262, 1], [277, 1], ...extra];

  it("averages the page's pixels by their area in the picture", async () => {
    // 13,000 columns of 0 and 200 in turn, two rows: each picture pixel covers one of each.
    const row = Array.from({ length: 13000 }, (_, i) => (i % 2 ? 200 : 0));
    const p = await decodeTiff(tiff(grey8(13000, 2), [...row, ...row]), codecs, { fit: workingSize });
    expect([p.width, p.height]).toEqual([6500, 1]);
    expect(new Set(p.data)).toEqual(new Set([100]));
    // 3 columns into 2: the middle one is shared half and half.
    const third = await decodeTiff(tiff(grey8(3, 1), [0, 90, 180]), codecs, { fit: () => ({ w: 2, h: 1 }) });
    expect(Array.from(third.data.filter((_, i) => i % 3 === 0))).toEqual([30, 150]);
  });

  it("turns the reduced picture by the Orientation tag, on the size as it is shown", async () => {
    // 4 x 2 page, left half 0, right half 240; turned 90° clockwise (6) and halved.
    const p = await decodeTiff(tiff(grey8(4, 2, [[274, 6]]), [0, 0, 240, 240, 0, 0, 240, 240]), codecs, {
      fit: (w, h) => {
        expect([w, h]).toEqual([2, 4]);
        return { w: 1, h: 2 };
      },
    });
    expect([p.width, p.height, p.data[0], p.data[3]]).toEqual([1, 2, 0, 240]);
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
    // libpng, which checks every chunk's CRC, reads the same samples.
    const text = execFileSync("/usr/bin/convert", ["png:-", "-depth", "16", "txt:-"], { input: png }).toString();
    expect(text).toMatch(/^0,0: \(4660,2,3\)/m);
    expect(text).toMatch(/^1,0: \(4672,5,1\)/m);
  });
});

/**
 * A plain LZW encoder, in TIFF's bit order and width rule or in the old one.
 * With `clear` it starts a new table before the table is full, as libtiff
 * does; without, a full table stays as it is and codes stay 12 bits wide.
 */
function lzwEncode(data: Uint8Array, compat: boolean, clear = true): Uint8Array {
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
    if (next < 4096) {
      table.set(wc, next++);
      // The decoder adds each entry one code later, so it widens on the entry before.
      if (next - 1 + (compat ? 0 : 1) >= 1 << width && width < 12) width++;
    }
    if (clear && next === 4094) {
      emit(256);
      table.clear();
      next = 258;
      width = 9;
    }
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


describe("lzwDecode", () => {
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

describe("the WebAssembly LZW decoder", () => {
  /** Everything a stream gives when read `size` bytes at a time up to `cap`, or "damaged". */
  function drain(stream: ByteStream, size: number, cap: number): Buffer | "damaged" {
    const got = new Uint8Array(cap);
    let at = 0;
    try {
      while (at < cap) {
        const piece = got.subarray(at, Math.min(cap, at + size));
        const n = stream.read(piece);
        at += n;
        if (n < piece.length) break;
      }
    } catch (err) {
      if (!(err instanceof TiffError)) throw err;
      return "damaged";
    } finally {
      stream.close?.();
    }
    return Buffer.from(got.subarray(0, at));
  }

  /** A seeded generator of bytes, so that a failure can be replayed. */
  function noise(n: number, seed: number, spread = 256): Uint8Array {
    let s = seed;
    return Uint8Array.from({ length: n }, () => {
      s = (Math.imul(s, 1103515245) + 12345) >>> 0;
      return (s >>> 16) % spread;
    });
  }

  /** Codes packed as TIFF 6.0 writes them, each at the width the decoder reads it. */
  function packCodes(codes: number[]): Uint8Array {
    const bits: number[] = [];
    let next = 258;
    let width = 9;
    let previous = -1;
    for (const code of codes) {
      for (let k = width - 1; k >= 0; k--) bits.push((code >> k) & 1);
      if (code === 256) {
        [next, width, previous] = [258, 9, -1];
        continue;
      }
      if (previous !== -1 && next < 4096) next++;
      previous = code;
      if (next + 1 >= 1 << width && width < 12) width++;
    }
    const out = new Uint8Array(Math.ceil(bits.length / 8));
    bits.forEach((b, i) => (out[i >> 3] |= b << (7 - (i & 7))));
    return out;
  }

  /** Valid codes picked at random, among them strings not yet in the table (a code one past it) and clear codes, often enough to fill it. */
  function randomCodes(n: number, seed: number): number[] {
    const pick = noise(2 * n, seed);
    const codes = [256];
    let next = 258;
    let previous = -1;
    for (let i = 0; i < n; i++) {
      const r = (pick[2 * i] << 8) | pick[2 * i + 1];
      let code: number;
      if (previous === -1) code = r & 255;
      else if (r % 997 === 0) code = 256;
      else code = r % (next + 1 - 256) < 4 ? next === 4096 ? r & 255 : next : 258 + (r % Math.max(1, next - 258));
      if (code >= 256 && code < 258 && code !== 256) code = r & 255;
      codes.push(code);
      if (code === 256) {
        next = 258;
        previous = -1;
        continue;
      }
      if (previous !== -1 && next < 4096) next++;
      previous = code;
    }
    return codes;
  }

  // A picture-like run of bytes: slow ramps with noise, long enough to fill the table.
  const photo = Buffer.from(Uint8Array.from({ length: 60_000 }, (_, i) => (((i >> 6) & 127) + (noise(1, i)[0] % 9)) & 255));
  const modern = lzwEncode(photo, false);
  const old = lzwEncode(photo, true);
  type Outcome = "the photo" | "part of the photo" | "damaged" | "valid" | "nothing";
  /** The decoder's data, what the strip can hold and what the data gives. */
  const cases: [string, Uint8Array, number, Outcome][] = [
    ["TIFF 6.0 codes with clear codes", modern, photo.length, "the photo"],
    ["old codes", old, photo.length, "the photo"],
    ["a full table, kept", lzwEncode(photo, false, false), photo.length, "the photo"],
    ["data cut short", modern.subarray(0, 20_001), photo.length, "part of the photo"],
    ["old data cut short mid-code", old.subarray(0, 777), photo.length, "part of the photo"],
    ["more data than the strip holds", modern, 10_000, "part of the photo"],
    ["a code past the table", packCodes([256, 65, 66, 300, 257]), 100, "damaged"],
    ["a code before any byte", packCodes([256, 258, 257]), 100, "damaged"],
    ["clear codes only", packCodes(Array(500).fill(256)), 100, "nothing"],
    ["no data", new Uint8Array(0), 100, "nothing"],
    ...[1, 2, 3].map((seed): [string, Uint8Array, number, Outcome] => [`random valid codes ${seed}`, packCodes(randomCodes(6000, seed)), 1 << 20, "valid"]),
    ...[1, 2, 3].map((seed): [string, Uint8Array, number, Outcome] => [`noise ${seed}`, noise(3000, seed), 20_000, "damaged"]),
    ["noise read as old codes", Uint8Array.from([0, 1, ...noise(3000, 9)]), 20_000, "damaged"],
  ];

  let small: WasmLzw;
  it("loads with small areas too", async () => {
    small = (await loadWasmLzw(5, 3))!;
    expect(small).not.toBeNull();
  });

  it.each(cases)("gives the JavaScript decoder's bytes on %s", (_, data, cap, outcome) => {
    const want = drain(lzwStream(data), cap, cap);
    const told: Outcome =
      want === "damaged"
        ? want
        : want.length === 0
          ? "nothing"
          : want.equals(photo)
            ? "the photo"
            : want.length < photo.length && want.equals(photo.subarray(0, want.length))
              ? "part of the photo"
              : "valid";
    expect(told).toBe(outcome);
    // Random codes give strings of many lengths, more than a byte a code on the whole.
    if (outcome === "valid") expect(want.length).toBeGreaterThan(12_000);
    // Rows of a few bytes, and of one byte where the strip is short.
    for (const size of [cap, 4096, cap > 20_000 ? 7 : 1]) {
      // Input and output areas of a few bytes too: every call ends mid-code or mid-string.
      for (const got of [drain(wasmLzw.open(data), size, cap), drain(small.open(data), size, cap)]) {
        if (want === "damaged" || got === "damaged") expect(got).toBe(want);
        else expect([got.length, got.equals(want)]).toEqual([want.length, true]);
      }
    }
  });

  it("keeps each open stream's state apart", () => {
    // Two strips read row by row in turns, as the tiles across a page are.
    const a = wasmLzw.open(modern);
    const b = wasmLzw.open(old);
    const rows = [new Uint8Array(photo.length), new Uint8Array(photo.length)];
    for (let at = 0; at < photo.length; at += 1000) {
      a.read(rows[0].subarray(at, at + 1000));
      b.read(rows[1].subarray(at, at + 1000));
    }
    expect(rows.map((row) => Buffer.from(row).equals(photo))).toEqual([true, true]);
  });
});

describe("decodeTiff on LZW pages from libtiff", () => {
  // A noisy photo-like page, written by ImageMagick without compression and
  // recompressed by libtiff's tiffcp: LZW with and without the horizontal
  // predictor must give exactly the picture the uncompressed page gives, at
  // full size and reduced. Strips of 7 rows make codes' strings run across
  // rows and strips end mid-table.
  const dir = mkdtempSync(join(tmpdir(), "tonalith-lzw-"));
  afterAll(() => rmSync(dir, { recursive: true, force: true }));
  const page = (name: string, depth: number, grey: boolean) => {
    const plain = join(dir, `${name}-none.tif`);
    execFileSync("/usr/bin/convert", [
      "-seed", "7", "-size", "517x203", "plasma:fractal", "-attenuate", "0.4", "+noise", "Gaussian",
      ...(grey ? ["-colorspace", "Gray"] : []), "-depth", String(depth), "-define", "tiff:rows-per-strip=7", "-compress", "none", plain,
    ]);
    const packed = (compression: string) => {
      const out = join(dir, `${name}-${compression.replace(":", "-")}.tif`);
      execFileSync("/usr/bin/tiffcp", ["-c", compression, "-r", "7", plain, out]);
      return new Uint8Array(readFileSync(out));
    };
    return { plain: new Uint8Array(readFileSync(plain)), lzw: packed("lzw"), predicted: packed("lzw:2") };
  };

  it.each([
    ["8-bit RGB", 8, false],
    ["16-bit RGB", 16, false],
    ["8-bit grey", 8, true],
    ["16-bit grey", 16, true],
  ])("decodes %s exactly as its uncompressed page", async (name, depth, grey) => {
    const files = page(name.replace(/\W/g, ""), depth, grey);
    for (const fit of [undefined, () => ({ w: 211, h: 83 })]) {
      const want = await decodeTiff(files.plain, codecs, { fit });
      // The page is not one colour, and the reduced one is reduced.
      expect(new Set(want.data).size).toBeGreaterThan(50);
      expect([want.width, want.height]).toEqual(fit ? [211, 83] : [517, 203]);
      for (const got of [
        await decodeTiff(files.lzw, codecs, { fit }),
        await decodeTiff(files.predicted, codecs, { fit }),
        await decodeTiff(files.lzw, wasmCodecs, { fit }),
        await decodeTiff(files.predicted, wasmCodecs, { fit }),
        // The WebAssembly reducer's picture is a view of its module's memory: a module each.
        await decodeTiff(files.lzw, tiffCodecs(UTIF, () => new pako.Inflate(), wasmLzw, await loadWasmReducers()), { fit }),
        await decodeTiff(files.predicted, tiffCodecs(UTIF, () => new pako.Inflate(), wasmLzw, await loadWasmReducers()), { fit }),
      ]) {
        expect([got.width, got.height, got.depth]).toEqual([want.width, want.height, want.depth]);
        expect(Buffer.compare(Buffer.from(got.data.buffer, got.data.byteOffset, got.data.byteLength), Buffer.from(want.data.buffer))).toBe(0);
      }
    }
  });

  it("tells how many rows are in after each strip, up to the last", async () => {
    const files = page("8bitRGB", 8, false);
    const told: [number, number][] = [];
    await decodeTiff(files.lzw, codecs, { fit: () => ({ w: 211, h: 83 }), onRows: (done, of) => told.push([done, of]) });
    // 203 rows in strips of 7.
    expect(told).toEqual(Array.from({ length: 29 }, (_, k) => [Math.min(203, 7 * (k + 1)), 203]));
  });
});
