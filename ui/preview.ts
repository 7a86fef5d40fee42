// The preview scheduler: renders the view canvas from a reduced copy of the
// working image, debounced while the recipe changes and sharpened when the
// viewer zooms in far enough. The component only tells it what changed.
import { previewDelay, previewLongSide, refineDelay, refineFactor } from "./constants.ts";
import { renderDevelopArea, type Area } from "./develop.ts";
import type { WorkerJob } from "./exportImage.ts";
import type { Recipe, WorkingImage } from "./types.ts";

/** The name of the performance mark set after every preview render. */
export const previewMark = "tonalith-preview";

export type Develop = (source: WorkingImage | ImageData, target: HTMLCanvasElement, recipe: Recipe, original?: boolean) => void;

/**
 * Develops one area of the source into the target, as that part of the whole
 * source's render, unless `wanted` says no by then; settles whether it drew.
 */
export type DevelopArea = (
  source: WorkingImage,
  target: HTMLCanvasElement,
  recipe: Recipe,
  original: boolean,
  area: Area,
  wanted: () => boolean,
) => Promise<boolean>;

/** What the scheduler reads at the moment it renders; always the latest render's values. */
export interface PreviewInputs {
  workingCanvas(): WorkingImage | null;
  viewCanvas(): HTMLCanvasElement | null;
  recipe(): Recipe;
  holdOriginal(): boolean;
  viewScale(): number;
  devicePixelRatio(): number;
  /** The part of the working image that the stage shows now, in its pixels; null when unknown. */
  visibleArea?(): Area | null;
  /** The canvas that shows a sharper render of part of the photo over the view canvas. */
  detailCanvas?(): HTMLCanvasElement | null;
  /** Where the detail canvas's picture lies, or null to hide it. */
  showDetail?(detail: Detail | null): void;
}

/** A sharper render of part of the photo: its scale and its area in the pixels of the photo at that scale. */
export interface Detail extends Area {
  scale: number;
}

/** How far beyond the visible part a sharper render reaches on each side, as a share of the visible extent: room to pan. */
export const refineMargin = 0.125;

/**
 * The part of the photo a sharper render at scale `s` needs: the visible part
 * and a margin around it, in the pixels of the photo at that scale; null when
 * that is the whole photo (or nothing is known of the view).
 */
export function refineArea(width: number, height: number, s: number, visible: Area | null): Area | null {
  if (!visible) return null;
  const w = scaledSide(width, s);
  const h = scaledSide(height, s);
  const x0 = Math.max(0, Math.floor(visible.x * s));
  const y0 = Math.max(0, Math.floor(visible.y * s));
  const x1 = Math.min(w, Math.ceil((visible.x + visible.width) * s));
  const y1 = Math.min(h, Math.ceil((visible.y + visible.height) * s));
  if (x1 <= x0 || y1 <= y0) return null;
  const mx = Math.ceil((x1 - x0) * refineMargin);
  const my = Math.ceil((y1 - y0) * refineMargin);
  const area = { x: Math.max(0, x0 - mx), y: Math.max(0, y0 - my), width: 0, height: 0 };
  area.width = Math.min(w, x1 + mx) - area.x;
  area.height = Math.min(h, y1 + my) - area.y;
  if (area.width === w && area.height === h) return null;
  return area;
}

/** Whether `detail` holds the whole visible part at a scale that suits `need`. */
export function detailCovers(detail: Detail | null, need: number, visible: Area | null): boolean {
  if (!detail || !visible || detail.scale * refineFactor < need || detail.scale > need * refineFactor) return false;
  const s = detail.scale;
  return (
    Math.floor(visible.x * s) >= detail.x &&
    Math.floor(visible.y * s) >= detail.y &&
    Math.ceil((visible.x + visible.width) * s) <= detail.x + detail.width &&
    Math.ceil((visible.y + visible.height) * s) <= detail.y + detail.height
  );
}

/** The scale of the default preview: the long side at most 1400 px, never enlarged. */
export function defaultPreviewScale(width: number, height: number): number {
  return Math.min(1, previewLongSide / Math.max(width, height));
}

