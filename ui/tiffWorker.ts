// Decodes the first page of a TIFF file off the page's thread. The decoder can
// run for minutes, loop or exhaust its stack on hostile files; here it can only
// take this worker down, which the page terminates when its time is up.
// @ts-expect-error pako ships without type declarations
import pako from "pako";

// Outside Node, UTIF.js takes its Deflate decoder from the global `pako` when
// it is first evaluated, so it is loaded only after that global is set.
(self as unknown as { pako: unknown }).pako = pako;
const decoder = import("utif").then((m) => m.default);

export interface TiffRequest {
  bytes: ArrayBuffer;
}

export type TiffReply =
  | { ok: true; width: number; height: number; rgba: ArrayBuffer }
  /** `text` is the error as text, exactly as the page would show it. */
  | { ok: false; text: string };

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<TiffRequest>) => void) | null;
  postMessage(message: TiffReply, transfer?: Transferable[]): void;
};

scope.onmessage = async (e) => {
  try {
    const UTIF = await decoder;
    const bytes = e.data.bytes;
    const pages = UTIF.decode(bytes);
    if (pages.length === 0) throw new Error("No TIFF pages");
    const page = pages[0];
    UTIF.decodeImage(bytes, page, pages);
    const rgba = UTIF.toRGBA8(page);
    // A fresh copy when the decoder hands back a view into a larger buffer.
    const out = rgba.byteOffset === 0 && rgba.byteLength === rgba.buffer.byteLength ? rgba.buffer : rgba.slice().buffer;
    scope.postMessage({ ok: true, width: page.width, height: page.height, rgba: out as ArrayBuffer }, [out as ArrayBuffer]);
  } catch (err) {
    scope.postMessage({ ok: false, text: String(err) });
  }
};
