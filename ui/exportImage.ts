// The export: develops the working image at full size with the recipe of the
// moment `save` was called, encodes it and hands it to the web view as a
// download named after the photo.
import { exportDelay, revokeDelay } from "./constants.ts";
import type { Recipe, WorkingImage } from "./types.ts";
import type { Develop } from "./preview.ts";
import type { DevelopBand, DevelopReply, DevelopRequest } from "./developWorker.ts";
import { inShell } from "./bridge.ts";
import { exportFile } from "./exportFile.ts";

/**
 * The name without its last extension (a final "." and at least one non-dot), plus the export suffix.
 * Control characters and backslashes become "_": a web engine drops a download name holding a line
 * break and may take a backslash for a folder, and the user's own name is worth keeping.
 */
export function exportFileName(name: string, format: string): string {
  // eslint-disable-next-line no-control-regex
  const base = name.replace(/\.[^.]+$/, "").replace(/[\u0000-\u001f\u007f\\]/g, "_");
  return `${base}-QRVN-Edited.${format === "image/png" ? "png" : "jpg"}`;
}

export interface ExportJob {
  name: string;
  working: WorkingImage;
  recipe: Recipe;
  format: string;
  quality: number;
}

export interface ExportEnv {
  /**
   * Renders and encodes the job away from the page's thread; null when that
   * cannot be done here, and then the page renders and encodes itself.
   */
  offThread?(job: ExportJob): Promise<{ blob: Blob | null } | null>;
  develop: Develop;
  createCanvas(): HTMLCanvasElement;
  encode(canvas: HTMLCanvasElement, format: string, quality: number): Promise<Blob | null>;
  /** Starts the download of `blob` under `fileName`; returns what `release` needs. */
  download(blob: Blob, fileName: string): string;
  release(url: string): void;
  wait(ms: number): Promise<void>;
  later(fn: () => void, ms: number): void;
}

/** What the page needs to hand a render to a worker. */
export interface WorkerLike {
  onmessage: ((e: MessageEvent<DevelopReply>) => void) | null;
  onerror: ((e: unknown) => void) | null;
  postMessage(message: DevelopRequest | DevelopBand, transfer?: Transferable[]): void;
  terminate(): void;
}

/** A render under way in a worker; `cancel` ends the worker and the result settles null. */
export interface WorkerJob<T> {
  result: Promise<T | null>;
  cancel(): void;
}

/** Gives the page's thread its turn: a frame can be drawn before the work goes on. */
export const pageTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** How many bytes of the picture each band handed to a worker holds. */
const bandBytes = 1 << 20;

/**
 * One render in a worker of its own, ended afterwards, so that nothing of a
 * full-size render outlives it. The picture goes over in bands of about a
 * megabyte, one per turn of the page's thread: copying it out of its canvas
 * at once held the page for a third of a second, and on a busy machine even
 * a band of 4 MB held it for as long. Any failure there (no 2D OffscreenCanvas
 * in workers, no memory) settles null: the page then does the work itself,
 * as it always could.
 */
function workerJob<T>(
  source: WorkingImage,
  request: Pick<DevelopRequest, "recipe" | "original" | "encode">,
  makeWorker: () => WorkerLike,
  take: (reply: DevelopReply) => T | null | Promise<T | null>,
): WorkerJob<T> {
  let worker: WorkerLike | null = null;
  let settled = false;
  let settle: (v: T | null | Promise<T | null>) => void = () => {};
  const end = () => {
    worker?.terminate();
    worker = null;
  };
  const done = (v: T | null | Promise<T | null>) => {
    settled = true;
    end();
    settle(v);
  };
  const result = new Promise<T | null>((resolve) => {
    settle = resolve;
  });
  const { width, height } = source;
  const rows = Math.max(1, Math.floor(bandBytes / (4 * Math.max(1, width))));
  const band = (y: number) => createImageBitmap(source, 0, y, width, Math.min(rows, height - y));
  (async () => {
    if (width === 0 || height === 0) return done(null);
    let next: ImageBitmap | null = await band(0);
    if (settled) return next.close();
    const w = (worker = makeWorker());
    w.onmessage = (e) => done(take(e.data));
    w.onerror = () => done(null);
    w.postMessage({ ...request, width, height, bands: Math.ceil(height / rows) });
    for (let y = 0; ; ) {
      w.postMessage({ y, band: next }, [next]);
      y += rows;
      if (y >= height) return;
      await pageTurn();
      // Cancelled, or the worker has answered already (it could not render).
      if (settled) return;
      next = await band(y);
      if (settled) return next.close();
    }
  })().catch(() => {
    if (!settled) done(null);
  });
  return { result, cancel: () => done(null) };
}

