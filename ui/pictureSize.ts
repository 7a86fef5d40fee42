// The sizes a decoded picture is reduced to. Shared by the page and the
// picture worker, so both agree on the working image before it exists.
import { workingLongSide } from "./constants.ts";
import { defaultPreviewScale, scaledSide } from "./preview.ts";
import type { ImageSize } from "./types.ts";

/** Halves round upward; never below one pixel. */
const roundSide = (v: number) => Math.max(1, Math.floor(v + 0.5));

/** A picture scaled to fit within a box, never enlarged. */
function fitted(width: number, height: number, boxWidth: number, boxHeight: number): ImageSize {
  const scale = Math.min(1, boxWidth / width, boxHeight / height);
  return { w: roundSide(width * scale), h: roundSide(height * scale) };
}

/** The working image's size for a picture: long side at most 6500 px, never enlarged. */
export function workingSize(naturalWidth: number, naturalHeight: number): ImageSize {
  const scale = Math.min(1, workingLongSide / Math.max(naturalWidth, naturalHeight));
  return { w: roundSide(naturalWidth * scale), h: roundSide(naturalHeight * scale) };
}

/**
 * The light table shows a picture 52 px high and at most about 100 px wide;
 * its thumbnail has twice that, so it stays sharp on a display of pixel ratio 2.
 */
export const thumbBox = { w: 208, h: 104 };

export function thumbSize(width: number, height: number): ImageSize {
  return fitted(Math.max(1, width), Math.max(1, height), thumbBox.w, thumbBox.h);
}

/** The default preview's copy of a working image; the working image's own size when it is small enough. */
export function previewSize(workingWidth: number, workingHeight: number): ImageSize {
  const s = defaultPreviewScale(workingWidth, workingHeight);
  return { w: scaledSide(workingWidth, s), h: scaledSide(workingHeight, s) };
}
