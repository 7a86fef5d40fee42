// The codecs behind the TIFF reader: pako for Deflate, UTIF.js's JPEG decoder
// and our CCITT decoder over UTIF.js's code tables, each handed one strip or
// tile at a time.
import { decodeFax, type RunCodes } from "./ccitt.ts";
import type { JpegPixels, TiffCodecs } from "./tiffDecode.ts";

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
  if (!ctx) return null;
  ctx.drawImage(bitmap, 0, 0);
  bitmap.close();
  const rgba = ctx.getImageData(0, 0, width, height).data;
  const rgb = new Uint8Array(width * height * 3);
  for (let i = 0, o = 0; i < rgba.length; i += 4, o += 3) {
    rgb[o] = rgba[i];
    rgb[o + 1] = rgba[i + 1];
    rgb[o + 2] = rgba[i + 2];
  }
  return { width, height, components: 3, data: rgb };
}

export function tiffCodecs(utif: unknown, inflate: (data: Uint8Array) => Uint8Array): TiffCodecs {
  const UTIF = utif as Utif;
  return {
    inflate,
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
