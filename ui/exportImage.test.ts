import { describe, expect, it } from "vitest";
import type { DevelopBand, DevelopReply, DevelopRequest } from "./developWorker.ts";
import {
  exportFileName,
  exportInWorker,
  runExport,
  statusAfterNotice,
  statusAfterSaved,
  type ExportEnv,
  type ExportJob,
  type WorkerLike,
} from "./exportImage.ts";
import type { Recipe } from "./types.ts";

describe("exportFileName", () => {
  it.each([
    ["IMG_0042.JPG", "image/jpeg", "IMG_0042-QRVN-Edited.jpg"],
    ["my.trip.tif", "image/png", "my.trip-QRVN-Edited.png"],
    ["scan.tiff", "image/png", "scan-QRVN-Edited.png"],
    ["ends with.", "image/jpeg", "ends with.-QRVN-Edited.jpg"],
    [".hidden", "image/jpeg", "-QRVN-Edited.jpg"],
    ["no dot", "image/png", "no dot-QRVN-Edited.png"],
    ["odd.", "image/webp", "odd.-QRVN-Edited.jpg"],
    ["two\nlines.jpg", "image/jpeg", "two_lines-QRVN-Edited.jpg"],
    ["back\\slash.png", "image/png", "back_slash-QRVN-Edited.png"],
    ["tab\there\u007f.jpg", "image/jpeg", "tab_here_-QRVN-Edited.jpg"],
  ])("%s as %s is %s", (name, format, expected) => {
    expect(exportFileName(name, format)).toBe(expected);
  });
});

function harness(opts: { blob?: Blob | null; developThrows?: boolean } = {}) {
  const log: string[] = [];
  const later: { fn: () => void; ms: number }[] = [];
  const target = { tag: "target" } as unknown as HTMLCanvasElement;
  const env: ExportEnv = {
    develop: (source, t, recipe, original) => {
      log.push(`develop ${(source as unknown as { tag: string }).tag}->${t === target ? "target" : "?"} ${JSON.stringify(recipe)} original=${original}`);
      if (opts.developThrows) throw new RangeError("Invalid array length");
    },
    createCanvas: () => target,
    encode: async (c, format, quality) => {
      log.push(`encode ${c === target ? "target" : "?"} ${format} ${quality}`);
      return opts.blob === undefined ? new Blob(["x"]) : opts.blob;
    },
    download: (_blob, name) => {
      log.push(`download ${name}`);
      return "blob:1";
    },
    release: (url) => log.push(`release ${url}`),
    wait: async (ms) => {
      log.push(`wait ${ms}`);
    },
    later: (fn, ms) => later.push({ fn, ms }),
  };
  const set = {
    setBusy: (v: boolean) => log.push(`busy ${v}`),
    setStatus: (v: string) => log.push(`status ${v}`),
  };
  return { env, set, log, later };
}

const job: ExportJob = {
  name: "IMG_0042.JPG",
  working: { tag: "working" } as unknown as HTMLCanvasElement,
  recipe: { clarity: 26 } as unknown as Recipe,
  format: "image/jpeg",
  quality: 0.93,
};

describe("runExport", () => {
  it("shows its status, pauses, renders the working image with the recipe, downloads and releases later", async () => {
    const { env, set, log, later } = harness();
    await runExport(job, set, env);
    expect(log).toEqual([
      "busy true",
      "status Rendering full-resolution image…",
      "wait 50",
      'develop working->target {"clarity":26} original=false',
      "encode target image/jpeg 0.93",
      "download IMG_0042-QRVN-Edited.jpg",
      "status Exported IMG_0042-QRVN-Edited.jpg",
      "busy false",
    ]);
    expect(later.map((l) => l.ms)).toEqual([20000]);
    later[0].fn();
    expect(log.at(-1)).toBe("release blob:1");
  });

  it.each([
    ["the encoder yields no file", { blob: null }, "status Error: Unable to create image"],
    ["the render fails", { developThrows: true }, "status RangeError: Invalid array length"],
  ])("when %s, shows the error, starts no download and clears busy", async (_, opts, status) => {
    const { env, set, log, later } = harness(opts);
    await runExport({ ...job, format: "image/png" }, set, env);
    expect(log.slice(-2)).toEqual([status, "busy false"]);
    expect(log.some((l) => l.startsWith("download"))).toBe(false);
    expect(later).toHaveLength(0);
  });
});

describe("runExport off the page's thread", () => {
  it("takes the worker's file and neither renders nor encodes on the page", async () => {
    const { env, set, log } = harness();
    const file = new Blob(["from the worker"]);
    const jobs: ExportJob[] = [];
    env.offThread = async (j) => {
      jobs.push(j);
      return { blob: file };
    };
    let downloaded: Blob | null = null;
    env.download = (blob, name) => {
      downloaded = blob;
      log.push(`download ${name}`);
      return "blob:1";
    };
    await runExport(job, set, env);
    expect(jobs).toEqual([job]);
    expect(downloaded).toBe(file);
    expect(log.some((l) => l.startsWith("develop") || l.startsWith("encode"))).toBe(false);
    expect(log.slice(-2)).toEqual(["status Exported IMG_0042-QRVN-Edited.jpg", "busy false"]);
  });

  it("reports a worker that yields no file as the encoder's failure", async () => {
    const { env, set, log } = harness();
    env.offThread = async () => ({ blob: null });
    await runExport(job, set, env);
    expect(log.slice(-2)).toEqual(["status Error: Unable to create image", "busy false"]);
    expect(log.some((l) => l.startsWith("develop") || l.startsWith("download"))).toBe(false);
  });

  it("renders and encodes on the page when the worker cannot", async () => {
    const { env, set, log } = harness();
    env.offThread = async () => null;
    await runExport(job, set, env);
    expect(log).toContain('develop working->target {"clarity":26} original=false');
    expect(log).toContain("encode target image/jpeg 0.93");
    expect(log.at(-2)).toBe("status Exported IMG_0042-QRVN-Edited.jpg");
  });
});

