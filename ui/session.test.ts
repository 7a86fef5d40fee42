import { afterEach, describe, expect, it, vi } from "vitest";
import {
  collectPhotos,
  cr3Message,
  decodePictureInWorker,
  decodeTiffInWorker,
  decodedMessage,
  progressMessage,
  fileExtension,
  importFiles,
  importRoute,
  makeWorkingImage,
  rangedTiffFrom,
  releaseWorking,
  sizeTextOf,
  TextError,
  TookTooLong,
  workingSize,
  type DecodedPage,
  type PictureWanted,
  type ImportEnv,
  type ReadyWorking,
  type WorkerLike,
} from "./session.ts";
import { readImageHeader, shownSize } from "./imageHeader.ts";
import type { PictureReply, RgbaPixels } from "./pictureWorker.ts";
import type { Photo, PhotoSource } from "./types.ts";

const pngBytes = (w: number, h: number) => {
  const b = new Uint8Array(8 + 25 + 12 + 12);
  b.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const dv = new DataView(b.buffer);
  dv.setUint32(8, 13);
  b.set([73, 72, 68, 82], 12);
  dv.setUint32(16, w);
  dv.setUint32(20, h);
  b.set([73, 68, 65, 84], 37); // IDAT, empty
  b.set([73, 69, 78, 68], 49); // IEND
  return b;
};

const file = (name: string, content: Uint8Array | string = "x", type = "") => new File([content as BlobPart], name, { type });

const bitmap = (w: number, h: number) => ({ width: w, height: h, closed: false, close() { this.closed = true; } });

function fakeEnv(overrides: Partial<ImportEnv> = {}) {
  const env = {
    decoded: 0,
    pictures: [] as { source: PhotoSource; wanted: { working: boolean; thumb: boolean } }[],
    readBytes: async (f: Blob) => new Uint8Array(await f.arrayBuffer()),
    decodeTiff: async (): Promise<DecodedPage> => {
      env.decoded++;
      return { width: 2, height: 1, png: new Blob([new Uint8Array(8)], { type: "image/png" }) };
    },
    decodePicture: async (source: PhotoSource, wanted: { working: boolean; thumb: boolean }) => {
      env.pictures.push({ source, wanted });
      const working = wanted.working ? (bitmap(4, 4) as unknown as ImageBitmap) : null;
      const preview = wanted.working ? ({ width: 3, height: 3, data: new Uint8ClampedArray(36) } as unknown as ImageData) : null;
      return { width: 4, height: 4, working, preview, thumb: bitmap(2, 2) as unknown as ImageBitmap };
    },
    thumbUrl: async () => "blob:thumb",
    objectUrl: (f: Blob) => `blob:${(f as File).name ?? `page-${f.size}`}`,
    ...overrides,
  };
  return env;
}

const jpegBytes = (w: number, h: number, orientation?: number) => {
  const exif = orientation
    ? [0xff, 0xe1, 0x00, 0x22, ...[..."Exif\0\0"].map((c) => c.charCodeAt(0)), 0x4d, 0x4d, 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, orientation, 0, 0, 0, 0, 0, 0]
    : [];
  return new Uint8Array([0xff, 0xd8, ...exif, 0xff, 0xc0, 0, 11, 8, h >> 8, h & 255, w >> 8, w & 255, 1, 1, 0x11, 0, 0xff, 0xda, 0, 2, 0x12, 0xff, 0xd9]);
};
const tiffHeader = () => {
  const b = new Uint8Array(8 + 2 + 4 * 12 + 4 + 4);
  b.set([0x49, 0x49, 42, 0, 8, 0, 0, 0]);
  const dv = new DataView(b.buffer);
  dv.setUint16(8, 4, true);
  [[256, 2], [257, 1], [273, 62], [279, 4]].forEach(([tag, v], k) => {
    dv.setUint16(10 + k * 12, tag, true);
    dv.setUint16(12 + k * 12, 4, true);
    dv.setUint32(14 + k * 12, 1, true);
    dv.setUint32(18 + k * 12, v, true);
  });
  return b;
};
const ascii = (s: string) => new Uint8Array([...s].map((c) => c.charCodeAt(0)));
const concat = (...parts: Uint8Array[]) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
};

