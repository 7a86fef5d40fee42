// Decodes a picture file off the page's thread and reduces it to the working
// image, the first preview's copy of it and the light table's thumbnail. A
// 16,384 px PNG takes the engine seconds to decode and a gigabyte to hold:
// here neither stops the page, the full-size picture is released as soon as
// it is reduced, and the page ends the worker (and with it everything the
// decoder held) once it has answered.
// @ts-expect-error pako ships without type declarations
import pako from "pako";
import { thumbSize, workingSize } from "./pictureSize.ts";
import { previewCopy, reduceBitmap as reduce, thumbOf, type PreviewPixels } from "./workingOutputs.ts";
import { decodePngReduced } from "./pngDecode.ts";
import { releaseBuffer } from "./releaseBuffer.ts";

/** A picture already decoded at the working image's size: opaque RGBA, 4 bytes a pixel. */
export interface RgbaPixels {
  width: number;
  height: number;
  data: ArrayBuffer;
}

export interface PictureRequest {
  /** The picture's file, or its pixels where another worker decoded them (a TIFF's decoder). */
  picture: Blob | RgbaPixels;
  /** The picture's size as shown, when its header tells it: it is then scaled while it is decoded. */
  shown: { width: number; height: number } | null;
  /** Whether the working image, and with it the preview's copy, is wanted (they are made for the selected photo only). */
  working: boolean;
  thumb: boolean;
  /**
   * Whether a PNG larger than the working image is read here row by row. The
   * application's engine holds such a picture at 8 bytes a pixel and more;
   * a browser's own decoder holds it at half that and is several times
   * quicker than reading it here.
   */
  ownPng: boolean;
}

export type { PreviewPixels };

export type PictureReply =
  | { ok: true; width: number; height: number; working: ImageBitmap | null; preview: PreviewPixels | null; thumb: ImageBitmap | null }
  | { ok: false; text: string };

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<PictureRequest>) => void) | null;
  postMessage(message: PictureReply, transfer?: Transferable[]): void;
};

const decodeOptions: ImageBitmapOptions = { imageOrientation: "from-image", colorSpaceConversion: "default", premultiplyAlpha: "default" };

/**
 * The picture at `size`. Told the size in advance, the engine scales while it
 * decodes and never holds the full-size picture beside its own frame (in
 * WebKit that halves both the time and the memory of a large file); else the
 * full-size picture is decoded first and reduced from.
 */
async function decodeAt(picture: Blob, size: { w: number; h: number }, quality: ImageSmoothingQuality, full: ImageBitmap | null): Promise<ImageBitmap> {
  if (full) return size.w === full.width && size.h === full.height ? full : reduce(full, size.w, size.h, quality);
  return createImageBitmap(picture, { ...decodeOptions, resizeWidth: size.w, resizeHeight: size.h, resizeQuality: quality });
}

const pngSignature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

/**
 * The working image of a PNG larger than it, read and reduced here row by
 * row: the engine's decoder would hold the whole picture, 4 bytes a pixel,
 * and copy it again to scale it. Null for a PNG left to the engine (a small
 * one, an interlaced one, one whose colours the engine would convert).
 */
async function reducedPng(picture: Blob): Promise<ImageBitmap | null> {
  const head = new Uint8Array(await picture.slice(0, 8).arrayBuffer());
  if (head.length < 8 || pngSignature.some((v, k) => head[k] !== v)) return null;
  const larger = (w: number, h: number) => {
    const size = workingSize(w, h);
    return size.w !== w || size.h !== h;
  };
  // pako rather than a DecompressionStream: each piece's output is taken as
  // it is made, so nothing waits in a stream's queue between the inflater
  // and the rows; in Chromium it is no slower.
  const png = await decodePngReduced(picture.stream(), { fit: workingSize, wanted: larger, inflater: () => new pako.Inflate() });
  if (!png) return null;
  return createImageBitmap(new ImageData(png.data, png.width, png.height), { premultiplyAlpha: "default" });
}

/** The pixels as a bitmap, which holds its own copy: they are given back at once. */
async function bitmapOf(pixels: RgbaPixels): Promise<ImageBitmap> {
  const bitmap = await createImageBitmap(new ImageData(new Uint8ClampedArray(pixels.data), pixels.width, pixels.height), { premultiplyAlpha: "default" });
  releaseBuffer(pixels.data);
  return bitmap;
}

scope.onmessage = async (e) => {
  const { picture: given, working: wantWorking, thumb: wantThumb, ownPng } = e.data;
  const pixels = given instanceof Blob ? null : given;
  const picture = given as Blob;
  const shown = pixels ? { width: pixels.width, height: pixels.height } : e.data.shown;
  let full: ImageBitmap | null = null;
  let own: ImageBitmap | null = null;
  const made: ImageBitmap[] = [];
  try {
    // Oriented and colour-managed as an image element shows the file.
    // A PNG whose header told its size needs no orientation, and may be read here.
    own = pixels ? await bitmapOf(pixels) : shown && ownPng ? await reducedPng(picture) : null;
    if (!shown) full = await createImageBitmap(picture, decodeOptions);
    const natural = full ? { width: full.width, height: full.height } : shown!;
    const size = workingSize(natural.width, natural.height);
    let working: ImageBitmap | null = null;
    let preview: PreviewPixels | null = null;
    if (wantWorking) {
      // Scaled the way the page's 2D canvas scaled it before decoding moved here.
      working = own ?? (await decodeAt(picture, size, "low", full));
      made.push(working);
      preview = await previewCopy(working);
    }
    let thumb: ImageBitmap | null = null;
    if (wantThumb) {
      const from = working ?? own;
      thumb = from ? await thumbOf(from) : await decodeAt(picture, thumbSize(size.w, size.h), "high", full);
      made.push(thumb);
    }
    if (own && !made.includes(own)) own.close();
    if (full && !made.includes(full)) full.close();
    full = null;
    scope.postMessage({ ok: true, width: size.w, height: size.h, working, preview, thumb }, preview ? [...made, preview.data] : made);
  } catch (err) {
    if (own && !made.includes(own)) own.close();
    if (full && !made.includes(full)) full.close();
    for (const b of made) b.close();
    scope.postMessage({ ok: false, text: String(err) });
  }
};
