// Writes large photo-like TIFF files for the TIFF import benchmark: smooth
// colour fields with fine noise, as a scan or a stitched photo has, so LZW
// meets data that compresses as real pictures do. The picture is written
// uncompressed by this script (no image tool here takes 192 megapixels), then
// recompressed by libtiff's tiffcp. Files that exist are kept.
import { execFileSync } from "node:child_process";
import { closeSync, existsSync, openSync, renameSync, rmSync, writeSync } from "node:fs";

/** Little-endian TIFF header and directory for an uncompressed interleaved RGB page in strips. */
function header(width, height, depth, rowsPerStrip) {
  const strips = Math.ceil(height / rowsPerStrip);
  const rowBytes = width * 3 * (depth / 8);
  const entries = 12;
  const ifdAt = 8;
  const ifdSize = 2 + entries * 12 + 4;
  const bpsAt = ifdAt + ifdSize;
  const offsetsAt = bpsAt + 8;
  const countsAt = offsetsAt + 4 * strips;
  const dataAt = countsAt + 4 * strips;
  const b = Buffer.alloc(dataAt);
  b.write("II", 0, "latin1");
  b.writeUInt16LE(42, 2);
  b.writeUInt32LE(ifdAt, 4);
  b.writeUInt16LE(entries, ifdAt);
  const tags = [
    [256, 4, 1, width],
    [257, 4, 1, height],
    [258, 3, 3, bpsAt],
    [259, 3, 1, 1],
    [262, 3, 1, 2],
    [273, 4, strips, offsetsAt],
    [277, 3, 1, 3],
    [278, 4, 1, rowsPerStrip],
    [279, 4, strips, countsAt],
    [282, 5, 1, bpsAt],
    [283, 5, 1, bpsAt],
    [284, 3, 1, 1],
  ];
  tags.forEach(([tag, type, count, value], k) => {
    const e = ifdAt + 2 + k * 12;
    b.writeUInt16LE(tag, e);
    b.writeUInt16LE(type, e + 2);
    b.writeUInt32LE(count, e + 4);
    if (type === 3 && count === 1) b.writeUInt16LE(value, e + 8);
    else b.writeUInt32LE(value, e + 8);
  });
  // Three BitsPerSample values; the resolutions read the same 8 bytes as a rational.
  for (let k = 0; k < 3; k++) b.writeUInt16LE(depth, bpsAt + 2 * k);
  for (let s = 0; s < strips; s++) {
    const rows = Math.min(rowsPerStrip, height - s * rowsPerStrip);
    b.writeUInt32LE(dataAt + s * rowsPerStrip * rowBytes, offsetsAt + 4 * s);
    b.writeUInt32LE(rows * rowBytes, countsAt + 4 * s);
  }
  return b;
}

/** The picture's value of channel `c` at (x, y), 0 to 1. */
function field(x, y, c, width, height) {
  const u = x / width;
  const v = y / height;
  const sky = c === 2 ? 0.75 - 0.3 * v : c === 1 ? 0.55 - 0.25 * v : 0.35 + 0.2 * u;
  const hills = 0.12 * Math.sin(9 * u + 3 * c) * Math.cos(7 * v - c) + 0.08 * Math.sin(40 * u * v + c);
  return Math.min(1, Math.max(0, sky + hills));
}

/** An uncompressed photo-like page of `depth` (8 or 16) bits per channel. */
export function writeRawTiff(file, width, height, depth) {
  const fd = openSync(file, "w");
  try {
    writeSync(fd, header(width, height, depth, 16));
    const max = depth === 16 ? 65535 : 255;
    const row = Buffer.alloc(width * 3 * (depth / 8));
    let seed = 12345;
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        for (let c = 0; c < 3; c++) {
          seed ^= seed << 13;
          seed ^= seed >>> 17;
          seed ^= seed << 5;
          // Fine grain of about 1.5 % around the field.
          const grain = ((seed >>> 0) / 4294967296 - 0.5) * 0.03;
          const v = Math.round(Math.min(1, Math.max(0, field(x, y, c, width, height) + grain)) * max);
          if (depth === 16) row.writeUInt16LE(v, (x * 3 + c) * 2);
          else row[x * 3 + c] = v;
        }
      }
      writeSync(fd, row);
    }
  } finally {
    closeSync(fd);
  }
}

/** A photo-like TIFF compressed by tiffcp with `compression` ("lzw", "lzw:2", "zip", ...). */
export function makeLargeTiff(file, { width, height, depth, compression }) {
  if (existsSync(file)) return file;
  const raw = `${file}.raw.tif`;
  writeRawTiff(raw, width, height, depth);
  const partial = `${file}.partial.tif`;
  execFileSync("/usr/bin/tiffcp", ["-c", compression, raw, partial], { stdio: ["ignore", "ignore", "pipe"] });
  rmSync(raw);
  renameSync(partial, file);
  return file;
}
