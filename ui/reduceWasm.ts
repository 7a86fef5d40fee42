// The TIFF reader's reducer compiled to WebAssembly (src/kernel/tiff_reduce.cpp):
// the same bytes as the script's `Reducer` in tiffDecode.ts, which stays for
// engines that cannot run the module, in well under half its time.
import type { PageReducer } from "./tiffDecode.ts";
import { align16, grownTo, tiffModule } from "./tiffWasm.ts";

interface ReduceExports {
  memory: WebAssembly.Memory;
  __heap_base: WebAssembly.Global;
  reducer_bytes(pw: number, tw: number, th: number, channels: number, depth: number): number;
  reducer_init(at: number, pw: number, ph: number, tw: number, th: number, channels: number, depth: number, orientation: number): void;
  reducer_data(at: number): number;
  reducer_add(at: number, px: number): void;
  reducer_add_plain(at: number, px: number, bits16: number, factor: number, grey: number, differenced: number, max: number): void;
  reducer_finish(at: number): void;
}

/**
 * Reducers on one instance of the module, each placed after the one before
 * and never moved. A finished picture is a view of the module's memory,
 * which stays valid until another reducer is made here (making one may grow
 * the memory): a worker makes one per page.
 */
export class WasmReducers {
  private readonly x: ReduceExports;
  private end: number;

  constructor(instance: WebAssembly.Instance) {
    this.x = instance.exports as unknown as ReduceExports;
    this.end = align16(Number(this.x.__heap_base.value));
  }

  make(pw: number, ph: number, tw: number, th: number, channels: 3 | 4, depth: 8 | 16, orientation: number): PageReducer {
    const { x } = this;
    const at = this.end;
    const rowAt = align16(at + x.reducer_bytes(pw, tw, th, channels, depth));
    // A row of 32-bit floats, four a pixel, is the most a row holds.
    this.end = align16(rowAt + pw * 16);
    grownTo(x.memory, this.end);
    x.reducer_init(at, pw, ph, tw, th, channels, depth, orientation);
    const swap = orientation >= 5 && orientation <= 8;
    const bytes = (px: Uint8Array | Uint16Array | Float32Array) => new Uint8Array(px.buffer, px.byteOffset, px.byteLength);
    const heap = () => new Uint8Array(x.memory.buffer);
    return {
      width: swap ? th : tw,
      height: swap ? tw : th,
      add(px) {
        heap().set(bytes(px), rowAt);
        x.reducer_add(at, rowAt);
      },
      addPlain(px, factor, grey, differenced = false, max = 0) {
        heap().set(bytes(px), rowAt);
        x.reducer_add_plain(at, rowAt, px instanceof Uint16Array ? 1 : 0, factor, grey ? 1 : 0, differenced ? 1 : 0, max);
      },
      finish() {
        x.reducer_finish(at);
        const data = x.reducer_data(at);
        const n = tw * th * channels;
        return depth === 16 ? new Uint16Array(x.memory.buffer, data, n) : new Uint8Array(x.memory.buffer, data, n);
      },
    };
  }
}

/** Reducers on a module of their own; null where the engine cannot run it. */
export async function loadWasmReducers(): Promise<WasmReducers | null> {
  const instance = await tiffModule();
  return instance && new WasmReducers(instance);
}
