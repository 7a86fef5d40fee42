// The photo session: how chosen files become photos, and how the selected
// photo becomes the working image. The routing and the messages are plain
// functions over an injected environment, so they run the same in the page and
// in tests; the page's environment (workers, canvases, object URLs) is built
// at the bottom.
import { workingLongSide } from "./constants.ts";
import { checkCanvasSize, readImageHeader, stillPng } from "./imageHeader.ts";
import type { TiffReply } from "./tiffWorker.ts";
import type { ImageSize, Photo } from "./types.ts";

export const cr3Message =
  "CR3 RAW decoding is not included in this browser build. Convert CR3 to 16-bit TIFF first for reliable editing.";

export const loadedMessage = (count: number) => `${count} photograph(s) loaded • non-destructive edits ready`;

export const openFailure = (name: string, err: unknown) => `Could not open ${name}: ${String(err)}`;

export const decodeFailure = (name: string) => `Unable to decode image ${name}`;

/** How long one TIFF page may take to decode before its worker is ended. */
export const tiffTimeLimit = 30_000;

/** The lower-cased piece after the last "."; a name without a dot is its own extension. */
export function fileExtension(name: string): string {
  const pieces = name.toLowerCase().split(".");
  return pieces[pieces.length - 1];
}

export type ImportRoute = "cr3" | "tiff" | "url" | "unsupported";

/** The route is chosen by the extension, and by the MIME type for the object-URL route only. */
export function importRoute(file: { name: string; type: string }): ImportRoute {
  const ext = fileExtension(file.name);
  if (ext === "cr3") return "cr3";
  if (ext === "tif" || ext === "tiff") return "tiff";
  if (file.type.startsWith("image/") || ["jpg", "jpeg", "png", "webp"].includes(ext)) return "url";
  return "unsupported";
}

/** An error whose text is given whole, such as one carried back from a worker. */
export class TextError extends Error {
  constructor(readonly text: string) {
    super(text);
  }
  override toString(): string {
    return this.text;
  }
}

/** A TIFF's first page, written as a PNG file that keeps its depth and colour profile. */
export interface DecodedPage {
  width: number;
  height: number;
  png: Uint8Array;
}

export interface ImportEnv {
  readBytes(file: File): Promise<Uint8Array>;
  /** Decodes the first page of a TIFF to a PNG. */
  decodeTiff(bytes: Uint8Array): Promise<DecodedPage>;
  /** The page as a PNG data URL. */
  pageToUrl(page: DecodedPage): Promise<string>;
  objectUrl(picture: Blob): string;
}

/** One file's photo; throws with the text that "Could not open" shows. */
async function photoOf(file: File, env: ImportEnv): Promise<Photo> {
  const route = importRoute(file);
  if (route === "unsupported") throw new Error("Unsupported format");
  const bytes = await env.readBytes(file);
  // Checked before any decoder sees the file: a damaged file or one whose
  // declared size no canvas can hold is refused here, with its reason.
  const header = readImageHeader(bytes);
  if (route === "url") {
    // The engine's decoder gets only the picture that is shown.
    const still = header?.format === "png" ? stillPng(bytes) : null;
    return { name: file.name, url: env.objectUrl(still ? new Blob([still as Uint8Array<ArrayBuffer>], { type: "image/png" }) : file) };
  }
  const page = await env.decodeTiff(bytes);
  if (header === null) checkCanvasSize(page.width, page.height);
  return { name: file.name, url: await env.pageToUrl(page) };
}

/** Turns the chosen files into photos, reporting each refusal in the status line as it happens. */
export async function collectPhotos(files: readonly File[], env: ImportEnv, setStatus: (s: string) => void): Promise<Photo[]> {
  const added: Photo[] = [];
  for (const file of files) {
    if (importRoute(file) === "cr3") {
      setStatus(cr3Message);
      continue;
    }
    try {
      added.push(await photoOf(file, env));
    } catch (err) {
      setStatus(openFailure(file.name, err));
    }
  }
  return added;
}

export interface ImportSetters {
  setBusy(v: boolean): void;
  setStatus(v: string): void;
  setPhotos(f: (photos: Photo[]) => Photo[]): void;
  setSelectedIndex(v: number): void;
}