describe("import routes", () => {
  it.each([
    ["a.JPG", "", "picture"],
    ["b.cr3", "", "cr3"],
    ["B.CR3", "image/x-canon-cr3", "cr3"],
    ["scan.TIFF", "", "tiff"],
    ["scan.tif", "image/tiff", "tiff"],
    ["scan.tif.png", "", "picture"],
    ["photo.heic", "image/heic", "picture"],
    ["scan", "image/tiff", "picture"],
    ["notes", "", "unsupported"],
    ["c.txt", "text/plain", "unsupported"],
    ["webp", "", "picture"],
  ])("%s (%s) goes by %s when its bytes say nothing", (name, type, route) => {
    expect(importRoute({ name, type })).toBe(route);
    expect(importRoute({ name, type }, ascii("just some text"))).toBe(route);
  });

  it.each([
    ["a TIFF named .jpg", "scan.jpg", "image/jpeg", tiffHeader(), "tiff"],
    ["a PNG named .tif", "photo.tif", "image/tiff", pngBytes(4, 4), "picture"],
    ["a JPEG without a name's help", "notes", "", jpegBytes(4, 4), "picture"],
    ["a WebP named .txt", "c.txt", "text/plain", concat(ascii("RIFF"), new Uint8Array([30, 0, 0, 0]), ascii("WEBPVP8 ")), "picture"],
    ["a GIF", "anim", "", ascii("GIF89a\x01\x00\x01\x00"), "picture"],
    ["a BMP", "bitmap", "", concat(ascii("BM"), new Uint8Array([70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0])), "picture"],
    ["an icon", "favicon", "", new Uint8Array([0, 0, 1, 0, 1, 0]), "picture"],
    ["an AVIF", "still", "", concat(new Uint8Array([0, 0, 0, 28]), ascii("ftypavif")), "picture"],
    ["a text that begins with BM", "notes", "", ascii("BMW owners' club minutes"), "unsupported"],
    ["a raw file, by its name", "IMG_1.CR3", "", jpegBytes(4, 4), "cr3"],
  ])("%s goes by its bytes", (_, name, type, bytes, route) => {
    expect(importRoute({ name, type }, bytes)).toBe(route);
  });

  it.each([
    ["IMG.JPG", "jpg"],
    ["my.trip.TIF", "tif"],
    ["notes", "notes"],
    ["dot.", ""],
  ])("extension of %s is %s", (name, ext) => {
    expect(fileExtension(name)).toBe(ext);
  });
});

describe("shown size", () => {
  it.each([
    ["a JPEG without EXIF", jpegBytes(8000, 6000), { width: 8000, height: 6000 }],
    ["a JPEG turned upside down", jpegBytes(8000, 6000, 3), { width: 8000, height: 6000 }],
    ["a JPEG turned a quarter", jpegBytes(8000, 6000, 6), { width: 6000, height: 8000 }],
    ["a PNG", pngBytes(300, 200), { width: 300, height: 200 }],
  ])("%s is shown at its oriented size", (_, bytes, size) => {
    expect(shownSize(bytes, readImageHeader(bytes))).toEqual(size);
  });

  it("leaves a picture whose header says nothing to the decoder", () => {
    expect(shownSize(ascii("GIF89a"), null)).toBeNull();
  });
});

