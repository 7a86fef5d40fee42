// The photo session: how chosen files become photos, and how the selected
// photo becomes the working image. The routing and the messages are plain
// functions over an injected environment, so they run the same in the page and
// in tests; the page's environment (workers, canvases, object URLs) is built
// at the bottom.
import { inShell } from "./bridge.ts";
import { checkCanvasSize, pictureKind, readImageHeader, readTiffHeader, shownSize, stillPng } from "./imageHeader.ts";
import { readTiffHead } from "./tiffRanges.ts";
import { releaseBuffer } from "./releaseBuffer.ts";
import { thumbSize, workingSize } from "./pictureSize.ts";
import type { PictureReply, RgbaPixels } from "./pictureWorker.ts";
import type { TiffReply, TiffRequest } from "./tiffWorker.ts";
import type { PreviewPixels } from "./workingOutputs.ts";
import type { ImageSize, Photo, PhotoSource, WorkingImage } from "./types.ts";

export const cr3Message =
  "CR3 RAW decoding is not included in this browser build. Convert CR3 to 16-bit TIFF first for reliable editing.";

export const loadedMessage = (count: number) => `${count} photograph(s) loaded • non-destructive edits ready`;

export const openFailure = (name: string, err: unknown) => `Could not open ${name}: ${String(err)}`;

export const decodeFailure = (name: string) => `Unable to decode image ${name}`;

/** How long one TIFF page may take to decode, or to tell of progress, before its worker is ended. */
export const tiffTimeLimit = 30_000;

/** The lower-cased piece after the last "."; a name without a dot is its own extension. */
export function fileExtension(name: string): string {
  const pieces = name.toLowerCase().split(".");
  return pieces[pieces.length - 1];
}

export type ImportRoute = "cr3" | "tiff" | "picture" | "unsupported";

/**
 * A file's route. The first bytes decide wherever they tell a kind of
 * picture (a TIFF named .jpg is still a TIFF); the name and the MIME type
 * only where they say nothing. Raw files are refused by name before they are read.
 */