/** A side scaled and rounded, halves upward, never below one pixel. */
export const scaledSide = (side: number, s: number) => Math.max(1, Math.floor(side * s + 0.5));

/** The preview scale the view needs on this display, capped at the working image's own. */
export function neededScale(viewScale: number, devicePixelRatio: number): number {
  return Math.min(1, viewScale * (devicePixelRatio || 1));
}

/**
 * The reduced copies of the working image. A working canvas is never drawn
 * on after it is made, so its copy at a given scale stays valid for as long
 * as the same canvas and scale are asked for: slider steps reuse it instead
 * of scaling 30 megapixels down again. Two are kept, the default preview's
 * and one more (a sharper render's), so that steps at a zoom that needs
 * both do not make either again every time.
 */
export class ScaledCopy {
  private entries: { source: WorkingImage; scale: number; copy: WorkingImage | null; pixels: ImageData | null }[] = [];

  constructor(private readonly createCanvas: () => HTMLCanvasElement = () => document.createElement("canvas")) {}

  private entry(working: WorkingImage, s: number) {
    const i = this.entries.findIndex((e) => e.source === working && e.scale === s);
    if (i < 0) return null;
    const [e] = this.entries.splice(i, 1);
    this.entries.unshift(e);
    return e;
  }

  /** A new copy beside the one whose pixels the steps read (else the latest): copies of another working image go. */
  private remember(entry: ScaledCopy["entries"][number]): void {
    const same = this.entries.filter((e) => e.source === entry.source);
    const stay = same.find((e) => e.pixels) ?? same[0];
    // The copies of a photo no longer shown give their memory back now, not
    // whenever the collector comes: a session switches between many photos.
    // A working image kept as its own copy is its owner's to give back.
    for (const e of this.entries) {
      if (e.source !== entry.source && e.copy && e.copy !== e.source && "getContext" in e.copy) {
        e.copy.width = 0;
        e.copy.height = 0;
      }
    }
    this.entries = stay ? [entry, stay] : [entry];
  }

  get(working: WorkingImage, s: number): WorkingImage {
    const kept = this.entry(working, s);
    if (kept?.copy) return kept.copy;
    const width = scaledSide(working.width, s);
    const height = scaledSide(working.height, s);
    // The renderer only reads its source, so at full size the working image serves as it is.
    if (width === working.width && height === working.height) return working;
    const copy = this.createCanvas();
    copy.width = width;
    copy.height = height;
    // Without a context the copy stays blank, as the renderer expects.
    copy.getContext("2d")?.drawImage(working, 0, 0, copy.width, copy.height);
    if (kept) kept.copy = copy;
    else this.remember({ source: working, scale: s, copy, pixels: null });
    return copy;
  }

  /**
   * Takes the pixels of a copy made elsewhere: the picture worker scales the
   * working image for the first preview as `get` would and reads its pixels
   * back there, so the first render after an import neither scales the
   * working image nor draws and reads a canvas on the page's thread. Pixels
   * of another size are not this scale's and are not kept.
   */
  seed(working: WorkingImage, s: number, pixels: ImageData): boolean {
    if (pixels.width !== scaledSide(working.width, s) || pixels.height !== scaledSide(working.height, s)) return false;
    this.remember({ source: working, scale: s, copy: null, pixels });
    return true;
  }

  /**
   * The copy's pixels, read once: every slider step develops from them. The
   * copy itself where it cannot be read, or where it is a working image
   * larger than a default preview.
   */
  pixels(working: WorkingImage, s: number): WorkingImage | ImageData {
    const hit = this.entry(working, s);
    if (hit?.pixels) return hit.pixels;
    const copy = this.get(working, s);
    const kept = copy === working ? null : this.entry(working, s);
    let readable: HTMLCanvasElement;
    if (copy !== working) {
      readable = copy as HTMLCanvasElement;
    } else {
      if (Math.max(working.width, working.height) > previewLongSide) return copy;
      // The working image may be a bitmap, which cannot be read: a copy of it can.
      readable = this.createCanvas();
      readable.width = working.width;
      readable.height = working.height;
      readable.getContext("2d")?.drawImage(working, 0, 0);
    }
    const ctx = readable.getContext("2d", { willReadFrequently: true });
    if (!ctx || typeof ctx.getImageData !== "function") return copy;
    const pixels = ctx.getImageData(0, 0, readable.width, readable.height);
    if (kept) kept.pixels = pixels;
    else {
      readable.width = readable.height = 0;
      this.remember({ source: working, scale: s, copy: working, pixels });
    }
    return pixels;
  }