/**
 * A file from its pieces, a few at a time: making a Blob holds the page's
 * thread while its bytes are copied to where the engine keeps Blobs, so one
 * Blob of a whole 6500 px PNG held it for more than a second. The pieces are
 * made Blobs of their own between frames and then joined, which copies
 * nothing more.
 */
export async function fileOfPieces(pieces: readonly BlobPart[], type: string, turn: () => Promise<void> = pageTurn, sliceMs = 4): Promise<Blob> {
  const parts: Blob[] = [];
  let since = performance.now();
  for (const p of pieces) {
    parts.push(new Blob([p]));
    if (performance.now() - since >= sliceMs) {
      await turn();
      since = performance.now();
    }
  }
  return new Blob(parts, { type });
}

/** The export's render and encode in a worker: the file, or null when the page must make it. */
export function exportInWorker(job: ExportJob, makeWorker: () => WorkerLike): Promise<{ blob: Blob | null } | null> {
  return workerJob(job.working, { recipe: job.recipe, original: false, encode: { format: job.format, quality: job.quality, ownPng: inShell() } }, makeWorker, async (r) => {
    if (r.ok && "pieces" in r) return { blob: await fileOfPieces(r.pieces, r.type) };
    return r.ok && "blob" in r ? { blob: r.blob } : null;
  }).result;
}

/** A preview's render in a worker: the developed picture, or null when the page must render it. */
export function developInWorker(source: WorkingImage, recipe: Recipe, original: boolean, makeWorker: () => WorkerLike): WorkerJob<ImageBitmap> {
  return workerJob(source, { recipe, original }, makeWorker, (r) => (r.ok && "picture" in r ? r.picture : null));
}

/** Whether this page can hand renders to workers at all. */
export const workersCanRender = () => typeof OffscreenCanvas === "function" && typeof createImageBitmap === "function";

export const browserExportEnv = (develop: Develop, makeWorker?: () => WorkerLike): ExportEnv => ({
  offThread:
    makeWorker && workersCanRender()
      ? (job) => exportInWorker(job, makeWorker)
      : undefined,
  develop,
  createCanvas: () => document.createElement("canvas"),
  encode: async (canvas, format, quality) => {
    const file = await exportFile(canvas, format, quality, inShell());
    return Array.isArray(file) ? fileOfPieces(file, format) : file;
  },
  download(blob, fileName) {
    const url = URL.createObjectURL(blob);
    // Never inserted into the page: a detached anchor's click still downloads.
    const a = document.createElement("a");
    a.href = url;
    a.download = fileName;
    a.click();
    return url;
  },
  release: (url) => URL.revokeObjectURL(url),
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  later: (fn, ms) => {
    setTimeout(fn, ms);
  },
});

/** How the shell's notice of a download it could not write begins. */
export const saveFailurePrefix = "Could not save ";

/** How the shell's notice of a file it kept from the page begins. */
export const openRefusalPrefix = "Could not open ";

/**
 * The status line after a notice from the shell: once the shell reports that
 * it could not write a download, the line stops claiming the export; a file
 * the shell kept from the import is named there as the import's own failures are.
 */
export function statusAfterNotice(status: string, notice: string): string {
  if (notice.startsWith(openRefusalPrefix)) return notice;
  return notice.startsWith(saveFailurePrefix) && status.startsWith("Exported ") ? notice : status;
}

/** What the shell reports once it has written a download. */
export interface SavedDownload {
  name: string;
  folder: string;
}

/**
 * The status line once the shell has written an export: the name the file
 * really got (numbered when the page's name was taken) and where it is.
 */
export function statusAfterSaved(status: string, saved: SavedDownload): string {
  return status.startsWith("Exported ") ? `Exported ${saved.name} to ${saved.folder}` : status;
}

async function developAndEncode(job: ExportJob, env: ExportEnv): Promise<Blob | null> {
  const target = env.createCanvas();
  env.develop(job.working, target, job.recipe, false);
  return env.encode(target, job.format, job.quality);
}

/** Runs one export, reporting through the two setters; busy is cleared whatever happens. */
export async function runExport(
  job: ExportJob,
  set: { setBusy(v: boolean): void; setStatus(v: string): void },
  env: ExportEnv,
): Promise<void> {
  set.setBusy(true);
  set.setStatus("Rendering full-resolution image…");
  try {
    // The pause lets the page draw the new status and the disabled buttons
    // before the render blocks it.
    await env.wait(exportDelay);
    const made = (await env.offThread?.(job)) ?? null;
    const blob = made ? made.blob : await developAndEncode(job, env);
    if (!blob) throw new Error("Unable to create image");
    const fileName = exportFileName(job.name, job.format);
    const url = env.download(blob, fileName);
    env.later(() => env.release(url), revokeDelay);
    set.setStatus(`Exported ${fileName}`);
  } catch (err) {
    set.setStatus(String(err));
  } finally {
    set.setBusy(false);
  }
}
