// Develops a picture off the page's thread, for the export and for the
// sharper preview of a zoomed-in view: a full-size render, and above all the
// engine's PNG encoder (seconds for a 6500 px photo), would otherwise freeze
// the window for their whole run. The render is the page's own
// renderDevelop, with the same WebAssembly engine when it runs here, on an
// OffscreenCanvas; a JPEG is the canvas's own encoder's and a PNG is the
// page's own encoder's (exportFile), so the pixels, and the file, are those
// the page would have made itself.
import { renderDevelop, setDevelopEngine } from "./develop.ts";
import { createPixelEngine } from "./developWasm.ts";
import { exportFile } from "./exportFile.ts";
import type { Recipe } from "./types.ts";

/**
 * A job: the picture to develop follows as `bands` messages of `DevelopBand`,
 * which together cover it from top to bottom.
 */
export interface DevelopRequest {
  width: number;
  height: number;
  bands: number;
  recipe: Recipe;
  original: boolean;
  /** Encode the result as a file of this type and quality; without it the developed picture comes back. */
  encode?: { format: string; quality: number; ownPng: boolean };
}

/** Rows `y` on of the picture to develop; the worker closes it. */
export interface DevelopBand {
  y: number;
  band: ImageBitmap;
}

/**
 * Not ok: this worker cannot render here (no 2D OffscreenCanvas) or failed; the page then does the work itself.
 * A file comes back as the engine's Blob or as the pieces of the file, in order.
 */
export type DevelopReply =
  | { ok: true; blob: Blob | null }
  | { ok: true; pieces: ArrayBuffer[]; type: string }
  | { ok: true; picture: ImageBitmap }
  | { ok: false; text: string };

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<DevelopRequest | DevelopBand>) => void) | null;
  postMessage(message: DevelopReply, transfer?: Transferable[]): void;
};

const engine = createPixelEngine();

let job: { request: DevelopRequest; source: OffscreenCanvas; ctx: OffscreenCanvasRenderingContext2D; left: number } | null = null;

function fail(err: unknown) {
  job = null;
  scope.postMessage({ ok: false, text: String(err) });
}

async function develop(request: DevelopRequest, source: OffscreenCanvas) {
  const { recipe, original, encode } = request;
  // Without the module the JavaScript pipeline renders the very same bytes.
  if (await engine.ready) setDevelopEngine(engine);
  const target = new OffscreenCanvas(1, 1);
  renderDevelop(source, target, recipe, original);
  source.width = source.height = 0;
  if (!encode) {
    const developed = target.transferToImageBitmap();
    scope.postMessage({ ok: true, picture: developed }, [developed]);
    return;
  }
  const file = await exportFile(target, encode.format, encode.quality, encode.ownPng);
  if (file === null || file instanceof Blob) {
    scope.postMessage({ ok: true, blob: file });
    return;
  }
  // Every piece its own buffer, so that each moves to the page without a copy.
  const pieces = file.map((p) => (p.byteOffset === 0 && p.byteLength === p.buffer.byteLength ? p.buffer : p.slice().buffer) as ArrayBuffer);
  scope.postMessage({ ok: true, pieces, type: encode.format }, pieces);
}

scope.onmessage = (e) => {
  const m = e.data;
  if ("band" in m) {
    try {
      if (!job) return;
      job.ctx.drawImage(m.band, 0, m.y);
      if (--job.left > 0) return;
      const { request, source } = job;
      job = null;
      develop(request, source).catch(fail);
    } catch (err) {
      fail(err);
    } finally {
      m.band.close();
    }
    return;
  }
  try {
    if (typeof OffscreenCanvas !== "function") throw new Error("no 2D OffscreenCanvas in a worker");
    const source = new OffscreenCanvas(m.width, m.height);
    const ctx = source.getContext("2d");
    if (!ctx) throw new Error("no 2D OffscreenCanvas in a worker");
    job = { request: m, source, ctx, left: m.bands };
  } catch (err) {
    fail(err);
  }
};
