export interface BlurFigures {
  w: number;
  h: number;
  blur: { deviation: number; jsMs: number; wasmMs: number; same: boolean }[];
  whole: { clarity: number; jsMs: number; wasmMs: number; renderJsMs?: number; renderWasmMs?: number }[];
  anchor?: { size: string; mpix: number; deviation: number; ms: number }[];
  exports?: { name: string; renderMs: number; encodeMs: number }[];
}
export declare function measureBlur(args: {
  develop: unknown;
  wasm: unknown;
  recipe: unknown;
  canvas: boolean;
  runs?: number;
  exportRuns?: number;
}): Promise<BlurFigures>;
