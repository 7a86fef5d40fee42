import { afterEach, describe, expect, it, vi } from "vitest";
import {
  collectPhotos,
  cr3Message,
  decodeTiffInWorker,
  fileExtension,
  importFiles,
  importRoute,
  sizeTextOf,
  TextError,
  workingSize,
  type DecodedPage,
  type ImportEnv,
  type WorkerLike,
} from "./session.ts";
import type { Photo } from "./types.ts";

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

function fakeEnv(overrides: Partial<ImportEnv> = {}): ImportEnv & { decoded: number } {
  const env = {
    decoded: 0,
    readBytes: async (f: File) => new Uint8Array(await f.arrayBuffer()),
    decodeTiff: async (): Promise<DecodedPage> => {
      env.decoded++;
      return { width: 2, height: 1, png: new Uint8Array(8) };
    },
    pageToUrl: async (p: DecodedPage) => `data:image/png;${p.width}x${p.height}`,
    objectUrl: (f: File) => `blob:${f.name}`,
    ...overrides,
  };
  return env;
}

describe("import routes", () => {
  it.each([
    ["a.JPG", "", "url"],
    ["b.cr3", "", "cr3"],
    ["B.CR3", "image/x-canon-cr3", "cr3"],
    ["scan.TIFF", "", "tiff"],
    ["scan.tif", "image/tiff", "tiff"],
    ["scan.tif.png", "", "url"],
    ["photo.heic", "image/heic", "url"],
    ["scan", "image/tiff", "url"],
    ["notes", "", "unsupported"],
    ["c.txt", "text/plain", "unsupported"],
    ["webp", "", "url"],
  ])("%s (%s) goes by %s", (name, type, route) => {
    expect(importRoute({ name, type })).toBe(route);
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

describe("collectPhotos", () => {
  it("keeps the image, refuses the raw and the text file, and reports the last refusal", async () => {
    const status: string[] = [];
    const photos = await collectPhotos([file("a.JPG"), file("b.cr3"), file("c.txt", "hello", "text/plain")], fakeEnv(), (s) => status.push(s));
    expect(photos).toEqual([{ name: "a.JPG", url: "blob:a.JPG" }]);
    expect(status).toEqual([cr3Message, "Could not open c.txt: Error: Unsupported format"]);
  });

  it("turns a TIFF's first page into a PNG data URL", async () => {
    const env = fakeEnv();
    const photos = await collectPhotos([file("scan.TIFF")], env, () => {});
    expect(photos).toEqual([{ name: "scan.TIFF", url: "data:image/png;2x1" }]);
    expect(env.decoded).toBe(1);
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
    const env = fakeEnv({ decodeTiff: async () => ({ width: 40_000, height: 2, png: new Uint8Array(0) }) });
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
    const slow = fakeEnv({ decodeTiff: () => new Promise((r) => (release = () => r({ width: 1, height: 1, png: new Uint8Array(4) }))) });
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

describe("decodeTiffInWorker", () => {
  afterEach(() => vi.useRealTimers());

  class FakeWorker implements WorkerLike {
    static last: FakeWorker;
    onmessage: WorkerLike["onmessage"] = null;
    onerror: WorkerLike["onerror"] = null;
    posted: unknown[] = [];
    terminated = false;
    constructor() {
      FakeWorker.last = this;
    }
    postMessage(m: unknown) {
      this.posted.push(m);
    }
    terminate() {
      this.terminated = true;
    }
    reply(data: unknown) {
      this.onmessage?.({ data } as MessageEvent);
    }
  }

  it("hands back the page and ends the worker", async () => {
    const input = new Uint8Array([1, 2, 3]);
    const result = decodeTiffInWorker(input, () => new FakeWorker(), 1000);
    const w = FakeWorker.last;
    expect(w.posted).toHaveLength(1);
    w.reply({ ok: true, width: 1, height: 1, png: new Uint8Array([9, 8, 7, 255]).buffer });
    await expect(result).resolves.toEqual({ width: 1, height: 1, png: new Uint8Array([9, 8, 7, 255]) });
    expect(w.terminated).toBe(true);
    expect([...input]).toEqual([1, 2, 3]);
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
    w.reply({ ok: true, width: 1, height: 1, png: new ArrayBuffer(4) });
  });

  it("fails when the worker itself errors", async () => {
    const result = decodeTiffInWorker(new Uint8Array(1), () => new FakeWorker(), 1000);
    FakeWorker.last.onerror?.({ message: "Uncaught out of memory", preventDefault() {} } as ErrorEvent);
    await expect(result.catch(String)).resolves.toBe("Error: Uncaught out of memory");
    expect(FakeWorker.last.terminated).toBe(true);
  });
});
