// The codecs behind the TIFF reader: pako for Deflate, and UTIF.js's JPEG and
// CCITT decoders, each handed one strip or tile at a time.
import { UnsupportedTiff, type TiffCodecs } from "./tiffDecode.ts";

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
  decode: {
    _decodeG3(data: Uint8Array, off: number, len: number, tgt: Uint8Array, toff: number, w: number, fo: number): void;
    _decodeG4(data: Uint8Array, off: number, len: number, tgt: Uint8Array, toff: number, w: number, fo: number): void;
  } & { _decodeG3: { allow2D: boolean | null } };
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
    fax(kind, data, width, rows, options) {
      if (kind === 2) throw new UnsupportedTiff("CCITT modified Huffman-compressed TIFF files are not supported");
      const out = new Uint8Array(Math.ceil(width / 8) * rows);
      if (kind === 3) {
        UTIF.decode._decodeG3.allow2D = (options & 1) === 1 ? null : false;
        UTIF.decode._decodeG3(data, 0, data.length, out, 0, width, 1);
      } else {
        UTIF.decode._decodeG4(data, 0, data.length, out, 0, width, 1);
      }
      return out;
    },
  };
}
