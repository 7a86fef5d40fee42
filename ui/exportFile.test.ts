// @ts-expect-error pako ships without type declarations
import pako from "pako";
import { describe, expect, it } from "vitest";
import { exportFile } from "./exportFile.ts";
import { fileOfPieces } from "./exportImage.ts";
import { encodePngPieces, idatPiece, streamDeflate } from "./pngEncode.ts";

/** The chunks of a PNG file, each checked against its CRC. */
function chunksOf(png: Uint8Array): { type: string; body: Uint8Array }[] {
  expect(Array.from(png.subarray(0, 8))).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
  const out: { type: string; body: Uint8Array }[] = [];
  for (let i = 8; i < png.length; ) {
    const n = view.getUint32(i);
    const type = String.fromCharCode(...png.subarray(i + 4, i + 8));
    const body = png.subarray(i + 8, i + 8 + n);
    expect(view.getUint32(i + 8 + n)).toBe(crcOf(png.subarray(i + 4, i + 8 + n)));
    out.push({ type, body });
    i += 12 + n;
  }
  return out;
}

function crcOf(b: Uint8Array): number {
  let c = 0xffffffff;
  for (const x of b) {
    c ^= x;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return (c ^ 0xffffffff) >>> 0;
}

const join = (pieces: Uint8Array[]) => new Uint8Array(Buffer.concat(pieces));
/** Whether two byte arrays are equal, without a deep comparison of every element. */
const same = (a: Uint8Array, b: Uint8Array) => Buffer.from(a.buffer, a.byteOffset, a.byteLength).equals(Buffer.from(b.buffer, b.byteOffset, b.byteLength));

/** A picture of w x h RGBA pixels of noise, which does not compress. */
function noise(w: number, h: number): Uint8Array {
  const d = new Uint8Array(w * h * 4);
  let s = 0x9e3779b9;
  for (let i = 0; i < d.length; i++) {
    s ^= s << 13;
    s ^= s >>> 17;
    s ^= s << 5;
    d[i] = s & 255;
  }
  return d;
}

function unfilter(raw: Uint8Array, w: number, h: number): Uint8Array {
  const row = w * 4;
  const out = new Uint8Array(row * h);
  for (let y = 0; y < h; y++) {
    expect(raw[y * (row + 1)]).toBe(1);
    for (let i = 0; i < row; i++) out[y * row + i] = (raw[y * (row + 1) + 1 + i] + (i >= 4 ? out[y * row + i - 4] : 0)) & 255;
  }
  return out;
}

const bandsOf = (data: Uint8Array, w: number, h: number) => ({ width: w, height: h, channels: 4 as const, depth: 8 as const, band: (y0: number, rows: number) => data.subarray(y0 * w * 4, (y0 + rows) * w * 4) });

describe("encodePngPieces", () => {
  it("writes the picture band by band as IDAT chunks of a fixed size that decode to its pixels", async () => {
    const [w, h] = [331, 419];
    const data = noise(w, h);
    const asked: number[][] = [];
    const pieces = await encodePngPieces({ ...bandsOf(data, w, h), band: (y0, rows) => (asked.push([y0, rows]), data.subarray(y0 * w * 4, (y0 + rows) * w * 4)) }, streamDeflate);
    const chunks = chunksOf(join(pieces));
    expect(chunks.map((c) => c.type).filter((t, i, a) => a[i - 1] !== t)).toEqual(["IHDR", "IDAT", "IEND"]);
    const ihdr = new DataView(chunks[0].body.buffer, chunks[0].body.byteOffset);
    expect([ihdr.getUint32(0), ihdr.getUint32(4), chunks[0].body[8], chunks[0].body[9]]).toEqual([w, h, 8, 6]);
    const idats = chunks.filter((c) => c.type === "IDAT");
    // Noise does not compress: more than one chunk, all full but the last.
    expect(idats.length).toBeGreaterThan(1);
    expect(idats.slice(0, -1).every((c) => c.body.length === idatPiece)).toBe(true);
    expect(same(unfilter(pako.inflate(join(idats.map((c) => c.body))), w, h), data)).toBe(true);
    // Every row read once, in order.
    expect(asked.reduce((y, [y0, rows]) => (expect(y0).toBe(y), y0 + rows), 0)).toBe(h);
  });

  it("gives the same file however the compressed stream comes out", async () => {
    const [w, h] = [200, 150];
    const data = noise(w, h);
    const stream = pako.deflate(join([...(function* () {
      for (let y = 0; y < h; y++) {
        const row = new Uint8Array(1 + w * 4);
        row[0] = 1;
        for (let i = 0; i < w * 4; i++) row[1 + i] = (data[y * w * 4 + i] - (i >= 4 ? data[y * w * 4 + i - 4] : 0)) & 255;
        yield row;
      }
    })()])) as Uint8Array;
    const cutInto = (size: number) => async function* (scanlines: Iterable<Uint8Array>) {
      for (const s of scanlines) void s;
      for (let i = 0; i < stream.length; i += size) yield stream.subarray(i, i + size);
    };
    const whole = join(await encodePngPieces(bandsOf(data, w, h), cutInto(stream.length)));
    for (const size of [1, 1000, idatPiece, idatPiece + 7]) expect(same(join(await encodePngPieces(bandsOf(data, w, h), cutInto(size))), whole)).toBe(true);
  });

  it("fails with the reader's error when a band cannot be read", async () => {
    const failing = { ...bandsOf(noise(10, 10), 10, 10), band: () => { throw new RangeError("out of memory"); } };
    await expect(encodePngPieces(failing, streamDeflate)).rejects.toThrow("out of memory");
  });
});

describe("exportFile", () => {
  const canvas = (w: number, h: number, data: Uint8Array) =>
    ({
      width: w,
      height: h,
      getContext: () => ({ getImageData: (_x: number, y: number, _w: number, ch: number) => ({ data: new Uint8ClampedArray(data.subarray(y * w * 4, (y + ch) * w * 4)) }) }),
      toBlob: (done: (b: Blob | null) => void, type: string, quality: number) => done(new Blob([`${type} ${quality}`])),
    }) as unknown as HTMLCanvasElement;

  it("writes a PNG of its own and leaves a JPEG to the engine", async () => {
    const data = noise(40, 30);
    const png = await exportFile(canvas(40, 30, data), "image/png", 0.8, true);
    expect(Array.isArray(png)).toBe(true);
    const idat = chunksOf(join(png as Uint8Array[])).filter((c) => c.type === "IDAT");
    expect(same(unfilter(pako.inflate(join(idat.map((c) => c.body))), 40, 30), data)).toBe(true);
    // The quality does not shape a PNG.
    expect(same(join((await exportFile(canvas(40, 30, data), "image/png", 1, true)) as Uint8Array[]), join(png as Uint8Array[]))).toBe(true);
    expect(await ((await exportFile(canvas(40, 30, data), "image/jpeg", 0.93, true)) as Blob).text()).toBe("image/jpeg 0.93");
  });

  it("leaves a PNG to the engine where the engine hands its file over whole", async () => {
    expect(await ((await exportFile(canvas(40, 30, noise(40, 30)), "image/png", 1, false)) as Blob).text()).toBe("image/png 1");
  });

  it("makes no file of an empty canvas", async () => {
    expect(await exportFile(canvas(0, 0, new Uint8Array(0)), "image/png", 1, true)).toBeNull();
  });
});

describe("fileOfPieces", () => {
  it("joins the pieces in order, giving the page its turn between slices of work", async () => {
    const pieces = Array.from({ length: 50 }, (_, i) => new Uint8Array([i, i + 1]));
    let turns = 0;
    const file = await fileOfPieces(pieces, "image/png", async () => void turns++, 0);
    expect(file.type).toBe("image/png");
    expect(Array.from(new Uint8Array(await file.arrayBuffer()))).toEqual(pieces.flatMap((p) => Array.from(p)));
    expect(turns).toBe(50);
  });
});
