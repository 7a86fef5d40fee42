// The TIFF reader's LZW decoder compiled to WebAssembly (src/kernel/tiff_lzw.cpp):
// the same bytes as the JavaScript decoder in tiffDecode.ts, several times
// quicker, which is most of the time a large LZW scan takes to open. The
// module is tiny and travels inside the worker's bundle; where it cannot be
// compiled the JavaScript decoder does the work.
import { decodeBase64 } from "./base64.ts";
import { tiffWasmBase64 } from "./generated/tiffWasmBytes.ts";
import { TiffError, type ByteStream } from "./tiffDecode.ts";

interface LzwExports {
  memory: WebAssembly.Memory;
  __heap_base: WebAssembly.Global;
  lzw_state_bytes(): number;
  lzw_init(state: number, compat: number): void;
  lzw_decode(state: number, src: number, size: number, last: number, out: number, end: number): number;
  lzw_ended(state: number): number;
  lzw_used(state: number): number;
}

const pageSize = 65536;
export const align16 = (n: number) => (n + 15) & ~15;

/** The module's memory grown to hold `end` bytes, as bytes. */
export function grownTo(memory: WebAssembly.Memory, end: number): Uint8Array {
  const have = memory.buffer.byteLength;
  if (end > have) memory.grow(Math.ceil((end - have) / pageSize));
  return new Uint8Array(memory.buffer);
}

/**
 * One instance of the module. Every open stream has a decoder state of its
 * own (a tiled page reads a row of tiles at once); they share one input and
 * one output area, since a call takes its input and gives its output whole.
 */
export class WasmLzw {
  private readonly x: LzwExports;
  private readonly stateBytes: number;
  private readonly inPtr: number;
  private readonly outPtr: number;
  private end: number;
  private readonly free: number[] = [];
  private heap: Uint8Array;

  /** `inCap` and `outCap` bound what one call takes and gives (smaller in tests, to cross their edges). */
  constructor(
    instance: WebAssembly.Instance,
    readonly inCap = 1 << 20,
    readonly outCap = 1 << 20,
  ) {
    this.x = instance.exports as unknown as LzwExports;
    this.stateBytes = align16(this.x.lzw_state_bytes());
    this.inPtr = align16(Number(this.x.__heap_base.value));
    this.outPtr = align16(this.inPtr + inCap);
    this.end = align16(this.outPtr + outCap);
    this.heap = this.grow(this.end);
  }

  /** A stream of the LZW data `src`, decoded as it is read. */
  open(src: Uint8Array): ByteStream & { close(): void } {
    const state = this.take();
    this.x.lzw_init(state, src.length >= 2 && src[0] === 0 && (src[1] & 1) === 1 ? 1 : 0);
    let fed = 0;
    let open = true;
    return {
      read: (out) => {
        const { x, inPtr, outPtr } = this;
        let o = 0;
        while (o < out.length) {
          const n = Math.min(out.length - o, this.outCap);
          // No code is wider than 12 bits and each gives at least a byte,
          // so this much input is all the call can take (clear codes aside).
          const piece = Math.min(src.length - fed, this.inCap, n + (n >> 1) + 4);
          this.heap.set(src.subarray(fed, fed + piece), inPtr);
          const wrote = x.lzw_decode(state, inPtr, piece, fed + piece >= src.length ? 1 : 0, outPtr, n);
          fed += x.lzw_used(state);
          const ended = x.lzw_ended(state);
          if (ended === 2) throw new TiffError("The TIFF file is damaged or incomplete");
          out.set(this.heap.subarray(outPtr, outPtr + wrote), o);
          o += wrote;
          if (ended) break;
        }
        return o;
      },
      close: () => {
        if (open) this.free.push(state);
        open = false;
      },
    };
  }

  private take(): number {
    const reused = this.free.pop();
    if (reused !== undefined) return reused;
    const state = this.end;
    this.end += this.stateBytes;
    this.heap = this.grow(this.end);
    return state;
  }

  private grow(end: number): Uint8Array {
    return grownTo(this.x.memory, end);
  }
}

/** The module, compiled once however many instances a worker makes of it. */
let compiled: Promise<WebAssembly.Module> | null = null;

/** A fresh instance of the module, with a memory of its own; null where the engine cannot run it. */
export async function tiffModule(): Promise<WebAssembly.Instance | null> {
  try {
    if (typeof WebAssembly !== "object") return null;
    compiled ??= WebAssembly.compile(decodeBase64(tiffWasmBase64));
    return await WebAssembly.instantiate(await compiled, {});
  } catch {
    return null;
  }
}

/** Compiles and instantiates the module; null where the engine cannot run it. */
export async function loadWasmLzw(inCap?: number, outCap?: number): Promise<WasmLzw | null> {
  const instance = await tiffModule();
  return instance && new WasmLzw(instance, inCap, outCap);
}