describe("collectPhotos", () => {
  it("keeps the image, refuses the raw and the text file, and reports the last refusal", async () => {
    const status: string[] = [];
    const photos = await collectPhotos([file("a.JPG"), file("b.cr3"), file("c.txt", "hello", "text/plain")], fakeEnv(), (s) => status.push(s));
    expect(photos.map((p) => [p.name, p.url, p.thumb])).toEqual([["a.JPG", "blob:a.JPG", "blob:thumb"]]);
    expect(status).toEqual([cr3Message, "Could not open c.txt: Error: Unsupported format"]);
  });

  it("turns a TIFF's first page into a PNG picture, decoded at its size as it is scaled", async () => {
    const env = fakeEnv();
    const photos = await collectPhotos([file("scan.TIFF")], env, () => {});
    expect(photos.map((p) => p.name)).toEqual(["scan.TIFF"]);
    expect(env.decoded).toBe(1);
    expect(env.pictures[0].source.picture.type).toBe("image/png");
    expect(env.pictures[0].source.shown).toEqual({ width: 2, height: 1 });
    expect(photos[0].source).toBe(env.pictures[0].source);
  });

  it("takes a TIFF's pictures from its decoder where it made them, and decodes its PNG only where it did not", async () => {
    const asked: unknown[] = [];
    const made = (working: boolean) => ({
      width: 2,
      height: 1,
      working: working ? (bitmap(2, 1) as unknown as ImageBitmap) : null,
      preview: null,
      thumb: bitmap(1, 1) as unknown as ImageBitmap,
    });
    let own = true;
    const env = fakeEnv({
      decodeTiff: async (_bytes, wanted) => {
        asked.push(wanted);
        return { width: 2, height: 1, png: new Blob([new Uint8Array(8)]), decoded: own ? made(wanted!.working) : null };
      },
    });
    const kept: [string, ReadyWorking][] = [];
    const photos = await collectPhotos([file("a.tif"), file("b.tif")], env, () => {}, (url, r) => kept.push([url, r]));
    expect(asked).toEqual([{ working: true, thumb: true }, { working: false, thumb: true }]);
    expect(env.pictures).toEqual([]);
    expect(kept.map(([url, r]) => [url, r.working.width])).toEqual([[photos[0].url, 2]]);
    expect(photos.map((p) => p.thumb)).toEqual(["blob:thumb", "blob:thumb"]);
    own = false;
    await collectPhotos([file("c.tif")], env, () => {});
    expect(env.pictures.map((p) => p.wanted)).toEqual([{ working: true, thumb: true }]);
  });

  it("makes the working image and its preview copy of the first photo only, and hands them over once", async () => {
    const env = fakeEnv();
    const kept: [string, ReadyWorking][] = [];
    const photos = await collectPhotos([file("a.jpg", jpegBytes(8, 6)), file("b.jpg", jpegBytes(8, 6))], env, () => {}, (url, r) => kept.push([url, r]));
    expect(env.pictures.map((p) => p.wanted)).toEqual([{ working: true, thumb: true }, { working: false, thumb: true }]);
    expect(kept.map(([url, r]) => [url, r.working.width, r.preview?.width])).toEqual([[photos[0].url, 4, 3]]);
    // Only a file whose bytes name no kind of picture may go to the page's own decoder.
    expect(env.pictures.map((p) => p.source.onPage)).toEqual([false, false]);
  });

  it("adds no photo for a picture that does not decode, naming it", async () => {
    const status: string[] = [];
    const env = fakeEnv({ decodePicture: () => Promise.reject(new Error("bad")) });
    expect(await collectPhotos([file("fake.jpg", "not a picture", "image/jpeg")], env, (s) => status.push(s))).toEqual([]);
    expect(status).toEqual(["Unable to decode image fake.jpg"]);
  });

  it("says a picture whose decoder ran out of time took too long, not that it cannot be decoded", async () => {
    const status: string[] = [];
    const env = fakeEnv({ decodePicture: () => Promise.reject(new TookTooLong("The picture decoder took too long")) });
    expect(await collectPhotos([file("vast.webp", "RIFF", "image/webp")], env, (s) => status.push(s))).toEqual([]);
    expect(status).toEqual(["Could not open vast.webp: Error: The picture decoder took too long"]);
  });

  it("refuses a file of no bytes (as a named pipe shows) without reading it, and opens the photo after it", async () => {
    const read: number[] = [];
    const env = fakeEnv({ readBytes: async (f: Blob) => (read.push(f.size), new Uint8Array(await f.arrayBuffer())) });
    const status: string[] = [];
    const photos = await collectPhotos([file("pipe.jpg", "", "image/jpeg"), file("a.jpg", jpegBytes(8, 6))], env, (s) => status.push(s));
    expect(status).toEqual(["Could not open pipe.jpg: Error: The file is empty or not a regular file"]);
    expect(photos.map((p) => p.name)).toEqual(["a.jpg"]);
    expect(read.every((n) => n > 0)).toBe(true);
  });

  it("reads no more than the first bytes of a file that neither its name nor its bytes call a picture", async () => {
    const read: number[] = [];
    const env = fakeEnv({ readBytes: async (f: Blob) => (read.push(f.size), new Uint8Array(await f.arrayBuffer())) });
    const status: string[] = [];
    await collectPhotos([file("movie.mov", "x".repeat(1000), "video/quicktime")], env, (s) => status.push(s));
    expect(read).toEqual([32]);
    expect(status).toEqual(["Could not open movie.mov: Error: Unsupported format"]);
  });

  it("hands a large TIFF to its decoder as the file, reading only its head and directory on the page, and refuses one cut short as before", async () => {
    // A grey page whose directory follows its one strip, as libtiff writes it; the strip is beyond the size at which a TIFF is read whole.
    const strip = rangedTiffFrom + 4096;
    const large = (cut: number) => {
      const head = new Uint8Array(8);
      head.set([0x49, 0x49, 42, 0]);
      new DataView(head.buffer).setUint32(4, 8 + strip, true);
      const tags = [[256, 4096], [257, strip / 4096], [258, 8], [259, 1], [262, 1], [273, 8], [277, 1], [279, strip]];
      const ifd = new Uint8Array(2 + tags.length * 12 + 4);
      const v = new DataView(ifd.buffer);
      v.setUint16(0, tags.length, true);
      tags.forEach(([tag, value], k) => {
        v.setUint16(2 + k * 12, tag, true);
        v.setUint16(4 + k * 12, 4, true);
        v.setUint32(6 + k * 12, 1, true);
        v.setUint32(10 + k * 12, value, true);
      });
      return new File([head, new Uint8Array(strip - cut), ...(cut ? [] : [ifd])], "scan.tif");
    };
    const read: number[] = [];
    const given: unknown[] = [];
    const env = fakeEnv({
      readBytes: async (f: Blob) => (read.push(f.size), new Uint8Array(await f.arrayBuffer())),
      decodeTiff: async (f) => (given.push(f), { width: 4096, height: strip / 4096, png: new Blob([new Uint8Array(8)]) }),
    });
    const status: string[] = [];
    const scan = large(0);
    expect((await collectPhotos([scan], env, (s) => status.push(s))).map((p) => p.name)).toEqual(["scan.tif"]);
    expect(given).toEqual([scan]);
    expect(read.reduce((a, b) => a + b, 0)).toBeLessThan(200 * 1024);
    // Cut short, its directory is gone: the header check refuses it before any decoder runs.
    await collectPhotos([large(4096)], env, (s) => status.push(s));
    expect(status).toEqual(["Could not open scan.tif: Error: The TIFF file is damaged or incomplete"]);
    expect(given).toHaveLength(1);
  });

  it.each([
    ["a decoder error, shown as its own text", new TextError("TypeError: bad palette"), "Could not open s.tif: TypeError: bad palette"],
    ["a thrown string, shown as it is", "plain words", "Could not open s.tif: plain words"],
    ["an error object", new Error("No TIFF pages"), "Could not open s.tif: Error: No TIFF pages"],
  ])("reports %s and goes on with the next file", async (_, thrown, message) => {
    const status: string[] = [];
    const env = fakeEnv({ decodeTiff: () => Promise.reject(thrown) });
    const photos = await collectPhotos([file("s.tif"), file("next.png", pngBytes(4, 4))], env, (s) => status.push(s));
    expect(status).toEqual([message]);
    expect(photos.map((p) => p.name)).toEqual(["next.png"]);
  });

  it("refuses a file that declares a size no canvas holds, before any decoder runs", async () => {
    const status: string[] = [];
    const env = fakeEnv();
    const photos = await collectPhotos([file("huge.png", pngBytes(100_000, 100_000))], env, (s) => status.push(s));
    expect(photos).toEqual([]);
    expect(status).toEqual(["Could not open huge.png: Error: The image is too large to open (100000 × 100000 px)"]);
  });

  it("refuses a TIFF page that decodes larger than a canvas holds when its header was unreadable", async () => {
    const status: string[] = [];
    const env = fakeEnv({ decodeTiff: async () => ({ width: 40_000, height: 2, png: new Blob([]) }) });
    await collectPhotos([file("odd.tif", "not a tiff header")], env, (s) => status.push(s));
    expect(status).toEqual(["Could not open odd.tif: Error: The image is too large to open (40000 × 2 px)"]);
  });

  it("reports a file that cannot be read", async () => {
    const status: string[] = [];
    const env = fakeEnv({ readBytes: () => Promise.reject(new Error("gone")) });
    expect(await collectPhotos([file("a.jpg")], env, (s) => status.push(s))).toEqual([]);
    expect(status).toEqual(["Could not open a.jpg: Error: gone"]);
  });
});