export function importRoute(file: { name: string; type: string }, bytes?: Uint8Array): ImportRoute {
  const ext = fileExtension(file.name);
  if (ext === "cr3") return "cr3";
  const kind = bytes ? pictureKind(bytes) : null;
  if (kind === "tiff") return "tiff";
  if (kind) return "picture";
  if (ext === "tif" || ext === "tiff") return "tiff";
  if (file.type.startsWith("image/") || ["jpg", "jpeg", "png", "webp"].includes(ext)) return "picture";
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

/**
 * A TIFF's first page, written as a PNG file that keeps its colour profile,
 * and its depth wherever the engine would show more than the high byte.
 */
export interface DecodedPage {
  width: number;
  height: number;
  png: Blob;
  /** What the picture worker would make of that PNG, made of the decoder's own pixels where they are the ones the PNG decodes to. */
  decoded?: DecodedPicture | null;
}

/** A picture decoded off the page's thread, already reduced; the receiver closes its bitmaps. */
export interface DecodedPicture {
  /** The working image's size. */
  width: number;
  height: number;
  working: ImageBitmap | null;
  /** The pixels of the default preview's copy of the working image, where the decoder made one. */
  preview: ImageData | null;
  thumb: ImageBitmap | null;
}

/** A working image made off the page's thread, with the first preview's copy of it when there is one. */
export interface ReadyWorking {
  working: ImageBitmap;
  preview: ImageData | null;
}

const closeReady = (ready: ReadyWorking) => ready.working.close();

export interface PictureWanted {
  working: boolean;
  thumb: boolean;
}

/** The working image's source: a bitmap at its size, or, from the page's own decoder, the picture. */
export type WorkingSource = ImageBitmap | HTMLImageElement;

export interface ImportEnv {
  readBytes(file: Blob): Promise<Uint8Array>;
  /**
   * Decodes the first page of a TIFF, given as its bytes or as the file, to
   * a PNG, and to what `wanted` asks of it where the decoder can make that too.
   */
  decodeTiff(file: Uint8Array | Blob, wanted?: PictureWanted): Promise<DecodedPage>;
  /** Decodes a picture file to its working image and its thumbnail. */
  decodePicture(source: PhotoSource, wanted: PictureWanted, signal?: AbortSignal): Promise<DecodedPicture>;
  /** The light table's small picture, as an address; the bitmap is closed. */
  thumbUrl(thumb: ImageBitmap): Promise<string>;
  objectUrl(picture: Blob): string;
}

/** A photo and, for the one an import selects, its working image made on the way. */
interface Opened {
  photo: Photo;
  ready: ReadyWorking | null;
}

/** Raised when a file's picture does not decode; it is reported by name, as a selected photo's would be. */
class UndecodablePicture extends Error {}

/** A decoder's worker ended for taking too long: a reason of its own, not a picture that cannot be decoded. */
export class TookTooLong extends Error {}

/**
 * The size above which a TIFF is not read whole on the page: its decoder's
 * worker reads the file itself, by ranges, so that its bytes are never all
 * held at once. Smaller files are read whole, at the cost of one read.
 */
export const rangedTiffFrom = 64 * 1024 * 1024;

/** How much of a file's start is read to tell its kind. */
const kindBytes = 32;

/** One file's photo; throws with the text that "Could not open" shows. */
async function photoOf(file: File, env: ImportEnv, wantWorking: boolean): Promise<Opened> {
  // Refused before any read: a named pipe shows as a file of no bytes, and
  // reading it waits for a writer that may never come.
  if (file.size === 0) throw new Error("The file is empty or not a regular file");
  // The file's first bytes, read once for both questions below.
  let head: Uint8Array | undefined;
  const firstBytes = async () => (head ??= await env.readBytes(file.slice(0, kindBytes)));
  // A file that neither its name nor its type calls a picture is read whole
  // only when its first bytes say it is one.
  if (importRoute(file) === "unsupported" && importRoute(file, await firstBytes()) === "unsupported") {
    throw new Error("Unsupported format");
  }
  if (file.size > rangedTiffFrom && pictureKind(await firstBytes()) === "tiff") {
    return tiffPhotoOf(file, env, wantWorking);
  }
  const bytes = await env.readBytes(file);
  const route = importRoute(file, bytes);
  if (route === "unsupported") throw new Error("Unsupported format");
  // Checked before any decoder sees the file: a damaged file or one whose
  // declared size no canvas can hold is refused here, with its reason.
  const header = readImageHeader(bytes);
  // Whether the page's own image element may try when the worker's decoder
  // cannot: only for files whose bytes name no picture kind (an SVG), which
  // the engines decode in a document only. Told before a TIFF decoder takes the bytes.
  const onPage = pictureKind(bytes) === null;
  let picture: Blob;
  let shown: PhotoSource["shown"];
  let made: DecodedPicture | null = null;
  if (route === "picture") {
    // The engine's decoder gets only the picture that is shown.
    const still = header?.format === "png" ? stillPng(bytes) : null;
    picture = still ? new Blob([still as Uint8Array<ArrayBuffer>], { type: "image/png" }) : file;
    shown = shownSize(bytes, header);
  } else {
    ({ picture, shown, made } = await tiffPage(bytes, header === null, env, wantWorking));
  }
  return finishPhoto(file, env, wantWorking, { picture, shown, onPage }, made);
}

/** A large TIFF's photo: the page checks its header by ranges, and the decoder's worker reads the file. */
async function tiffPhotoOf(file: File, env: ImportEnv, wantWorking: boolean): Promise<Opened> {
  readTiffHeader(await readTiffHead(file.size, (at, length) => env.readBytes(file.slice(at, at + length))));
  const { picture, shown, made } = await tiffPage(file, false, env, wantWorking);
  return finishPhoto(file, env, wantWorking, { picture, shown, onPage: false }, made);
}

/** A TIFF's first page as a PNG, with the pictures its decoder made; `checkSize` where no header gave the size. */
async function tiffPage(file: Uint8Array | Blob, checkSize: boolean, env: ImportEnv, wantWorking: boolean) {
  const page = await env.decodeTiff(file, { working: wantWorking, thumb: true });
  const made = page.decoded ?? null;
  try {
    if (checkSize) checkCanvasSize(page.width, page.height);
  } catch (err) {
    made?.working?.close();
    made?.thumb?.close();
    throw err;
  }
  return { picture: page.png, shown: { width: page.width, height: page.height }, made };
}

/** The photo of a file whose picture is known, decoded unless its decoder already made its pictures. */
async function finishPhoto(file: File, env: ImportEnv, wantWorking: boolean, source: PhotoSource, made: DecodedPicture | null): Promise<Opened> {
  const { picture } = source;
  let decoded: DecodedPicture;
  try {
    // A TIFF whose decoder made the pictures is not decoded again from its PNG.
    decoded = made ?? (await env.decodePicture(source, { working: wantWorking, thumb: true }));
  } catch (err) {
    if (err instanceof TookTooLong) throw err;
    throw new UndecodablePicture();
  }
  const photo: Photo = { name: file.name, url: env.objectUrl(picture), source };
  if (decoded.thumb) photo.thumb = await env.thumbUrl(decoded.thumb);
  return { photo, ready: decoded.working ? { working: decoded.working, preview: decoded.preview } : null };
}

/**
 * Turns the chosen files into photos, reporting each refusal in the status
 * line as it happens. The first photo is the one the import selects, so its
 * working image is made with its thumbnail and handed to `prepared`.
 */
export async function collectPhotos(
  files: readonly File[],
  env: ImportEnv,
  setStatus: (s: string) => void,
  prepared: (url: string, ready: ReadyWorking) => void = (_, r) => closeReady(r),
): Promise<Photo[]> {
  const added: Photo[] = [];
  for (const file of files) {
    if (importRoute(file) === "cr3") {
      setStatus(cr3Message);
      continue;
    }
    try {
      const first = added.length === 0;
      const { photo, ready } = await photoOf(file, env, first);
      added.push(photo);
      if (ready && first) prepared(photo.url, ready);
      else if (ready) closeReady(ready);
    } catch (err) {
      setStatus(err instanceof UndecodablePicture ? decodeFailure(file.name) : openFailure(file.name, err));
    }
  }
  return added;
}

export interface ImportSetters {
  setBusy(v: boolean): void;
  setStatus(v: string): void;
  setPhotos(f: (photos: Photo[]) => Photo[]): void;
  setSelectedIndex(v: number): void;
  /** Takes the working image made for the photo the import selects. */
  prepared?(url: string, ready: ReadyWorking): void;
}

export async function importFiles(files: readonly File[], set: ImportSetters, env: ImportEnv): Promise<void> {
  set.setBusy(true);
  try {
    const added = await collectPhotos(files, env, set.setStatus, set.prepared);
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

export { workingSize };

export const sizeTextOf = (size: ImageSize) => `${size.w} × ${size.h} px`;

/**
 * Makes the working image of a decoded picture. A bitmap that is already the
 * working image is kept as it is: drawn from, it gives its pixels without a
 * copy, where a canvas holding it (a bitmap renderer's) is copied whole the
 * first time it is drawn from, and WebKit keeps that second full-size copy
 * for as long as the canvas lives. A picture from the page's own decoder is
 * scaled into a canvas as it is drawn; a canvas that gives no context or no
 * pixels would pass a blank image off as the photo, so it is a failure here.
 */
export function makeWorkingImage(source: WorkingSource): WorkingImage {
  if (!("naturalWidth" in source)) return source;
  const size = workingSize(source.naturalWidth, source.naturalHeight);
  const canvas = document.createElement("canvas");
  canvas.width = size.w;
  canvas.height = size.h;
  if (canvas.width !== size.w || canvas.height !== size.h) throw new Error("Canvas not available");
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("Canvas not available");
  ctx.drawImage(source, 0, 0, size.w, size.h);
  return canvas;
}

/**
 * The working image an import made for the photo it selects, held until that
 * photo's load takes it. One at most: a newer import's replaces it, and the
 * one replaced is given back at once.
 */
export class PreparedWorking {
  private held: { url: string; ready: ReadyWorking } | null = null;

  keep(url: string, ready: ReadyWorking): void {
    this.clear();
    this.held = { url, ready };
  }

  take(url: string): ReadyWorking | null {
    if (this.held?.url !== url) return null;
    const { ready } = this.held;
    this.held = null;
    return ready;
  }

  clear(): void {
    if (this.held) closeReady(this.held.ready);
    this.held = null;
  }
}

/**
 * Gives back the pixels of working images no longer shown: an engine keeps a
 * canvas's buffer or a bitmap's until its object is collected, which for a
 * working image of 127 MB can be long after it was replaced.
 */
export function releaseWorking(images: WorkingImage[]): void {
  for (const image of images.splice(0)) {
    if ("close" in image) {
      image.close();
    } else {
      image.width = 0;
      image.height = 0;
    }
  }
}

/**
 * Starts decoding a photo's working image, off the page's thread. The
 * returned function makes the load stale: its decoder is stopped and a
 * result that still arrives is released, not shown.
 */
export function loadPicture(
  photo: Photo,
  env: ImportEnv,
  onLoad: (source: WorkingSource, preview: ImageData | null) => void,
  onError: () => void,
): () => void {
  const stop = new AbortController();
  const decoding: Promise<{ working: WorkingSource; preview: ImageData | null }> = photo.source
    ? env.decodePicture(photo.source, { working: true, thumb: false }, stop.signal).then((d) => ({ working: d.working!, preview: d.preview }))
    : pictureOnPage(photo.url, stop.signal).then((img) => ({ working: img, preview: null }));
  decoding.then(
    ({ working, preview }) => {
      if (!stop.signal.aborted) onLoad(working, preview);
      else if (!(working instanceof HTMLImageElement)) working.close();
    },
    () => {
      if (!stop.signal.aborted) onError();
    },
  );
  return () => stop.abort();
}

// ---- the page's environment ----

export interface WorkerLike<Reply = TiffReply> {
  onmessage: ((e: MessageEvent<Reply>) => void) | null;
  onerror: ((e: ErrorEvent) => void) | null;
  postMessage(message: unknown, transfer: Transferable[]): void;
  terminate(): void;
}

/** What a worker posts, before its answer, once its decoder is done. */
export const decodedMessage = { decoded: true } as const;

const isDecodedMessage = (m: unknown) => typeof m === "object" && m !== null && (m as { decoded?: unknown }).decoded === true;

/** What a worker posts while its decoder gets on with a picture. */
export const progressMessage = { progress: true } as const;

const isProgressMessage = (m: unknown) => typeof m === "object" && m !== null && (m as { progress?: unknown }).progress === true;

/**
 * Runs one request in a fresh worker, which is ended when it answers, fails,
 * runs out of time or is no longer wanted; ending it gives back whatever its
 * decoder held. A worker that says its decoder is done (`decodedMessage`)
 * has `afterDecode` more for what it makes of the decoded picture. Where
 * `mostTime` is given, `timeLimit` is how long the decoder may go without
 * telling of progress (`progressMessage`), and `mostTime` caps it in all.
 */
function askWorker<Reply>(
  createWorker: () => WorkerLike<Reply>,
  message: unknown,
  transfer: Transferable[],
  limits: { timeLimit: number; tooLong: string; failed: string; signal?: AbortSignal; afterDecode?: number; mostTime?: number },
): Promise<Reply> {
  return new Promise((resolve, reject) => {
    const { signal } = limits;
    if (signal?.aborted) return reject(new Error("Stopped"));
    const worker = createWorker();
    const finish = () => {
      clearTimeout(timer);
      signal?.removeEventListener("abort", stop);
      worker.onmessage = null;
      worker.onerror = null;
      worker.terminate();
    };
    const stop = () => {
      finish();
      reject(new Error("Stopped"));
    };
    signal?.addEventListener("abort", stop);
    const expire = () => {
      finish();
      reject(new TookTooLong(limits.tooLong));
    };
    const started = Date.now();
    let decoded = false;
    let timer = setTimeout(expire, limits.timeLimit);
    worker.onmessage = (e) => {
      if (limits.afterDecode !== undefined && isDecodedMessage(e.data)) {
        decoded = true;
        clearTimeout(timer);
        timer = setTimeout(expire, limits.afterDecode);
        return;
      }
      if (isProgressMessage(e.data)) {
        if (limits.mostTime !== undefined && !decoded) {
          clearTimeout(timer);
          timer = setTimeout(expire, Math.max(0, Math.min(limits.timeLimit, started + limits.mostTime - Date.now())));
        }
        return;
      }
      finish();
      resolve(e.data);
    };
    worker.onerror = (e) => {
      e.preventDefault?.();
      finish();
      reject(new Error(e.message || limits.failed));
    };
    worker.postMessage(message, transfer);
  });
}

/**
 * What the TIFF worker does once its page is decoded is bounded by the
 * working image, whatever the file: writing the PNG and its pixels in RGBA.
 * On a loaded machine that takes seconds, which count against this limit
 * and not the decoder's.
 */
export const tiffAfterDecodeLimit = 60_000;

/**
 * Runs one decode in a fresh worker, which is ended when it answers, fails or
 * runs out of time. The file's bytes are handed over to the worker, so a
 * large file is held once: the caller's array is empty afterwards. Only a view
 * of part of a larger buffer is copied, which leaves the rest of it usable.
 * A file given as itself is posted as it is, for the worker to read.
 */
export async function decodeTiffInWorker(
  bytes: Uint8Array | Blob,
  createWorker: () => WorkerLike,
  timeLimit = tiffTimeLimit,
  wanted: PictureWanted | null = null,
  afterDecodeLimit = tiffAfterDecodeLimit,
  picturesOf?: (pixels: RgbaPixels, wanted: PictureWanted) => Promise<DecodedPicture>,
): Promise<DecodedPage> {
  // A file is posted as it is: the worker reads it, and nothing is copied here.
  const whole = (b: Uint8Array) => b.byteOffset === 0 && b.byteLength === b.buffer.byteLength && b.buffer instanceof ArrayBuffer;
  const buffer = bytes instanceof Blob ? bytes : whole(bytes) ? (bytes.buffer as ArrayBuffer) : bytes.slice().buffer;
  const request: TiffRequest = { bytes: buffer, wanted };
  const reply = await askWorker(createWorker, request, buffer instanceof Blob ? [] : [buffer], {
    timeLimit,
    afterDecode: afterDecodeLimit,
    // A large page on a busy machine is slow, not stuck: while its decoder
    // tells of progress it has more time, up to four times its limit.
    mostTime: 4 * timeLimit,
    tooLong: "The TIFF decoder took too long",
    failed: "The TIFF decoder failed",
  });
  if (!reply.ok) throw new TextError(reply.text);
  const png = new Blob(reply.png as Uint8Array<ArrayBuffer>[], { type: "image/png" });
  // The Blob holds its own copy; the parts would otherwise stay until a collection.
  for (const part of reply.png) releaseBuffer(part.buffer);
  // Made once the TIFF's worker has ended, so the decoder's memory is gone
  // before the working image's is taken.
  const decoded = reply.pixels && wanted && picturesOf ? await picturesOf(reply.pixels, wanted) : null;
  return { width: reply.width, height: reply.height, png, decoded };
}

/** The preview copy's pixels as the page takes them. */
const previewImage = (p: PreviewPixels | null) => (p ? new ImageData(new Uint8ClampedArray(p.data), p.width, p.height) : null);

/** How long one picture may take to decode before its worker is ended. */
export const pictureTimeLimit = 60_000;

/** Decodes and reduces a picture in a fresh worker. */
export async function decodePictureInWorker(
  source: { picture: Blob | RgbaPixels; shown: PhotoSource["shown"] },
  wanted: PictureWanted,
  createWorker: () => WorkerLike<PictureReply>,
  signal?: AbortSignal,
  timeLimit = pictureTimeLimit,
): Promise<DecodedPicture> {
  const { picture } = source;
  const request = { picture, shown: source.shown, working: wanted.working, thumb: wanted.thumb, ownPng: inShell() };
  // Pixels are handed over, not copied.
  const reply = await askWorker(createWorker, request, picture instanceof Blob ? [] : [picture.data], {
    timeLimit,
    tooLong: "The picture decoder took too long",
    failed: "The picture decoder failed",
    signal,
  });
  if (!reply.ok) throw new TextError(reply.text);
  if (signal?.aborted) {
    reply.working?.close();
    reply.thumb?.close();
    throw new Error("Stopped");
  }
  return { width: reply.width, height: reply.height, working: reply.working, preview: previewImage(reply.preview), thumb: reply.thumb };
}

/**
 * The page's own image element, for pictures only a document decodes (an
 * SVG): small by nature, and the only decode left on the page's thread.
 */
function pictureOnPage(url: string, signal?: AbortSignal): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("Unable to decode image"));
    signal?.addEventListener("abort", () => {
      img.src = "";
      reject(new Error("Stopped"));
    });
    img.src = url;
  });
}

