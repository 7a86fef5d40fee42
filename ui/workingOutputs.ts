// What a decoding worker hands the page for a picture once it holds its
// working image: the working image itself, the first preview's copy of it and
// the light table's thumbnail. One set of functions for every worker that
// makes them, so a photo looks the same whichever worker decoded it.
import { drawDecoded } from "./drawDecoded.ts";
import { previewSize, thumbSize } from "./pictureSize.ts";

/** The RGBA bytes of the default preview's copy, as a canvas gives them back. */
export interface PreviewPixels {
  width: number;
  height: number;
  data: ArrayBuffer;
}

/** Which of the outputs are wanted (the working image and its preview copy are made for the selected photo only). */
export interface OutputsWanted {
  working: boolean;
  thumb: boolean;
}

/**
 * Scales a picture with the engine's own bitmap scaling, which draws no
 * decoded picture into a canvas (see drawDecoded).
 */
export function reduceBitmap(full: ImageBitmap, width: number, height: number, quality: ImageSmoothingQuality): Promise<ImageBitmap> {
  return createImageBitmap(full, { resizeWidth: width, resizeHeight: height, resizeQuality: quality });
}

/**
 * The pixels of the default preview's copy of the working image, drawn as
 * the page's preview scheduler draws it (a 2D canvas's drawImage at its
 * default smoothing) and read back as its renderer reads it, so the picture
 * is the same whichever side made it. Scaling 42 megapixels down, and even
 * drawing and reading back the copy, held the page's thread for a quarter of
 * a second and more on a loaded machine. Null where the copy would be the
 * working image itself, or where no 2D canvas runs here: the page then
 * scales it.
 */
export async function previewCopy(working: ImageBitmap): Promise<PreviewPixels | null> {
  const size = previewSize(working.width, working.height);
  if (size.w === working.width && size.h === working.height) return null;
  if (typeof OffscreenCanvas !== "function") return null;
  const canvas = new OffscreenCanvas(size.w, size.h);
  // As the page's copy is made: in WebKit a canvas made for reading scales
  // by another path, one level off here and there.
  const ctx = canvas.getContext("2d");
  if (!ctx) return null;
  await drawDecoded(ctx, working, {}, 0, 0, size.w, size.h);
  const data = ctx.getImageData(0, 0, size.w, size.h).data.buffer as ArrayBuffer;
  return { width: size.w, height: size.h, data };
}

/** The light table's thumbnail of a working image. */
export function thumbOf(working: ImageBitmap): Promise<ImageBitmap> {
  const t = thumbSize(working.width, working.height);
  return reduceBitmap(working, t.w, t.h, "high");
}
