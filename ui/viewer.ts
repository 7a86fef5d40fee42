// The viewer's arithmetic: how the working image is scaled and placed on the
// stage. Everything here is pure so the hook, the zoom capsule and the tests
// share one set of rules; nothing touches the DOM beyond reading a size.
import type { CSSProperties } from "react";
import { maxZoom, viewPadding } from "./constants.ts";
import type { Area } from "./develop.ts";
import { defaultPreviewScale, type Detail } from "./preview.ts";
import type { ImageSize, View } from "./types.ts";

/** The stage's inner size in CSS pixels. */
export interface Viewport {
  vw: number;
  vh: number;
}

/** The pan drag under way: the pointer, where it was pressed and the view's offset then. */
export interface DragStart {
  id: number;
  x: number;
  y: number;
  vx: number;
  vy: number;
}

/** The lowest fit scale, so a huge image in a tiny stage never reaches 0. */
export const lowestFitScale = 0.001;
export const zoomInFactor = 1.25;
export const zoomOutFactor = 0.8;
/** The zoom slider runs from 0 to this many steps. */
export const sliderSteps = 1000;
/** Wheel zoom rates per unit of vertical delta: lines, and every other delta mode. */
export const wheelRatePerLine = 0.05;
export const wheelRatePerPixel = 0.0025;

export const initialView: View = { s: 1, x: 0, y: 0, fit: true };

/**
 * The stage's client size. A collapsed or missing stage still gets a usable
 * size (800 x 600) so fitting never divides by zero; each axis on its own.
 */
export function viewportSize(stage: HTMLElement | null): Viewport {
  return {
    vw: (stage && stage.clientWidth) || 800,
    vh: (stage && stage.clientHeight) || 600,
  };
}

/** The scale that shows the whole image with the padding on every side; 1 before a decode. */
export function fitScale(size: ImageSize | null, vp: Viewport): number {
  if (!size) return 1;
  const sx = (vp.vw - 2 * viewPadding) / size.w;
  const sy = (vp.vh - 2 * viewPadding) / size.h;
  return Math.max(lowestFitScale, Math.min(sx, sy));
}

/** Half the fit scale, but never above 1, so 100 % is always reachable by zooming out. */
export function minZoom(size: ImageSize | null, vp: Viewport): number {
  return Math.min(0.5 * fitScale(size, vp), 1);
}

function placeAxis(offset: number, extent: number, room: number): number {
  if (extent <= room) return (room - extent) / 2;
  return Math.min(0, Math.max(room - extent, offset));
}

/**
 * Centres an axis that fits in the stage and otherwise shifts it just enough
 * that no gap shows at either edge. Scale and fit mode are left alone.
 */
export function keepInView(view: View, size: ImageSize | null, vp: Viewport): View {
  if (!size) return view;
  return {
    s: view.s,
    x: placeAxis(view.x, size.w * view.s, vp.vw),
    y: placeAxis(view.y, size.h * view.s, vp.vh),
    fit: view.fit,
  };
}

/** The fitted view: the whole image, centred; null when nothing has been decoded. */
export function fittedView(size: ImageSize | null, vp: Viewport): View | null {
  if (!size) return null;
  return keepInView({ s: fitScale(size, vp), x: 0, y: 0, fit: true }, size, vp);
}

/**
 * Zooms to a scale (clamped to the zoom range) about an anchor in stage
 * coordinates, keeping the image point under the anchor where it is. An
 * absent anchor means the stage centre; 0 is a real point on the edge.
 */
export function zoomView(
  view: View,
  scale: number,
  size: ImageSize | null,
  vp: Viewport,
  px?: number,
  py?: number,
): View {
  const s = Math.min(maxZoom, Math.max(minZoom(size, vp), scale));
  const ax = px === undefined ? vp.vw / 2 : px;
  const ay = py === undefined ? vp.vh / 2 : py;
  const ratio = s / view.s;
  return keepInView(
    { s, x: ax - (ax - view.x) * ratio, y: ay - (ay - view.y) * ratio, fit: false },
    size,
    vp,
  );
}