/** The bitmaps of a picture the page's own decoder made, scaled there. */
async function decodePictureOnPage(picture: Blob, wanted: PictureWanted, signal?: AbortSignal): Promise<DecodedPicture> {
  const url = URL.createObjectURL(picture);
  try {
    const img = await pictureOnPage(url, signal);
    const size = workingSize(img.naturalWidth, img.naturalHeight);
    const bitmap = (w: number, h: number) => createImageBitmap(img, { resizeWidth: w, resizeHeight: h, resizeQuality: "high" });
    const thumb = thumbSize(size.w, size.h);
    return {
      width: size.w,
      height: size.h,
      working: wanted.working ? await bitmap(size.w, size.h) : null,
      preview: null,
      thumb: wanted.thumb ? await bitmap(thumb.w, thumb.h) : null,
    };
  } finally {
    URL.revokeObjectURL(url);
  }
}

/** A small bitmap written as a PNG file's address; the bitmap and the canvas are given back at once. */
async function thumbToUrl(thumb: ImageBitmap): Promise<string> {
  const canvas = document.createElement("canvas");
  try {
    canvas.width = thumb.width;
    canvas.height = thumb.height;
    canvas.getContext("2d")?.drawImage(thumb, 0, 0);
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
    if (!blob) throw new Error("Unable to make the thumbnail");
    return URL.createObjectURL(blob);
  } finally {
    thumb.close();
    canvas.width = 0;
    canvas.height = 0;
  }
}

export function browserImportEnv(createTiffWorker: () => WorkerLike, createPictureWorker: () => WorkerLike<PictureReply>): ImportEnv {
  return {
    readBytes: async (file) => new Uint8Array(await file.arrayBuffer()),
    decodeTiff: (bytes, wanted) =>
      decodeTiffInWorker(bytes, createTiffWorker, tiffTimeLimit, wanted, tiffAfterDecodeLimit, (pixels, want) =>
        decodePictureInWorker({ picture: pixels, shown: null }, want, createPictureWorker),
      ),
    decodePicture: async (source, wanted, signal) => {
      try {
        return await decodePictureInWorker(source, wanted, createPictureWorker, signal);
      } catch (err) {
        if (!source.onPage || signal?.aborted) throw err;
        return decodePictureOnPage(source.picture, wanted, signal);
      }
    },
    thumbUrl: thumbToUrl,
    objectUrl: (picture) => URL.createObjectURL(picture),
  };
}