describe("statusAfterNotice", () => {
  const failed = "Could not save IMG_0042-QRVN-Edited.jpg: No space left on device";
  it.each([
    ["a failed save replaces the export claim", "Exported IMG_0042-QRVN-Edited.jpg", failed, failed],
    ["a failed save leaves another status", "Rendering full-resolution image…", failed, "Rendering full-resolution image…"],
    ["another notice leaves the export claim", "Exported IMG_0042-QRVN-Edited.jpg", "Window spread across 2 display(s).", "Exported IMG_0042-QRVN-Edited.jpg"],
    ["a refused file is named whatever the status", "2 photograph(s) loaded • non-destructive edits ready", "Could not open pipe.jpg: it is a named pipe, not a regular file", "Could not open pipe.jpg: it is a named pipe, not a regular file"],
  ])("%s", (_, status, notice, after) => {
    expect(statusAfterNotice(status, notice)).toBe(after);
  });
});

describe("statusAfterSaved", () => {
  const saved = { name: "IMG_0042-QRVN-Edited (19).jpg", folder: "/home/u/Downloads" };
  it.each([
    ["the export claim takes the name the file got", "Exported IMG_0042-QRVN-Edited.jpg", "Exported IMG_0042-QRVN-Edited (19).jpg to /home/u/Downloads"],
    ["a later status stays", "Rendering full-resolution image…", "Rendering full-resolution image…"],
    ["a failure stays", "Could not save IMG_0042-QRVN-Edited.jpg: Not a directory", "Could not save IMG_0042-QRVN-Edited.jpg: Not a directory"],
  ])("%s", (_, status, after) => {
    expect(statusAfterSaved(status, saved)).toBe(after);
  });
});

describe("exportInWorker", () => {
  /** A worker that records what it is sent and answers once it has every band. */
  function setUp(answer: (bands: number) => DevelopReply | null, opts: { failAt?: number } = {}) {
    const made: { sent: unknown[]; terminated: boolean }[] = [];
    const bitmaps: { y: number; h: number; closed: boolean }[] = [];
    const real = globalThis.createImageBitmap;
    globalThis.createImageBitmap = (async (_source: unknown, _x: number, y: number, _w: number, h: number) => {
      if (opts.failAt === y) throw new Error("no memory");
      const b = { y, h, closed: false, close: () => void (b.closed = true) };
      bitmaps.push(b);
      return b;
    }) as unknown as typeof createImageBitmap;
    const makeWorker = (): WorkerLike => {
      const record = { sent: [] as unknown[], terminated: false };
      made.push(record);
      let header: DevelopRequest | null = null;
      let got = 0;
      const w: WorkerLike = {
        onmessage: null,
        onerror: null,
        postMessage(m) {
          record.sent.push(m);
          if ("band" in m) got++;
          else header = m;
          const reply = header && got === header.bands ? answer(got) : null;
          if (reply) setTimeout(() => w.onmessage?.({ data: reply } as MessageEvent<DevelopReply>));
        },
        terminate: () => void (record.terminated = true),
      };
      return w;
    };
    return { made, bitmaps, makeWorker, restore: () => void (globalThis.createImageBitmap = real) };
  }
  // 6500 px rows of 4 bytes: 40 of them in each 1 MiB band.
  const working = { width: 6500, height: 250 } as unknown as HTMLCanvasElement;
  const pngJob = { ...job, working, format: "image/png" };

  it("hands the picture over band by band and makes one file of the pieces that come back", async () => {
    const t = setUp(() => ({ ok: true, pieces: [new Uint8Array([1, 2]).buffer, new Uint8Array([3]).buffer], type: "image/png" }));
    try {
      const made = await exportInWorker(pngJob, t.makeWorker);
      expect(made?.blob?.type).toBe("image/png");
      expect(Array.from(new Uint8Array(await made!.blob!.arrayBuffer()))).toEqual([1, 2, 3]);
      expect(t.made).toHaveLength(1);
      const [header, ...bands] = t.made[0].sent as [DevelopRequest, ...DevelopBand[]];
      expect(header).toMatchObject({ width: 6500, height: 250, bands: 7, encode: { format: "image/png", quality: 0.93, ownPng: false } });
      expect(bands.map((b) => b.y)).toEqual([0, 40, 80, 120, 160, 200, 240]);
      expect(t.bitmaps.map((b) => b.h)).toEqual([40, 40, 40, 40, 40, 40, 10]);
      expect(t.made[0].terminated).toBe(true);
    } finally {
      t.restore();
    }
  });

  it("settles null, with no worker left and no picture kept, when a band cannot be made", async () => {
    const t = setUp(() => ({ ok: true, blob: new Blob(["never"]) }), { failAt: 80 });
    try {
      expect(await exportInWorker(pngJob, t.makeWorker)).toBeNull();
      expect(t.made[0].terminated).toBe(true);
      // The bands already sent belong to the worker; none is left open on the page.
      expect((t.made[0].sent as DevelopBand[]).filter((m) => "band" in m)).toHaveLength(2);
    } finally {
      t.restore();
    }
  });

  it("starts no worker when the picture cannot be read at all", async () => {
    const t = setUp(() => null, { failAt: 0 });
    try {
      expect(await exportInWorker(pngJob, t.makeWorker)).toBeNull();
      expect(t.made).toHaveLength(0);
    } finally {
      t.restore();
    }
  });
});