/** The setters of importFiles over plain variables, applying functional updates at once. */
function sessionState(initial: Photo[] = []) {
  const s = { photos: initial, selectedIndex: 0, status: "", busy: [] as boolean[] };
  return {
    s,
    setters: {
      setBusy: (v: boolean) => s.busy.push(v),
      setStatus: (v: string) => (s.status = v),
      setPhotos: (f: (p: Photo[]) => Photo[]) => (s.photos = f(s.photos)),
      setSelectedIndex: (v: number) => (s.selectedIndex = v),
    },
  };
}

describe("importFiles", () => {
  it("appends, selects the first new photo and counts the new ones, replacing a refusal message", async () => {
    const { s, setters } = sessionState([1, 2, 3].map((i) => ({ name: `p${i}`, url: `u${i}` })));
    await importFiles([file("b.cr3"), file("d.jpg"), file("d.jpg")], setters, fakeEnv());
    expect(s.photos.map((p) => p.name)).toEqual(["p1", "p2", "p3", "d.jpg", "d.jpg"]);
    expect(s.selectedIndex).toBe(3);
    expect(s.status).toBe("2 photograph(s) loaded • non-destructive edits ready");
    expect(s.busy).toEqual([true, false]);
  });

  it("leaves photos and selection alone when nothing was added", async () => {
    const { s, setters } = sessionState([{ name: "p", url: "u" }]);
    s.selectedIndex = 0;
    await importFiles([file("B.CR3")], setters, fakeEnv());
    expect(s.photos).toHaveLength(1);
    expect(s.status).toBe(cr3Message);
    expect(s.busy).toEqual([true, false]);
  });

  it("selects its own first photo even when another import appended meanwhile", async () => {
    const { s, setters } = sessionState();
    let release!: () => void;
    const slow = fakeEnv({ decodeTiff: () => new Promise((r) => (release = () => r({ width: 1, height: 1, png: new Blob([new Uint8Array(4)]) }))) });
    const first = importFiles([file("slow.tif")], setters, slow);
    await importFiles([file("a.jpg"), file("b.jpg")], setters, fakeEnv());
    expect(s.selectedIndex).toBe(0);
    release();
    await first;
    expect(s.photos.map((p) => p.name)).toEqual(["a.jpg", "b.jpg", "slow.tif"]);
    expect(s.selectedIndex).toBe(2);
  });
});

