// The PNG writer of the TIFF worker compiled to WebAssembly
// (src/kernel/tiff_png_deflate.cpp): it filters a band of rows and codes it
// as one Deflate block, several times quicker than filtering in script and
// deflating with pako. Where the module cannot run, the script path writes
// the PNG.
import type { PngBands } from "./pngEncode.ts";
import { align16, grownTo, tiffModule } from "./tiffWasm.ts";

interface PngExports {
  memory: WebAssembly.Memory;
  __heap_base: WebAssembly.Global;
  png_writer_bytes(): number;
  png_writer_init(state: number, rowSamples: number, channels: number, depth: number): void;
  png_writer_bound(state: number, rows: number): number;
  png_writer_rows(state: number, samples: number, rows: number, raw: number, symbols: number, out: number, last: number): number;
}

/** About how many scanline bytes go into one block. */
const bandBytes = 1 << 20;

export class WasmPng {
  private readonly x: PngExports;

  constructor(
    instance: WebAssembly.Instance,
    /** Scanline bytes per block (smaller in tests, to cross the blocks' edges). */
    readonly band = bandBytes,
  ) {
    this.x = instance.exports as unknown as PngExports;
  }

  /**
   * The zlib stream of the picture's Sub-filtered scanlines, in pieces of
   * about a band's coded size each: every piece can be a chunk of its own,
   * so the stream is never copied into one buffer.
   */
  idat(p: PngBands): Uint8Array[] {
    const { x } = this;
    const rowSamples = p.width * p.channels;
    const sampleBytes = p.depth / 8;
    const rowBytes = 1 + rowSamples * sampleBytes;
    const rows = Math.max(1, Math.min(p.height, Math.floor(this.band / rowBytes)));
    const state = align16(Number(x.__heap_base.value));
    const samplesAt = align16(state + x.png_writer_bytes());
    const rawAt = align16(samplesAt + rows * rowSamples * sampleBytes);
    const symbolsAt = align16(rawAt + rows * rowBytes);
    const outAt = align16(symbolsAt + 2 * rows * rowBytes);
    let heap = grownTo(x.memory, outAt);
    x.png_writer_init(state, rowSamples, p.channels, p.depth);
    heap = grownTo(x.memory, outAt + x.png_writer_bound(state, rows));
    const pieces: Uint8Array[] = [];
    for (let y0 = 0; y0 < p.height; y0 += rows) {
      const n = Math.min(rows, p.height - y0);
      const band = p.band(y0, n);
      heap.set(new Uint8Array(band.buffer, band.byteOffset, band.byteLength), samplesAt);
      const wrote = x.png_writer_rows(state, samplesAt, n, rawAt, symbolsAt, outAt, y0 + n >= p.height ? 1 : 0);
      pieces.push(heap.slice(outAt, outAt + wrote));
    }
    return pieces;
  }
}

/** A writer on a module of its own; null where the engine cannot run it. */
export async function loadWasmPng(band?: number): Promise<WasmPng | null> {
  const instance = await tiffModule();
  return instance && new WasmPng(instance, band);
}
