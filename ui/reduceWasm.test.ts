import { describe, expect, it } from "vitest";
import { loadWasmReducers } from "./reduceWasm.ts";
import { Reducer, type PageReducer } from "./tiffDecode.ts";

/** Feeds the same pseudo-random rows to a reducer: float RGB(A) rows, or plain 8/16-bit ones. */
function feed(r: PageReducer, pw: number, ph: number, kind: "float" | "plain8" | "plain16" | "grey16" | "differenced8", channels: 3 | 4, seed: number) {
  let s = seed;
  const random = () => ((s = (s * 1103515245 + 12345) >>> 0) >>> 8) / (1 << 24);
  for (let y = 0; y < ph; y++) {
    if (kind === "float") {
      const px = new Float32Array(pw * channels);
      // Some fully transparent pixels, whose colour must not count.
      for (let i = 0; i < px.length; i++) px[i] = channels === 4 && i % 4 === 3 && random() < 0.1 ? 0 : random();
      r.add(px);
      continue;
    }
    const grey = kind === "grey16";
    const bits16 = kind === "plain16" || kind === "grey16";
    const px = bits16 ? new Uint16Array(pw * (grey ? 1 : 3)) : new Uint8Array(pw * 3);
    const max = bits16 ? 65535 : 255;
    for (let i = 0; i < px.length; i++) px[i] = Math.floor(random() * (max + 1));
    r.addPlain(px, 1 / max, grey, kind === "differenced8", max);
  }
  return r.finish();
}

describe("the WebAssembly reducer", () => {
  it("gives exactly the bytes of the script's reducer, at every size, depth, kind of row and orientation", async () => {
    const cases: [number, number, number, number, 3 | 4, 8 | 16, "float" | "plain8" | "plain16" | "grey16" | "differenced8"][] = [
      [37, 23, 11, 7, 3, 8, "plain8"],
      [37, 23, 37, 23, 3, 16, "plain16"],
      [160, 90, 65, 37, 3, 16, "grey16"],
      [101, 50, 1, 1, 3, 8, "differenced8"],
      [64, 48, 29, 21, 4, 16, "float"],
      [64, 48, 29, 21, 4, 8, "float"],
      [50, 75, 13, 19, 3, 8, "float"],
    ];
    for (const [pw, ph, tw, th, channels, depth, kind] of cases) {
      for (let orientation = 1; orientation <= 8; orientation++) {
        const reducers = (await loadWasmReducers())!;
        const swap = orientation >= 5;
        const want = feed(new Reducer(pw, ph, tw, th, channels, depth, orientation), pw, ph, kind, channels, pw + orientation);
        const r = reducers.make(pw, ph, tw, th, channels, depth, orientation);
        expect([r.width, r.height]).toEqual(swap ? [th, tw] : [tw, th]);
        const got = feed(r, pw, ph, kind, channels, pw + orientation);
        expect(got.constructor).toBe(want.constructor);
        expect(Buffer.compare(Buffer.from(got.buffer, got.byteOffset, got.byteLength), Buffer.from(want.buffer, want.byteOffset, want.byteLength)), `${pw}x${ph} to ${tw}x${th} ${kind} ${depth}-bit, orientation ${orientation}`).toBe(0);
      }
    }
  });
});