  clear(): void {
    this.entries = [];
  }
}

/**
 * Develops a picture away from the page's thread; null when that cannot
 * start here. Its result is null when the worker could not render, and the
 * page then renders itself.
 */
export type DevelopOffThread = (source: WorkingImage, recipe: Recipe, original: boolean) => WorkerJob<ImageBitmap> | null;

export class PreviewScheduler {
  /** The scale of the picture now in the view canvas, relative to the working image. */
  previewScale = 0;
  previewTimer: ReturnType<typeof setTimeout> | null = null;
  refineTimer: ReturnType<typeof setTimeout> | null = null;
  /** The sharper render under way in a worker, if any. */
  private refineJob: WorkerJob<ImageBitmap> | null = null;
  /** The sharper render of part of the photo under way, if any. */
  private areaJob: object | null = null;
  /** The sharper render of part of the photo now shown over the view canvas, if any. */
  detail: Detail | null = null;
  private readonly copies: ScaledCopy;
  /** What the view canvas shows now, as the last render at the default scale left it; null once anything else drew there. */
  private shownNow: { view: HTMLCanvasElement; working: WorkingImage; recipe: Recipe; original: boolean } | null = null;

  constructor(
    private readonly inputs: PreviewInputs,
    private readonly develop: Develop,
    copies?: ScaledCopy,
    private readonly offThread?: DevelopOffThread,
    private readonly developArea: DevelopArea = renderDevelopArea,
  ) {
    this.copies = copies ?? new ScaledCopy();
  }

  /** Takes the pixels of the default preview's copy of a new working image, made away from the page's thread. */
  adoptCopy(working: WorkingImage, pixels: ImageData): boolean {
    return this.copies.seed(working, defaultPreviewScale(working.width, working.height), pixels);
  }

  /** Renders at once, at the given scale or the default one. */
  renderPreview(scale?: number): void {
    const view = this.inputs.viewCanvas();
    const working = this.inputs.workingCanvas();
    if (!view || !working) return;
    // A sharper picture still being made would show an older recipe over this one.
    this.cancelRefineJob();
    const s = scale ?? defaultPreviewScale(working.width, working.height);
    const recipe = this.inputs.recipe();
    const original = this.inputs.holdOriginal();
    this.shownNow = null;
    this.develop(this.copies.pixels(working, s), view, recipe, original);
    this.previewScale = s;
    if (scale === undefined) this.shownNow = { view, working, recipe, original };
    this.setDetail(null);
    this.shown(s, recipe);
  }

  /**
   * Whether a render at the default scale would draw what the view canvas
   * already shows: a photo's first render is made as soon as its working
   * image arrives, and the debounced render that the same change schedules
   * would develop the same picture again, on a page still busy with the import.
   */
  private showsAlready(): boolean {
    const now = this.shownNow;
    return (
      now !== null &&
      now.view === this.inputs.viewCanvas() &&
      now.working === this.inputs.workingCanvas() &&
      now.recipe === this.inputs.recipe() &&
      now.original === this.inputs.holdOriginal()
    );
  }

  private setDetail(detail: Detail | null): void {
    if (detail === this.detail) return;
    this.detail = detail;
    this.inputs.showDetail?.(detail);
  }

  private shown(s: number, recipe: Recipe): void {
    // A profile or the benchmark (through a PerformanceObserver) tells by this
    // mark when a step's picture went into the view canvas (or a sharper part
    // over it, at its own scale); the timeline keeps none.
    performance.mark(previewMark, { detail: { scale: s, recipe } });
    performance.clearMarks(previewMark);
  }

