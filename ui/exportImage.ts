// The export: develops the working image at full size with the recipe of the
// moment `save` was called, encodes it and hands it to the web view as a
// download named after the photo.
import { exportDelay, revokeDelay } from "./constants.ts";
import type { Recipe } from "./types.ts";
import type { Develop } from "./preview.ts";

/** The name without its last extension (a final "." and at least one non-dot), plus the export suffix. */
export function exportFileName(name: string, format: string): string {
  const base = name.replace(/\.[^.]+$/, "");
  return `${base}-QRVN-Edited.${format === "image/png" ? "png" : "jpg"}`;
}

export interface ExportJob {
  name: string;
  working: HTMLCanvasElement;
  recipe: Recipe;
  format: string;
  quality: number;
}

export interface ExportEnv {
  develop: Develop;
  createCanvas(): HTMLCanvasElement;
  encode(canvas: HTMLCanvasElement, format: string, quality: number): Promise<Blob | null>;
  /** Starts the download of `blob` under `fileName`; returns what `release` needs. */
  download(blob: Blob, fileName: string): string;
  release(url: string): void;
  wait(ms: number): Promise<void>;
  later(fn: () => void, ms: number): void;
}

export const browserExportEnv = (develop: Develop): ExportEnv => ({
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
    const target = env.createCanvas();
    env.develop(job.working, target, job.recipe, false);
    const blob = await env.encode(target, job.format, job.quality);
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