describe("working image size", () => {
  it.each([
    [8000, 6000, 6500, 4875],
    [6000, 8000, 4875, 6500],
    [1200, 800, 1200, 800],
    [6500, 6500, 6500, 6500],
    [13000, 3, 6500, 2],
    [13001, 3, 6500, 1],
    [0, 0, 1, 1],
    [20000, 1, 6500, 1],
  ])("%i × %i px gives %i × %i px", (w, h, ew, eh) => {
    expect(workingSize(w, h)).toEqual({ w: ew, h: eh });
  });

  it("writes the size text with a multiplication sign", () => {
    expect(sizeTextOf({ w: 6500, h: 4875 })).toBe("6500 × 4875 px");
  });
});

describe("the working image", () => {
  it("keeps the decoder's bitmap itself, without a canvas that engines copy when it is drawn from", () => {
    const bitmap = { width: 6500, height: 4875, close: vi.fn() } as unknown as ImageBitmap;
    expect(makeWorkingImage(bitmap)).toBe(bitmap);
    expect(bitmap.close).not.toHaveBeenCalled();
  });

  it("gives back the pixels of every replaced image, bitmap or canvas, and forgets them", () => {
    const bitmap = { width: 6500, height: 4875, close: vi.fn() };
    const canvas = { width: 1200, height: 800 };
    const retired = [bitmap, canvas] as unknown as Parameters<typeof releaseWorking>[0];
    releaseWorking(retired);
    expect(bitmap.close).toHaveBeenCalledTimes(1);
    expect([canvas.width, canvas.height]).toEqual([0, 0]);
    expect(retired).toEqual([]);
  });
});