/** The scale one zoom step away in the given direction (in above 0, out otherwise). */
export function stepScale(s: number, dir: number): number {
  return s * (dir > 0 ? zoomInFactor : zoomOutFactor);
}

/** The wheel's zoom factor: a pixel delta of +100 gives about 0.7788, a line delta of -3 about 1.1618. */
export function wheelZoomFactor(deltaY: number, deltaMode: number): number {
  return Math.exp(-deltaY * (deltaMode === 1 ? wheelRatePerLine : wheelRatePerPixel));
}

/**
 * Rounds to the nearest integer with halves going up (towards +infinity).
 * Math.round does exactly this, without the error that floor(v + 0.5) makes
 * just below a half; -0 is folded into 0 so it never prints as "-0".
 */
export function roundHalfUp(v: number): number {
  return Math.round(v) + 0;
}

/** The slider position of a scale, logarithmic between minZoom and maxZoom; not clamped. */
export function zoomToSlider(scale: number, minZ: number): number {
  const lo = Math.log(minZ);
  return roundHalfUp((sliderSteps * (Math.log(scale) - lo)) / (Math.log(maxZoom) - lo));
}

/** The scale of a slider position. */
export function sliderToZoom(pos: number, minZ: number): number {
  const lo = Math.log(minZ);
  return Math.exp(lo + (pos / sliderSteps) * (Math.log(maxZoom) - lo));
}

/** The zoom readout: the scale in whole percent, e.g. "16%" or "100%". */
export function zoomReadout(s: number): string {
  return `${roundHalfUp(s * 100)}%`;
}

/**
 * Where the sharper render of part of the photo goes: over exactly that part
 * of the view canvas, at the view's scale; hidden when there is none.
 */
export function detailStyle(view: View, detail: Detail | null): CSSProperties {
  if (!detail) return { visibility: "hidden" };
  const k = view.s / detail.scale;
  return {
    width: `${detail.width * k}px`,
    height: `${detail.height * k}px`,
    transform: `translate(${view.x + detail.x * k}px, ${view.y + detail.y * k}px)`,
  };
}

/** The part of a `size` photo that a `vp` stage shows at `view`, in the photo's pixels. */
export function visiblePart(view: View, size: ImageSize | null, vp: Viewport): Area | null {
  if (!size || !(view.s > 0)) return null;
  const x0 = Math.max(0, -view.x / view.s);
  const y0 = Math.max(0, -view.y / view.s);
  const x1 = Math.min(size.w, (vp.vw - view.x) / view.s);
  const y1 = Math.min(size.h, (vp.vh - view.y) / view.s);
  if (x1 <= x0 || y1 <= y0) return null;
  return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
}

/**
 * The view canvas's inline style: its displayed size and offset. Before the
 * first decode there is nothing to size it by, so it stays laid out but hidden.
 */
export function canvasStyle(view: View, size: ImageSize | null): CSSProperties {
  if (!size) return { visibility: "hidden" };
  const k = canvasBoxScale(view, size);
  const style: CSSProperties & Record<"--view-scale", string> = {
    width: `${(size.w * view.s) / k}px`,
    height: `${(size.h * view.s) / k}px`,
    transform: k === 1 ? `translate(${view.x}px, ${view.y}px)` : `translate(${view.x}px, ${view.y}px) scale(${k})`,
    "--view-scale": String(k),
  };
  return style;
}

/**
 * How much of the view canvas's displayed size its transform makes, rather
 * than its box: 1 up to the default preview's own scale, and above it the
 * rest, so that its box is never larger than that preview. WebKitGTK repaints
 * a canvas laid out as a box of many thousand CSS pixels (the whole photo at
 * 100 %) at a cost that grows with the box, tenfold that of the same canvas
 * scaled by its transform; the picture on screen is the same. The style
 * sheet divides the canvas's corners and shadow by it, which the transform
 * scales back.
 */
export function canvasBoxScale(view: View, size: ImageSize): number {
  return Math.max(1, view.s / defaultPreviewScale(size.w, size.h));
}
