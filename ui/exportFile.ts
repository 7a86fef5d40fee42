// The export's encoders, the same code on the page's thread and in its
// worker, so that an export is the same file wherever it was made. In the
// application a PNG is written here rather than by the engine: its encoder
// gives the file as one Blob, and handing a Blob of that size from a worker
// to the page holds the page's thread for as long as it takes to copy it;
// this one gives the file in pieces. A browser that hands Blobs over without
// a copy keeps its own encoder, which is several times quicker.
import { encodePngPieces, pngStreamable, streamDeflate } from "./pngEncode.ts";

type Readable = { getImageData(x: number, y: number, w: number, h: number): ImageData };

/** The canvas as a file of type `format`: the engine's Blob, the pieces of a PNG, or null when no file can be made. */
export async function exportFile(
  canvas: HTMLCanvasElement | OffscreenCanvas,
  format: string,
  quality: number,
  ownPng: boolean,
): Promise<Blob | Uint8Array<ArrayBuffer>[] | null> {
  const { width, height } = canvas;
  if (format === "image/png" && ownPng && pngStreamable()) {
    const ctx = width > 0 && height > 0 ? (canvas.getContext("2d") as Readable | null) : null;
    if (!ctx) return null;
    // Four channels whatever the picture, as the engines' own encoders write a canvas.
    return encodePngPieces({ width, height, channels: 4, depth: 8, band: (y0, rows) => ctx.getImageData(0, y0, width, rows).data }, streamDeflate);
  }
  if ("convertToBlob" in canvas) return canvas.convertToBlob({ type: format, quality }).catch(() => null);
  return new Promise((resolve) => canvas.toBlob(resolve, format, quality));
}
