import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
// @ts-expect-error pako ships without type declarations
import pako from "pako";
import { readImageHeader, readTiffHeader } from "./imageHeader.ts";
import { tiffCodecs } from "./tiffCodecs.ts";
import { ReadWhole, decodeTiff, type TiffCodecs } from "./tiffDecode.ts";
import { PieceReader, planPieces, rangedTiff, readTiffHead, type Span } from "./tiffRanges.ts";

(globalThis as { pako?: unknown }).pako = pako;
const UTIF = (await import("utif")).default;
const codecs: TiffCodecs = tiffCodecs(UTIF, () => new pako.Inflate());

/** Reads of `bytes` as a file would give them (cut at its end), each one logged. */
function fileOf(bytes: Uint8Array) {
  const reads: Span[] = [];
  const read = async (at: number, length: number) => {
    reads.push({ at, length });
    return bytes.slice(at, at + length);
  };
  return { reads, read };
}

/** An 8-bit grey page in strips, its directory and the strips' offsets and counts before them. */
function greyInStrips(width: number, height: number, rowsPer: number): Uint8Array {
  const strips = Math.ceil(height / rowsPer);
  const tags: [number, number, number, number][] = [
    [256, 3, 1, width],
    [257, 3, 1, height],
    [258, 3, 1, 8],
    [259, 3, 1, 1],
    [262, 3, 1, 1],
    [273, 4, strips, 0],
    [277, 3, 1, 1],
    [278, 3, 1, rowsPer],
    [279, 4, strips, 0],
  ];
  const offsetsAt = 8 + 2 + tags.length * 12 + 4;
  const countsAt = offsetsAt + 4 * strips;
  const dataAt = countsAt + 4 * strips;
  const b = new Uint8Array(dataAt + width * height);
  const v = new DataView(b.buffer);
  b.set([0x49, 0x49, 42, 0]);
  v.setUint32(4, 8, true);
  v.setUint16(8, tags.length, true);
  tags.forEach(([tag, type, count, value], k) => {
    const e = 10 + k * 12;
    v.setUint16(e, tag, true);
    v.setUint16(e + 2, type, true);
    v.setUint32(e + 4, count, true);
    if (type === 3) v.setUint16(e + 8, value, true);
    else v.setUint32(e + 8, tag === 273 ? offsetsAt : countsAt, true);
  });
  for (let s = 0; s < strips; s++) {
    const rows = Math.min(rowsPer, height - s * rowsPer);
    v.setUint32(offsetsAt + 4 * s, dataAt + s * rowsPer * width, true);
    v.setUint32(countsAt + 4 * s, rows * width, true);
  }
  for (let i = dataAt; i < b.length; i++) b[i] = (i * 7) & 255;
  return b;
}

describe("planPieces", () => {
  it("groups chunks in file order into pieces that no chunk crosses", () => {
    const spans = [
      { at: 100, length: 40 },
      { at: 140, length: 40 },
      { at: 180, length: 0 }, // nothing of it in the file
      { at: 180, length: 30 },
      { at: 215, length: 250 }, // larger than a piece
      { at: 470, length: 10 },
      { at: 470 + 2 * 1024 * 1024, length: 10 }, // far past the one before
    ];
    const plan = planPieces(spans, 100)!;
    expect(plan.pieces).toEqual([
      { at: 100, length: 80 },
      { at: 180, length: 30 },
      { at: 215, length: 250 },
      { at: 470, length: 10 },
      { at: 470 + 2 * 1024 * 1024, length: 10 },
    ]);
    expect([...plan.of]).toEqual([0, 0, -1, 1, 2, 3, 4]);
    for (const [k, s] of spans.entries()) {
      if (plan.of[k] < 0) continue;
      const p = plan.pieces[plan.of[k]];
      expect(s.at >= p.at && s.at + s.length <= p.at + p.length, `span ${k}`).toBe(true);
    }
  });

  it.each([
    ["a chunk before the one before", [{ at: 50, length: 10 }, { at: 10, length: 10 }]],
    ["chunks that overlap", [{ at: 10, length: 20 }, { at: 20, length: 10 }]],
  ])("refuses %s, so the file is read whole", (_, spans) => {
    expect(planPieces(spans, 100)).toBeNull();
  });
});

