// The codecs behind the TIFF reader: pako for Deflate, UTIF.js's JPEG decoder
// and our CCITT decoder over UTIF.js's code tables, each handed one strip or
// tile at a time.
import { decodeFax, type RunCodes } from "./ccitt.ts";
import type { TiffCodecs } from "./tiffDecode.ts";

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

export function tiffCodecs(utif: unknown, inflate: (data: Uint8Array) => Uint8Array): TiffCodecs {
  const UTIF = utif as Utif;
  return {
    inflate,
    jpeg(data, rgb) {
      const decoder = new UTIF.JpegDecoder();
      if (rgb) decoder.B = 0;
      decoder.parse(data);
      const pixels = decoder.getData(decoder.width, decoder.height);
      const components = pixels.length / (decoder.width * decoder.height);
      return { width: decoder.width, height: decoder.height, components, data: new Uint8Array(pixels.buffer, pixels.byteOffset, pixels.length) };
    },
    fax: (kind, data, width, rows, options) => decodeFax(UTIF.decode._lens, kind, data, width, rows, options),
  };
}
