// Develops and encodes an export off the page's thread: the full-size render
// and above all the engine's PNG encoder (seconds for a 6500 px photo) would
// otherwise freeze the window for their whole run. The render is the page's
// own renderDevelop, with the same WebAssembly engine when it runs here, on
// an OffscreenCanvas holding the working image's pixels, and the encoder is
// the canvas's own, so the file carries the same pixels as one made on the
// page would.
import { renderDevelop, setDevelopEngine } from "./develop.ts";
import { createPixelEngine } from "./developWasm.ts";
import type { Recipe } from "./types.ts";

export interface ExportRequest {
  /** The working image, whole; the worker closes it. */
  picture: ImageBitmap;
  recipe: Recipe;
  format: string;
  quality: number;
}

/** Not ok: this worker cannot render here (no 2D OffscreenCanvas) or failed; the page then exports itself. */
export type ExportReply = { ok: true; blob: Blob | null } | { ok: false; text: string };

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<ExportRequest>) => void) | null;
  postMessage(message: ExportReply): void;
};

const engine = createPixelEngine();

scope.onmessage = async (e) => {
  const { picture, recipe, format, quality } = e.data;
  try {
    if (typeof OffscreenCanvas !== "function" || !new OffscreenCanvas(1, 1).getContext("2d")) {
      throw new Error("no 2D OffscreenCanvas in a worker");
    }
    // Without the module the JavaScript pipeline renders the very same bytes.
    if (await engine.ready) setDevelopEngine(engine);
    const target = new OffscreenCanvas(1, 1);
    renderDevelop(picture, target, recipe, false);
    picture.close();
    // An encoder that cannot make the file yields none, as the page's toBlob does.
    const blob = await target.convertToBlob({ type: format, quality }).catch(() => null);
    scope.postMessage({ ok: true, blob });
  } catch (err) {
    picture.close();
    scope.postMessage({ ok: false, text: String(err) });
  }
};