describe("PieceReader", () => {
  it("reads the next piece while a chunk is decoded, and gives each piece back once consumed", async () => {
    const bytes = Uint8Array.from({ length: 400 }, (_, i) => i & 255);
    const { reads, read } = fileOf(bytes);
    const spans = [0, 1, 2, 3, 4, 5, 6, 7].map((k) => ({ at: k * 50, length: 50 }));
    const reader = new PieceReader(read, spans, planPieces(spans, 100)!);
    expect([...(await reader.chunk(0))]).toEqual([...bytes.subarray(0, 50)]);
    // The second piece is asked for before any of its chunks is.
    expect(reads).toEqual([{ at: 0, length: 100 }, { at: 100, length: 100 }]);
    expect([...(await reader.chunk(3))]).toEqual([...bytes.subarray(150, 200)]);
    reader.consumed(3);
    await expect(reader.chunk(1)).rejects.toThrow("given back");
    expect([...(await reader.chunk(7))]).toEqual([...bytes.subarray(350, 400)]);
    // Each piece was read once, in file order.
    expect(reads.map((r) => r.at)).toEqual([0, 100, 200, 300]);
  });
});

describe("decodeTiff of a file read by ranges", () => {
  // Photo-like pages from ImageMagick, recompressed by libtiff's tiffcp,
  // which writes the directory after the strips, far from the file's head.
  const dir = mkdtempSync(join(tmpdir(), "tonalith-ranges-"));
  afterAll(() => rmSync(dir, { recursive: true, force: true }));
  const plain = join(dir, "plain.tif");
  execFileSync("/usr/bin/convert", [
    "-seed", "7", "-size", "517x203", "plasma:fractal", "-attenuate", "0.4", "+noise", "Gaussian", "-depth", "16", "-compress", "none", plain,
  ]);
  const packed = (name: string, ...args: string[]) => {
    const out = join(dir, `${name}.tif`);
    execFileSync("/usr/bin/tiffcp", [...args, plain, out]);
    return new Uint8Array(readFileSync(out));
  };
  const fit = () => ({ w: 211, h: 83 });
  const pixels = (p: { data: Uint8Array | Uint16Array }) => Buffer.from(p.data.buffer, p.data.byteOffset, p.data.byteLength);

  it.each([
    ["LZW strips with the horizontal predictor", ["-c", "lzw:2", "-r", "7"]],
    ["Deflate strips", ["-c", "zip", "-r", "5"]],
    ["uncompressed strips", ["-c", "none", "-r", "16"]],
    ["LZW tiles", ["-c", "lzw", "-t", "-w", "64", "-l", "32"]],
  ])("gives exactly the picture of the whole file: %s", async (name, args) => {
    const bytes = packed(name.replace(/\W/g, ""), ...args);
    const want = await decodeTiff(bytes, codecs, { fit });
    for (const pieceSize of [3000, 40_000]) {
      const { reads, read } = fileOf(bytes);
      const file = await rangedTiff(bytes.length, read, pieceSize);
      const head = reads.length;
      const got = await decodeTiff(file, codecs, { fit });
      expect([got.width, got.height, got.depth]).toEqual([want.width, want.height, want.depth]);
      expect(pixels(got).equals(pixels(want)), `pieces of ${pieceSize}`).toBe(true);
      // The strips or tiles are read in file order, each byte once, in pieces of the size asked.
      const pieces = reads.slice(head);
      for (let k = 1; k < pieces.length; k++) expect(pieces[k].at).toBeGreaterThanOrEqual(pieces[k - 1].at + pieces[k - 1].length);
      expect(pieces.reduce((n, r) => n + r.length, 0)).toBeLessThan(bytes.length);
      // Never the whole file at once, unless a single chunk is that large.
      expect(Math.max(...pieces.map((r) => r.length))).toBeLessThan(bytes.length / 4);
    }
  });

  it("reads the head by ranges where the directory is at the file's end, and checks it as the whole file", async () => {
    const bytes = packed("predicted", "-c", "lzw:2", "-r", "7");
    const first = new DataView(bytes.buffer).getUint32(4, true);
    expect(first).toBeGreaterThan(64 * 1024);
    const { reads, read } = fileOf(bytes);
    const held = await readTiffHead(bytes.length, read);
    expect(readTiffHeader(held)).toEqual(readImageHeader(bytes));
    expect(reads.length).toBeLessThanOrEqual(6);
    expect(reads.reduce((n, r) => n + r.length, 0)).toBeLessThan(70 * 1024);
  });

  it("reads a directory's values scattered over the file in a bounded number of reads", async () => {
    // A page whose directory, at the end, has 300 more tags, each an
    // 8-byte value 8 KiB from the next, beyond the head's first read.
    const page = greyInStrips(64, 64, 4);
    const extra = 300;
    const valuesAt = 128 * 1024;
    const dirAt = valuesAt + extra * 8192;
    const src = new DataView(page.buffer);
    const own = src.getUint16(8, true);
    const b = new Uint8Array(dirAt + 2 + (own + extra) * 12 + 4);
    b.set(page);
    const v = new DataView(b.buffer);
    v.setUint32(4, dirAt, true);
    v.setUint16(dirAt, own + extra, true);
    b.set(page.subarray(10, 10 + own * 12), dirAt + 2);
    for (let k = 0; k < extra; k++) {
      const e = dirAt + 2 + (own + k) * 12;
      v.setUint16(e, 40000 + k, true);
      v.setUint16(e + 2, 5, true);
      v.setUint32(e + 4, 1, true);
      v.setUint32(e + 8, valuesAt + k * 8192, true);
    }
    const { reads, read } = fileOf(b);
    const held = await readTiffHead(b.length, read);
    expect(readTiffHeader(held)).toEqual(readImageHeader(b));
    expect(readImageHeader(b)).not.toBeNull();
    expect(reads.length).toBeLessThanOrEqual(20);
  });

  it("refuses a file cut short as the whole file is refused, on the page and in the decoder", async () => {
    // The directory first, then the strips, of which a part is lost.
    const bytes = greyInStrips(64, 64, 4);
    for (const cut of [bytes.subarray(0, bytes.length >> 2), packed("cut", "-c", "lzw:2", "-r", "7").subarray(0, 200_000)].map((b) => b.slice())) {
      const held = await readTiffHead(cut.length, fileOf(cut).read);
      expect(() => readImageHeader(cut)).toThrow("The TIFF file is damaged or incomplete");
      expect(() => readTiffHeader(held)).toThrow("The TIFF file is damaged or incomplete");
      await expect(decodeTiff(cut, codecs)).rejects.toThrow("The TIFF file is damaged or incomplete");
      await expect(decodeTiff(await rangedTiff(cut.length, fileOf(cut).read, 300), codecs)).rejects.toThrow("The TIFF file is damaged or incomplete");
    }
    // Whole, it opens either way, to the same picture.
    const whole = await decodeTiff(bytes, codecs);
    expect(pixels(await decodeTiff(await rangedTiff(bytes.length, fileOf(bytes).read, 300), codecs)).equals(pixels(whole))).toBe(true);
  });

  it("asks for the whole file where the chunks are not in the order they are decoded", async () => {
    execFileSync("/usr/bin/convert", [plain, "-depth", "8", "-compress", "none", join(dir, "plain8.tif")]);
    const planes = join(dir, "planes.tif");
    execFileSync("/usr/bin/tiffcp", ["-c", "lzw", "-r", "16", "-p", "separate", join(dir, "plain8.tif"), planes]);
    const bytes = new Uint8Array(readFileSync(planes));
    await expect(decodeTiff(await rangedTiff(bytes.length, fileOf(bytes).read, 3000), codecs, { fit })).rejects.toBeInstanceOf(ReadWhole);
    // Read whole, it decodes to the picture the interleaved file gives.
    const want = await decodeTiff(new Uint8Array(readFileSync(join(dir, "plain8.tif"))), codecs, { fit });
    expect(pixels(await decodeTiff(bytes, codecs, { fit })).equals(pixels(want))).toBe(true);
  });
});
