// Decodes the first page of a TIFF file off the page's thread and writes it
// as a PNG, the photo's address. Where its pixels are exactly what the
// engine would decode from that PNG it also hands them back as they are, for
// a picture worker to make the working image, the preview copy and the
// thumbnail of, so the PNG need not be decoded again; by then this worker
// has ended, and with it everything its decoder held. A decoder can run for
// minutes, loop or exhaust its stack on hostile files; here it can only take
// this worker down, which the page terminates when its time is up.
// @ts-expect-error pako ships without type declarations
import pako from "pako";
import { bandOf, encodePngParts, rgbBandsOf } from "./pngEncode.ts";
import { decodedMessage, progressMessage, workingSize } from "./session.ts";
import { tiffCodecs } from "./tiffCodecs.ts";
import { ReadWhole, TiffError, decodeTiff, type TiffCodecs, type TiffPicture } from "./tiffDecode.ts";
import { blobRange, rangedTiff, type ReadRange } from "./tiffRanges.ts";
import { loadWasmPng } from "./pngWasm.ts";
import { releaseBuffer as release } from "./releaseBuffer.ts";
import { loadWasmReducers } from "./reduceWasm.ts";
import { loadWasmLzw } from "./tiffWasm.ts";
import type { OutputsWanted } from "./workingOutputs.ts";
import type { RgbaPixels } from "./pictureWorker.ts";

// Outside Node, UTIF.js takes its Deflate decoder from the global `pako` when
// it is first evaluated, so it is loaded only after that global is set.
(self as unknown as { pako: unknown }).pako = pako;
const codecs = Promise.all([import("utif"), loadWasmLzw(), loadWasmReducers()]).then(([m, lzw, reducers]) =>
  tiffCodecs(m.default, () => new pako.Inflate(), lzw, reducers),
);
const pngWriter = loadWasmPng();

/**
 * The colour profile's stream, and the picture's where the WebAssembly
 * writer cannot run. Quick rather than small: the PNG lives only as the photo's address. The
 * rows are Sub-filtered, so a photo's data is mostly small differences that
 * Huffman codes take well and a flat area is runs of zeros: run-length
 * matches alone (zlib's Z_RLE) make both smaller than level 1's full match
 * search does (a noisy 16000 x 12000 photo 28 MB against 36 MB), in about
 * two thirds of its time.
 */
function deflate(pieces: Iterable<Uint8Array>): Uint8Array {
  const d = new pako.Deflate({ level: 1, strategy: 3 });
  for (const piece of pieces) d.push(piece, false);
  d.push(new Uint8Array(0), true);
  return d.result as Uint8Array;
}

export interface TiffRequest {
  /** The file's bytes, or the file itself, which this worker reads as its decoder needs it. */
  bytes: ArrayBuffer | Blob;
  /** What the page will make of the picture; the picture's pixels come back only where the working image is made of them. */
  wanted: OutputsWanted | null;
}

export type TiffReply =
  /** `png` is the file's parts, in order, transferred. */
  | { ok: true; width: number; height: number; png: Uint8Array[]; pixels: RgbaPixels | null }
  /** `text` is the error as text, exactly as the page would show it. */
  | { ok: false; text: string };

/** The reader's own refusals name what is wrong; anything else is only reported as a failure. */
export const undecodableText = "Error: The TIFF file could not be decoded";

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<TiffRequest>) => void) | null;
  postMessage(message: TiffReply | typeof decodedMessage | typeof progressMessage, transfer?: Transferable[]): void;
};

/**
 * The request's file, which the request then no longer holds: once the
 * decoder is done with its bytes nothing keeps them, so their memory can go
 * before the PNG is made.
 */
function takeFile(request: TiffRequest): ArrayBuffer | Blob {
  const file = request.bytes;
  (request as { bytes: ArrayBuffer | Blob | null }).bytes = null;
  return file;
}

/** A read of the file that fails (the file gone or changed since it was chosen) is named as such. */
const readOrFail =
  (read: ReadRange): ReadRange =>
  (at, length) =>
    read(at, length).catch(() => {
      throw new TiffError("The TIFF file could not be read");
    });

