// The export: develops the working image at full size with the recipe of the
// moment `save` was called, encodes it and hands it to the web view as a
// download named after the photo.
import { exportDelay, revokeDelay } from "./constants.ts";
import type { Recipe, WorkingImage } from "./types.ts";
import type { Develop } from "./preview.ts";
import type { DevelopReply, DevelopRequest } from "./developWorker.ts";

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
  postMessage(message: DevelopRequest, transfer: Transferable[]): void;
  terminate(): void;
}

/** A render under way in a worker; `cancel` ends the worker and the result settles null. */
export interface WorkerJob<T> {
  result: Promise<T | null>;
  cancel(): void;
}

/**
 * One render in a worker of its own, ended afterwards, so that nothing of a
 * full-size render outlives it. Any failure there (no 2D OffscreenCanvas in
 * workers, no memory) settles null: the page then does the work itself, as
 * it always could.
 */
function workerJob<T>(
  source: WorkingImage,
  request: Omit<DevelopRequest, "picture">,
  makeWorker: () => WorkerLike,
  take: (reply: DevelopReply) => T | null,
): WorkerJob<T> {
  let worker: WorkerLike | null = null;
  let settle: (v: T | null) => void = () => {};
  let cancelled = false;
  const end = () => {
    worker?.terminate();
    worker = null;
  };
  const result = new Promise<T | null>((resolve) => {
    settle = resolve;
    createImageBitmap(source).then(
      (picture) => {
        if (cancelled) {
          picture.close();
          return resolve(null);
        }
        const w = (worker = makeWorker());
        w.onmessage = (e) => {
          end();
          resolve(take(e.data));
        };
        w.onerror = () => {
          end();
          resolve(null);
        };
        w.postMessage({ ...request, picture }, [picture]);
      },
      () => resolve(null),
    );
  });
  return {
    result,
    cancel() {
      cancelled = true;
      end();
      settle(null);
    },
  };
}

/** The export's render and encode in a worker: the file, or null when the page must make it. */
export function exportInWorker(job: ExportJob, makeWorker: () => WorkerLike): Promise<{ blob: Blob | null } | null> {
  return workerJob(job.working, { recipe: job.recipe, original: false, encode: { format: job.format, quality: job.quality } }, makeWorker, (r) =>
    r.ok && "blob" in r ? { blob: r.blob } : null,
  ).result;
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
  encode: (canvas, format, quality) => new Promise((resolve) => canvas.toBlob(resolve, format, quality)),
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
