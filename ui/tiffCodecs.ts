// The codecs behind the TIFF reader: pako for Deflate, UTIF.js's JPEG decoder,
// our CCITT decoder over UTIF.js's code tables and our LZW decoder in
// WebAssembly, each handed one strip or tile at a time.
import { drawDecoded } from "./drawDecoded.ts";
import { decodeFax, type RunCodes } from "./ccitt.ts";
import { TiffError, type ByteStream, type JpegPixels, type TiffCodecs } from "./tiffDecode.ts";
import type { WasmLzw } from "./tiffWasm.ts";
import type { WasmReducers } from "./reduceWasm.ts";

/** pako's streaming inflater, as much of it as is used here. */
export interface PakoInflate {
  push(data: Uint8Array, last: boolean): boolean;
  onData: (chunk: Uint8Array) => void;
  onEnd: (status: number) => void;
  ended: boolean;
}

/** How much compressed data is handed to the inflater at once: bounds what one push can decode to (about 1 MB). */
const inflatePiece = 1024;

/**
 * A zlib stream decoded as far as it is read: the input goes in by small
 * pieces, and no more is fed once the reader has what it asked for, so a
 * stream that would inflate to gigabytes costs only what its chunk holds.
 */
export function inflateStream(data: Uint8Array, create: () => PakoInflate): ByteStream {
  const inflater = create();
  const queue: Uint8Array[] = [];
  let head = 0;
  let fed = 0;
  let failed = false;
  inflater.onData = (chunk) => queue.push(chunk);
  inflater.onEnd = (status) => {
    failed = status !== 0;
  };
  return {
    read(out) {
      let o = 0;
      while (o < out.length) {
        if (queue.length > 0) {
          const chunk = queue[0];
          const n = Math.min(out.length - o, chunk.length - head);
          out.set(chunk.subarray(head, head + n), o);
          o += n;
          head += n;
          if (head === chunk.length) {
            queue.shift();
            head = 0;
          }
          continue;
        }
        if (inflater.ended) break;
        const piece = data.subarray(fed, fed + inflatePiece);
        fed += piece.length;
        inflater.push(piece, fed >= data.length);
        if (failed) throw new TiffError("The TIFF file is damaged or incomplete");
      }
      return o;
    },
  };
}

interface JpegDecoder {
  // The decoder's colour-transform switch (minified name in UTIF.js's bundled
  // JPEG decoder): -1 guesses from the markers, 0 keeps three components as
  // they are. A TIFF says what its components are, so no guessing is wanted.
  B: number;
  parse(data: Uint8Array): void;
  width: number;
  height: number;
  getData(width: number, height: number): Uint8Array | Uint8ClampedArray;
}

interface Utif {
  JpegDecoder: new () => JpegDecoder;
  // The CCITT run-length code tables, as bit strings.
  decode: { _lens: RunCodes };
}

async function engineJpeg(data: Uint8Array): Promise<JpegPixels | null> {
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(new Blob([data as Uint8Array<ArrayBuffer>], { type: "image/jpeg" }), {
      colorSpaceConversion: "none",
      premultiplyAlpha: "none",
    });
  } catch {
    return null;
  }
  const { width, height } = bitmap;
  const ctx = new OffscreenCanvas(width, height).getContext("2d");
  if (!ctx) {
    bitmap.close();
    return null;
  }
  try {
    await drawDecoded(ctx, bitmap, { colorSpaceConversion: "none", premultiplyAlpha: "none" }, 0, 0);
  } finally {
    bitmap.close();
  }
  const rgba = ctx.getImageData(0, 0, width, height).data;
  const rgb = new Uint8Array(width * height * 3);
  for (let i = 0, o = 0; i < rgba.length; i += 4, o += 3) {
    rgb[o] = rgba[i];
    rgb[o + 1] = rgba[i + 1];
    rgb[o + 2] = rgba[i + 2];
  }
  return { width, height, components: 3, data: rgb };
}

/**
 * `inflater` makes one of pako's streaming inflaters (`new pako.Inflate()`);
 * `lzw` is the WebAssembly LZW decoder, where it loaded.
 */
export function tiffCodecs(utif: unknown, inflater: () => PakoInflate, lzw: WasmLzw | null = null, reducers: WasmReducers | null = null): TiffCodecs {
  const UTIF = utif as Utif;
  return {
    inflate: (data) => inflateStream(data, inflater),
    ...(lzw ? { lzw: (data: Uint8Array) => lzw.open(data) } : {}),
    ...(reducers ? { reducer: (...args: Parameters<WasmReducers["make"]>) => reducers.make(...args) } : {}),
    async jpeg(data, kind) {
      // YCbCr with subsampled chroma: the engine's own JPEG decoder (libjpeg-turbo)
      // interpolates the chroma as libtiff's reader does; UTIF.js's repeats it,
      // which shows along every coloured edge.
      if (kind === "ycbcr" && typeof OffscreenCanvas !== "undefined" && typeof createImageBitmap === "function") {
        const pixels = await engineJpeg(data);
        if (pixels) return pixels;
      }
      const decoder = new UTIF.JpegDecoder();
      if (kind === "rgb") decoder.B = 0;
      decoder.parse(data);
      const pixels = decoder.getData(decoder.width, decoder.height);
      const components = pixels.length / (decoder.width * decoder.height);
      return { width: decoder.width, height: decoder.height, components, data: new Uint8Array(pixels.buffer, pixels.byteOffset, pixels.length) };
    },
    fax: (kind, data, width, rows, options) => decodeFax(UTIF.decode._lens, kind, data, width, rows, options),
  };
}