/**
 * Tells the page, at most twice a second, that the decoder is getting on: a
 * large page on a busy machine is slow, not stuck, and is given more time.
 */
function tellProgress() {
  let told = performance.now();
  return () => {
    const now = performance.now();
    if (now - told < 500) return;
    told = now;
    scope.postMessage(progressMessage);
  };
}

/**
 * The page decoded from the whole file's bytes, or from the file read by
 * ranges; a file that cannot be decoded so (its chunks out of order, say)
 * is read whole after all.
 */
async function decodeFile(file: ArrayBuffer | Blob, codecs: TiffCodecs): Promise<TiffPicture> {
  const options = { fit: workingSize, onRows: tellProgress() };
  if (file instanceof Blob) {
    const read = readOrFail(blobRange(file));
    try {
      return await decodeTiff(await rangedTiff(file.size, read), codecs, options);
    } catch (err) {
      if (!(err instanceof ReadWhole)) throw err;
    }
    file = (await read(0, file.size)).buffer as ArrayBuffer;
  }
  const bytes = new Uint8Array(file);
  try {
    return await decodeTiff(bytes, codecs, options);
  } finally {
    release(bytes.buffer);
  }
}

/**
 * The picture as opaque RGBA, where the engine's decode of its PNG is known
 * to the bit: opaque samples with no colour profile, which the engine does
 * not convert, and of a 16-bit sample both engines take the high byte. From
 * it come the working image and the PNG itself, which then needs no more
 * than those bytes: a 16-bit file's would be twice the size and the time,
 * for a picture no engine shows otherwise. Null for any other picture.
 */
function opaqueRgba(picture: TiffPicture): Uint8ClampedArray<ArrayBuffer> | null {
  if (picture.channels !== 3 || picture.icc) return null;
  const rgba = new Uint8ClampedArray(picture.width * picture.height * 4);
  fillRgba(picture.data, picture.depth === 16 ? 8 : 0, rgba);
  return rgba;
}

/** Opaque RGBA from RGB, a pixel a store (every engine that runs this is little-endian). */
function fillRgba(rgb: Uint8Array | Uint16Array, shift: number, rgba: Uint8ClampedArray) {
  const px = new Int32Array(rgba.buffer, rgba.byteOffset, rgba.length >> 2);
  for (let i = 0, o = 0; o < px.length; i += 3, o++) px[o] = 0xff000000 | ((rgb[i + 2] >> shift) << 16) | ((rgb[i + 1] >> shift) << 8) | (rgb[i] >> shift);
}

/** Each buffer once, as a transfer list must name it. */
const buffersOf = (parts: Uint8Array[]) => [...new Set(parts.map((p) => p.buffer as ArrayBuffer))];

scope.onmessage = async (e) => {
  try {
    const { wanted } = e.data;
    // The page is reduced to the working image's size as it is read: the
    // page itself is never held, and the PNG is no larger than is shown.
    const picture = await decodeFile(takeFile(e.data), await codecs);
    scope.postMessage(decodedMessage);
    const { width, height } = picture;
    const rgba = opaqueRgba(picture);
    // Made into RGBA, the decoded picture is held no longer.
    if (rgba) release(picture.data.buffer);
    const writer = await pngWriter;
    const png = encodePngParts(rgba ? rgbBandsOf(rgba, width, height) : bandOf(picture), picture.icc, deflate, writer ? (bands) => writer.idat(bands) : undefined);
    if (!rgba) release(picture.data.buffer);
    const pixels = rgba && wanted ? { width, height, data: rgba.buffer } : null;
    if (rgba && !pixels) release(rgba.buffer);
    scope.postMessage({ ok: true, width, height, png, pixels }, [...buffersOf(png), ...(pixels ? [pixels.data] : [])]);
  } catch (err) {
    scope.postMessage({ ok: false, text: err instanceof TiffError ? String(err) : undecodableText });
  }
};
