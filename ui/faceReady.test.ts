import { readFileSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { editorFace, faceReady } from "./faceReady.ts";

describe("faceReady", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  /** Whether the promise has settled after the microtasks and `ms` of timers ran. */
  async function settledAfter(p: Promise<void>, ms: number): Promise<boolean> {
    let settled = false;
    void p.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(ms);
    return settled;
  }

  it("asks the face set for the face it is given", async () => {
    const load = vi.fn(() => Promise.resolve([]));
    await faceReady({ load }, '12px "Inter Variable"', 3000);
    expect(load).toHaveBeenCalledWith('12px "Inter Variable"');
  });

  it("waits for the face and no longer", async () => {
    let loaded!: () => void;
    const load = () => new Promise<FontFace[]>((r) => (loaded = () => r([])));
    const ready = faceReady({ load }, "12px x", 3000);
    expect(await settledAfter(ready, 100)).toBe(false);
    loaded();
    expect(await settledAfter(ready, 0)).toBe(true);
    // The cap's timer went with it.
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    ["a face that fails to load", { load: () => Promise.reject(new Error("bad font data")) }],
    ["a face set that throws", { load: () => { throw new SyntaxError("not a font"); } }],
    ["an engine without a face set", undefined],
  ])("goes on at once after %s", async (_, fonts) => {
    expect(await settledAfter(faceReady(fonts as Pick<FontFaceSet, "load"> | undefined, "12px x", 3000), 0)).toBe(true);
  });

  it("goes on after the cap when the face never loads", async () => {
    const ready = faceReady({ load: () => new Promise<FontFace[]>(() => {}) }, "12px x", 3000);
    expect(await settledAfter(ready, 2999)).toBe(false);
    expect(await settledAfter(ready, 1)).toBe(true);
  });
});

describe("editorFace", () => {
  it("is the face the style sheet embeds and blocks its text for", () => {
    const css = readFileSync(new URL("./styles.css", import.meta.url), "utf8").replace(/\/\*[\s\S]*?\*\//g, "");
    const faces = [...css.matchAll(/@font-face\s*\{([^}]*)\}/g)].map(([, body]) => body);
    const family = (body: string) => /font-family:\s*([^;]+);/.exec(body)?.[1].trim();
    const face = faces.find((body) => editorFace.endsWith(` ${family(body)}`));
    expect(face, `no @font-face for ${editorFace}`).toBeDefined();
    expect(face).toMatch(/font-display:\s*block/);
  });
});