describe("decodeTiffInWorker", () => {
  afterEach(() => vi.useRealTimers());

  class FakeWorker implements WorkerLike {
    static last: FakeWorker;
    onmessage: WorkerLike["onmessage"] = null;
    onerror: WorkerLike["onerror"] = null;
    posted: unknown[] = [];
    transferred: Transferable[][] = [];
    terminated = false;
    constructor() {
      FakeWorker.last = this;
    }
    postMessage(m: unknown, transfer: Transferable[]) {
      this.posted.push(m);
      this.transferred.push(transfer);
    }
    terminate() {
      this.terminated = true;
    }
    reply(data: unknown) {
      this.onmessage?.({ data } as MessageEvent);
    }
  }

  it("hands the file's bytes over rather than copying them, then hands back the page and ends the worker", async () => {
    const input = new Uint8Array([1, 2, 3]);
    const result = decodeTiffInWorker(input, () => new FakeWorker(), 1000);
    const w = FakeWorker.last;
    expect(w.posted).toEqual([{ bytes: input.buffer, wanted: null }]);
    expect(w.transferred).toEqual([[input.buffer]]);
    // The file comes in its parts, one of them a view into a larger buffer.
    w.reply({ ok: true, width: 1, height: 1, png: [new Uint8Array([9, 8]), new Uint8Array([0, 7, 255, 0]).subarray(1, 3)], pixels: null });
    const page = await result;
    expect({ ...page, png: null }).toEqual({ width: 1, height: 1, png: null, decoded: null });
    expect([page.png.type, ...new Uint8Array(await page.png.arrayBuffer())]).toEqual(["image/png", 9, 8, 7, 255]);
    expect(w.terminated).toBe(true);
  });

  it("has the pictures made of the pixels the worker hands back, once the worker has ended", async () => {
    const asked: [RgbaPixels, PictureWanted, boolean][] = [];
    const made = { width: 6, height: 3, working: bitmap(6, 3), preview: null, thumb: bitmap(2, 1) };
    const picturesOf = async (pixels: RgbaPixels, wanted: PictureWanted) => (asked.push([pixels, wanted, FakeWorker.last.terminated]), made);
    const result = decodeTiffInWorker(new Uint8Array(1), () => new FakeWorker(), 1000, { working: true, thumb: true }, 2000, picturesOf);
    const w = FakeWorker.last;
    expect((w.posted[0] as { wanted: unknown }).wanted).toEqual({ working: true, thumb: true });
    const pixels = { width: 6, height: 3, data: new ArrayBuffer(72) };
    w.reply({ ok: true, width: 6, height: 3, png: [new Uint8Array(4)], pixels });
    expect((await result).decoded).toBe(made);
    expect(asked).toEqual([[pixels, { working: true, thumb: true }, true]]);
    // Without pixels (a picture with a profile, say), nothing is made here: the page decodes the PNG.
    const plain = decodeTiffInWorker(new Uint8Array(1), () => new FakeWorker(), 1000, { working: true, thumb: true }, 2000, picturesOf);
    FakeWorker.last.reply({ ok: true, width: 6, height: 3, png: [new Uint8Array(4)], pixels: null });
    expect((await plain).decoded).toBeNull();
    expect(asked).toHaveLength(1);
  });

  it("posts a file given as itself, with nothing transferred, for the worker to read", async () => {
    const scan = new File([new Uint8Array(16)], "scan.tif");
    const result = decodeTiffInWorker(scan, () => new FakeWorker(), 1000);
    const w = FakeWorker.last;
    expect(w.posted).toEqual([{ bytes: scan, wanted: null }]);
    expect(w.transferred).toEqual([[]]);
    w.reply({ ok: false, text: "Error: The TIFF file could not be read" });
    await expect(result).rejects.toThrow("The TIFF file could not be read");
  });

  it("copies only the part of a larger buffer that a view shows, and leaves the buffer usable", () => {
    const all = new Uint8Array([0, 1, 2, 3, 4]);
    void decodeTiffInWorker(all.subarray(1, 4), () => new FakeWorker(), 1000).catch(() => {});
    const w = FakeWorker.last;
    const sent = (w.posted[0] as { bytes: ArrayBuffer }).bytes;
    expect(sent).not.toBe(all.buffer);
    expect([...new Uint8Array(sent)]).toEqual([1, 2, 3]);
    expect(w.transferred).toEqual([[sent]]);
    w.reply({ ok: false, text: "x" });
    expect([...all]).toEqual([0, 1, 2, 3, 4]);
  });

  it("passes the decoder's error text through whole", async () => {
    const result = decodeTiffInWorker(new Uint8Array(1), () => new FakeWorker(), 1000);
    FakeWorker.last.reply({ ok: false, text: "RangeError: Maximum call stack size exceeded" });
    await expect(result.catch(String)).resolves.toBe("RangeError: Maximum call stack size exceeded");
  });

  it("ends a worker that runs out of time and fails that file", async () => {
    vi.useFakeTimers();
    const result = decodeTiffInWorker(new Uint8Array(1), () => new FakeWorker(), 5000);
    const w = FakeWorker.last;
    vi.advanceTimersByTime(4999);
    expect(w.terminated).toBe(false);
    vi.advanceTimersByTime(1);
    expect(w.terminated).toBe(true);
    await expect(result.catch(String)).resolves.toBe("Error: The TIFF decoder took too long");
    // A late answer from the ended worker changes nothing.
    w.reply({ ok: true, width: 1, height: 1, png: [new Uint8Array(4)] });
  });

  it("gives a decoder that tells of progress more time, up to four times its limit, and ends one that goes quiet", async () => {
    vi.useFakeTimers();
    // Progress every 4 s against a 5 s limit: it runs on, until 20 s in all.
    const slow = decodeTiffInWorker(new Uint8Array(1), () => new FakeWorker(), 5000);
    const w = FakeWorker.last;
    for (let t = 4000; t < 20_000; t += 4000) {
      vi.advanceTimersByTime(4000);
      w.reply(progressMessage);
    }
    vi.advanceTimersByTime(3999);
    expect(w.terminated).toBe(false);
    vi.advanceTimersByTime(1);
    expect(w.terminated).toBe(true);
    await expect(slow.catch(String)).resolves.toBe("Error: The TIFF decoder took too long");
    // Quiet for its limit after the last progress: ended then.
    const stuck = decodeTiffInWorker(new Uint8Array(1), () => new FakeWorker(), 5000);
    const v = FakeWorker.last;
    vi.advanceTimersByTime(3000);
    v.reply(progressMessage);
    vi.advanceTimersByTime(4999);
    expect(v.terminated).toBe(false);
    vi.advanceTimersByTime(1);
    expect(v.terminated).toBe(true);
    await expect(stuck.catch(String)).resolves.toBe("Error: The TIFF decoder took too long");
    // Progress is not an answer: the answer that follows it is.
    const done = decodeTiffInWorker(new Uint8Array(1), () => new FakeWorker(), 5000);
    FakeWorker.last.reply(progressMessage);
    FakeWorker.last.reply({ ok: true, width: 3, height: 2, png: [new Uint8Array(4)], pixels: null });
    await expect(done).resolves.toMatchObject({ width: 3, height: 2 });
  });

  it("gives a worker whose decoder is done the second limit for the rest, and ends it when that runs out", async () => {
    vi.useFakeTimers();
    for (const answers of [true, false]) {
      const result = decodeTiffInWorker(new Uint8Array(1), () => new FakeWorker(), 5000, null, 8000);
      const w = FakeWorker.last;
      vi.advanceTimersByTime(4000);
      w.reply(decodedMessage);
      // Past the decoder's own limit, within the second one.
      vi.advanceTimersByTime(7999);
      expect(w.terminated).toBe(false);
      if (answers) {
        w.reply({ ok: true, width: 1, height: 1, png: [new Uint8Array(4)], pixels: null });
        await expect(result).resolves.toMatchObject({ width: 1, height: 1 });
      } else {
        vi.advanceTimersByTime(1);
        expect(w.terminated).toBe(true);
        await expect(result.catch(String)).resolves.toBe("Error: The TIFF decoder took too long");
      }
    }
  });

  it("fails when the worker itself errors", async () => {
    const result = decodeTiffInWorker(new Uint8Array(1), () => new FakeWorker(), 1000);
    FakeWorker.last.onerror?.({ message: "Uncaught out of memory", preventDefault() {} } as ErrorEvent);
    await expect(result.catch(String)).resolves.toBe("Error: Uncaught out of memory");
    expect(FakeWorker.last.terminated).toBe(true);
  });

  it("ends a picture decode that is no longer wanted, and releases what it still sends", async () => {
    const stop = new AbortController();
    const source: PhotoSource = { picture: new Blob(["x"]), shown: null, onPage: false };
    const result = decodePictureInWorker(source, { working: true, thumb: false }, () => new FakeWorker() as unknown as WorkerLike<PictureReply>, stop.signal, 1000);
    const w = FakeWorker.last;
    expect(w.posted).toEqual([{ picture: source.picture, shown: null, working: true, thumb: false, ownPng: false }]);
    expect(w.transferred).toEqual([[]]);
    stop.abort();
    expect(w.terminated).toBe(true);
    await expect(result.catch(String)).resolves.toBe("Error: Stopped");
  });

  it("hands a decoded picture's pixels over to the picture worker, not a copy", async () => {
    const pixels = { width: 2, height: 1, data: new ArrayBuffer(8) };
    void decodePictureInWorker({ picture: pixels, shown: null }, { working: true, thumb: true }, () => new FakeWorker() as unknown as WorkerLike<PictureReply>, undefined, 1000).catch(() => {});
    const w = FakeWorker.last;
    expect((w.posted[0] as { picture: unknown }).picture).toBe(pixels);
    expect(w.transferred).toEqual([[pixels.data]]);
    w.reply({ ok: false, text: "x" });
  });
});