  /**
   * The sharper render. A large one (up to the whole working image) would
   * block the page for seconds, so it is developed in a worker while the
   * page goes on drawing and taking slider steps; only the finished picture
   * is drawn into the view canvas. Where no worker can render, the page
   * renders it itself.
   */
  private refineNow(s: number): void {
    const view = this.inputs.viewCanvas();
    const working = this.inputs.workingCanvas();
    if (!view || !working) return;
    const recipe = this.inputs.recipe();
    // A view that shows only part of the photo gets only that part (and a
    // margin to pan into) sharper: it costs what the stage shows, not the
    // photo's size, and is drawn over the default preview.
    const area = refineArea(working.width, working.height, s, this.inputs.visibleArea?.() ?? null);
    const detail = area && this.inputs.detailCanvas?.();
    if (area && detail) {
      this.cancelRefineJob();
      const job = {};
      this.areaJob = job;
      const current = () => this.areaJob === job;
      void this.developArea(this.copies.get(working, s), detail, recipe, this.inputs.holdOriginal(), area, current).then((drawn) => {
        if (!drawn || !current()) return;
        this.areaJob = null;
        this.setDetail({ scale: s, ...area });
        this.shown(s, recipe);
      });
      return;
    }
    const job = this.offThread?.(this.copies.get(working, s), recipe, this.inputs.holdOriginal()) ?? null;
    if (!job) return this.renderPreview(s);
    this.refineJob = job;
    void job.result.then((picture) => {
      if (this.refineJob !== job) {
        picture?.close();
        return;
      }
      this.refineJob = null;
      if (!picture) return this.renderPreview(s);
      this.shownNow = null;
      view.width = picture.width;
      view.height = picture.height;
      view.getContext("2d", { willReadFrequently: true })?.drawImage(picture, 0, 0);
      picture.close();
      this.previewScale = s;
      this.setDetail(null);
      this.shown(s, recipe);
    });
  }

  private cancelRefineJob(): void {
    this.refineJob?.cancel();
    this.refineJob = null;
    this.areaJob = null;
  }

  /** Schedules a sharper preview when the view needs more pixels than the preview has. */
  refinePreview(): void {
    this.cancelRefine();
    if (!this.inputs.workingCanvas()) return;
    const need = neededScale(this.inputs.viewScale(), this.inputs.devicePixelRatio());
    if (need <= this.previewScale * refineFactor) {
      // The preview itself is sharp enough here; a sharper part over it would only show its edge.
      this.setDetail(null);
      return;
    }
    if (detailCovers(this.detail, need, this.inputs.visibleArea?.() ?? null)) return;
    this.refineTimer = setTimeout(() => {
      this.refineTimer = null;
      this.refineNow(need);
    }, refineDelay);
  }

  /**
   * After a pan: only a sharper part of the photo can fall behind the view, so
   * only then (the view no longer inside it, or none yet) is one scheduled,
   * as after a zoom.
   */
  followPan(): void {
    if (!this.detail && !this.areaJob && this.refineTimer === null) return;
    const need = neededScale(this.inputs.viewScale(), this.inputs.devicePixelRatio());
    if (detailCovers(this.detail, need, this.inputs.visibleArea?.() ?? null)) return;
    this.refinePreview();
  }

  /** The debounced render: a burst of changes renders once, 25 ms after the last. */
  schedule(): void {
    this.cancelPreview();
    this.previewTimer = setTimeout(() => {
      this.previewTimer = null;
      // Nothing changed since: a sharper render on its way is still for this picture.
      if (this.showsAlready()) return;
      this.renderPreview();
      this.refinePreview();
    }, previewDelay);
  }

  cancelPreview(): void {
    if (this.previewTimer !== null) clearTimeout(this.previewTimer);
    this.previewTimer = null;
  }

  cancelRefine(): void {
    if (this.refineTimer !== null) clearTimeout(this.refineTimer);
    this.refineTimer = null;
    this.cancelRefineJob();
  }
}
