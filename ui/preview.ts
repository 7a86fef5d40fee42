// The preview scheduler: renders the view canvas from a reduced copy of the
// working image, debounced while the recipe changes and sharpened when the
// viewer zooms in far enough. The component only tells it what changed.
import { previewDelay, previewLongSide, refineDelay, refineFactor } from "./constants.ts";
import type { WorkerJob } from "./exportImage.ts";
import type { Recipe, WorkingImage } from "./types.ts";

/** The name of the performance mark set after every preview render. */
export const previewMark = "tonalith-preview";

export type Develop = (source: WorkingImage, target: HTMLCanvasElement, recipe: Recipe, original?: boolean) => void;

/** What the scheduler reads at the moment it renders; always the latest render's values. */
export interface PreviewInputs {
  workingCanvas(): WorkingImage | null;
  viewCanvas(): HTMLCanvasElement | null;
  recipe(): Recipe;
  holdOriginal(): boolean;
  viewScale(): number;
  devicePixelRatio(): number;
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
 * The reduced copy of the working image for one scale. A working image is
 * never drawn on after it is made, so its copy at a given scale stays valid
 * for as long as the same image and scale are asked for: slider steps reuse
 * it instead of scaling 30 megapixels down again. Only one copy is kept: the
 * one it replaces gives its pixels back at once.
 */
export class ScaledCopy {
  private source: WorkingImage | null = null;
  private scale = 0;
  private copy: HTMLCanvasElement | null = null;

  constructor(private readonly createCanvas: () => HTMLCanvasElement = () => document.createElement("canvas")) {}

  get(working: WorkingImage, s: number): WorkingImage {
    if (this.copy && this.source === working && this.scale === s) return this.copy;
    this.clear();
    const width = scaledSide(working.width, s);
    const height = scaledSide(working.height, s);
    // The renderer only reads its source, so at full size the working image serves as it is.
    if (width === working.width && height === working.height) return working;
    const copy = this.createCanvas();
    copy.width = width;
    copy.height = height;
    // Without a context the copy stays blank, as the renderer expects.
    copy.getContext("2d")?.drawImage(working, 0, 0, copy.width, copy.height);
    this.source = working;
    this.scale = s;
    this.copy = copy;
    return copy;
  }

  clear(): void {
    if (this.copy) {
      this.copy.width = 0;
      this.copy.height = 0;
    }
    this.source = this.copy = null;
    this.scale = 0;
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
  private readonly copies: ScaledCopy;

  constructor(
    private readonly inputs: PreviewInputs,
    private readonly develop: Develop,
    copies?: ScaledCopy,
    private readonly offThread?: DevelopOffThread,
  ) {
    this.copies = copies ?? new ScaledCopy();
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
    this.develop(this.copies.get(working, s), view, recipe, this.inputs.holdOriginal());
    this.shown(s, recipe);
  }

  private shown(s: number, recipe: Recipe): void {
    this.previewScale = s;
    // A profile or the benchmark (through a PerformanceObserver) tells by this
    // mark when a step's picture went into the view canvas; the timeline keeps none.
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
      view.width = picture.width;
      view.height = picture.height;
      view.getContext("2d", { willReadFrequently: true })?.drawImage(picture, 0, 0);
      picture.close();
      this.shown(s, recipe);
    });
  }

  private cancelRefineJob(): void {
    this.refineJob?.cancel();
    this.refineJob = null;
  }

  /** Schedules a sharper preview when the view needs more pixels than the preview has. */
  refinePreview(): void {
    this.cancelRefine();
    if (!this.inputs.workingCanvas()) return;
    const need = neededScale(this.inputs.viewScale(), this.inputs.devicePixelRatio());
    if (need <= this.previewScale * refineFactor) return;
    this.refineTimer = setTimeout(() => {
      this.refineTimer = null;
      this.refineNow(need);
    }, refineDelay);
  }

  /** The debounced render: a burst of changes renders once, 25 ms after the last. */
  schedule(): void {
    this.cancelPreview();
    this.previewTimer = setTimeout(() => {
      this.previewTimer = null;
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
