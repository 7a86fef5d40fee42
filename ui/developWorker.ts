// Develops a picture off the page's thread, for the export and for the
// sharper preview of a zoomed-in view: a full-size render, and above all the
// engine's PNG encoder (seconds for a 6500 px photo), would otherwise freeze
// the window for their whole run. The render is the page's own
// renderDevelop, with the same WebAssembly engine when it runs here, on an
// OffscreenCanvas; the encoder is the canvas's own. So the pixels, and the
// file, are those the page would have made itself.
import { renderDevelop, setDevelopEngine } from "./develop.ts";
import { createPixelEngine } from "./developWasm.ts";
import type { Recipe } from "./types.ts";

export interface DevelopRequest {
  /** The picture to develop, whole; the worker closes it. */
  picture: ImageBitmap;
  recipe: Recipe;
  original: boolean;
  /** Encode the result as a file of this type and quality; without it the developed picture comes back. */
  encode?: { format: string; quality: number };
}

/** Not ok: this worker cannot render here (no 2D OffscreenCanvas) or failed; the page then does the work itself. */
export type DevelopReply =
  | { ok: true; blob: Blob | null }
  | { ok: true; picture: ImageBitmap }
  | { ok: false; text: string };

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<DevelopRequest>) => void) | null;
  postMessage(message: DevelopReply, transfer?: Transferable[]): void;
};

const engine = createPixelEngine();

scope.onmessage = async (e) => {
  const { picture, recipe, original, encode } = e.data;
  try {
    if (typeof OffscreenCanvas !== "function" || !new OffscreenCanvas(1, 1).getContext("2d")) {
      throw new Error("no 2D OffscreenCanvas in a worker");
    }
    // Without the module the JavaScript pipeline renders the very same bytes.
    if (await engine.ready) setDevelopEngine(engine);
    const target = new OffscreenCanvas(1, 1);
    renderDevelop(picture, target, recipe, original);
    picture.close();
    if (encode) {
      // An encoder that cannot make the file yields none, as the page's toBlob does.
      const blob = await target.convertToBlob({ type: encode.format, quality: encode.quality }).catch(() => null);
      scope.postMessage({ ok: true, blob });
    } else {
      const developed = target.transferToImageBitmap();
      scope.postMessage({ ok: true, picture: developed }, [developed]);
    }
  } catch (err) {
    picture.close();
    scope.postMessage({ ok: false, text: String(err) });
  }
};