export async function importFiles(files: readonly File[], set: ImportSetters, env: ImportEnv): Promise<void> {
  set.setBusy(true);
  try {
    const added = await collectPhotos(files, env, set.setStatus);
    if (added.length > 0) {
      set.setPhotos((photos) => {
        // Taken at the moment of appending, so an import that another one
        // overtook still selects its own first photo.
        set.setSelectedIndex(photos.length);
        return [...photos, ...added];
      });
      set.setStatus(loadedMessage(added.length));
    }
  } finally {
    set.setBusy(false);
  }
}

/** Halves round upward; never below one pixel. */
const roundSide = (v: number) => Math.max(1, Math.floor(v + 0.5));

/** The working image's size for a picture: long side at most 6500 px, never enlarged. */
export function workingSize(naturalWidth: number, naturalHeight: number): ImageSize {
  const scale = Math.min(1, workingLongSide / Math.max(naturalWidth, naturalHeight));
  return { w: roundSide(naturalWidth * scale), h: roundSide(naturalHeight * scale) };
}

export const sizeTextOf = (size: ImageSize) => `${size.w} × ${size.h} px`;

/**
 * Draws a decoded picture into a new working canvas. A canvas that gives no
 * context or no pixels would pass a blank image off as the photo, so it is a
 * failure here.
 */
export function makeWorkingCanvas(img: HTMLImageElement): HTMLCanvasElement {
  const size = workingSize(img.naturalWidth, img.naturalHeight);
  const canvas = document.createElement("canvas");
  canvas.width = size.w;
  canvas.height = size.h;
  const ctx = canvas.getContext("2d");
  if (!ctx || canvas.width !== size.w || canvas.height !== size.h) throw new Error("Canvas not available");
  ctx.drawImage(img, 0, 0, size.w, size.h);
  return canvas;
}

/**
 * Starts decoding a photo's URL. The returned function makes the load stale:
 * a success after it is ignored, a failure is still reported (it belongs to
 * the photo named, whichever is selected now).
 */
export function loadPicture(url: string, onLoad: (img: HTMLImageElement) => void, onError: () => void): () => void {
  let current = true;
  const img = new Image();
  img.onload = () => {
    if (current) onLoad(img);
  };
  img.onerror = () => onError();
  img.src = url;
  return () => {
    current = false;
  };
}

// ---- the page's environment ----

export interface WorkerLike {
  onmessage: ((e: MessageEvent<TiffReply>) => void) | null;
  onerror: ((e: ErrorEvent) => void) | null;
  postMessage(message: unknown, transfer: Transferable[]): void;
  terminate(): void;
}

/** Runs one decode in a fresh worker, which is ended when it answers, fails or runs out of time. */
export function decodeTiffInWorker(bytes: Uint8Array, createWorker: () => WorkerLike, timeLimit = tiffTimeLimit): Promise<DecodedPage> {
  return new Promise((resolve, reject) => {
    const worker = createWorker();
    const finish = () => {
      clearTimeout(timer);
      worker.onmessage = null;
      worker.onerror = null;
      worker.terminate();
    };
    const timer = setTimeout(() => {
      finish();
      reject(new Error("The TIFF decoder took too long"));
    }, timeLimit);
    worker.onmessage = (e) => {
      finish();
      const reply = e.data;
      if (reply.ok) resolve({ width: reply.width, height: reply.height, png: new Uint8Array(reply.png) });
      else reject(new TextError(reply.text));
    };
    worker.onerror = (e) => {
      e.preventDefault?.();
      finish();
      reject(new Error(e.message || "The TIFF decoder failed"));
    };
    // A copy travels to the worker, so the caller's bytes stay usable.
    const copy = bytes.slice().buffer;
    worker.postMessage({ bytes: copy }, [copy]);
  });
}

/** The page's PNG as a data URL, encoded by the engine rather than by script. */
export function pageToPngUrl(page: DecodedPage): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(new Error("Unable to read the decoded TIFF page"));
    reader.readAsDataURL(new Blob([page.png as Uint8Array<ArrayBuffer>], { type: "image/png" }));
  });
}

export function browserImportEnv(createWorker: () => WorkerLike): ImportEnv {
  return {
    readBytes: async (file) => new Uint8Array(await file.arrayBuffer()),
    decodeTiff: (bytes) => decodeTiffInWorker(bytes, createWorker),
    pageToUrl: pageToPngUrl,
    objectUrl: (picture) => URL.createObjectURL(picture),
  };
}
