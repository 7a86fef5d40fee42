// The photo viewer's behaviour on the stage: following its size, the wheel,
// the trackpad pinch, the zoom keys, dragging and double-clicking. The
// listeners that outlive a render never capture a render's values: they read
// the latest view from `currentView` and act through `actionsRef`, which is
// replaced on every render, so nothing is re-attached just because the view
// or the image size changed.
import { useEffect, useRef, type PointerEvent, type MouseEvent, type RefObject } from "react";
import { commandKey } from "./keys.ts";
import type { ImageSize, View, WorkingImage } from "./types.ts";
import {
  fittedView,
  keepInView as keepViewInView,
  stepScale,
  viewportSize,
  wheelZoomFactor,
  zoomView,
  type DragStart,
} from "./viewer.ts";

export interface ViewActions {
  /** Fits the whole photo; the size defaults to the current image size. Nothing before a decode. */
  fitView(size?: ImageSize | null): void;
  /** Zooms to a scale (clamped) about a stage point, the centre by default. */
  zoomTo(scale: number, px?: number, py?: number): void;
  /** The view corrected so no gap shows; the size defaults to the current image size. */
  keepInView(view: View, size?: ImageSize | null): View;
  /** 100 % about a stage point, the centre by default. */
  actualSize(px?: number, py?: number): void;
  /** One zoom step about the centre: in when dir is above 0, else out. */
  zoomStep(dir: number): void;
}

export interface ViewerOptions {
  stage: RefObject<HTMLDivElement | null>;
  currentView: RefObject<View>;
  workingCanvas: RefObject<WorkingImage | null>;
  view: View;
  setView: (view: View) => void;
  imageSize: ImageSize | null;
  hasPhoto: boolean;
}

export interface StageHandlers {
  onPointerDown: (e: PointerEvent<HTMLDivElement>) => void;
  onPointerMove: (e: PointerEvent<HTMLDivElement>) => void;
  onPointerUp: (e: PointerEvent<HTMLDivElement>) => void;
  onPointerCancel: (e: PointerEvent<HTMLDivElement>) => void;
  onDoubleClick: (e: MouseEvent<HTMLDivElement>) => void;
}

/** WebKit's trackpad gesture event; other engines never send it. */
interface GestureEvent extends UIEvent {
  readonly scale: number;
  readonly clientX: number;
  readonly clientY: number;
}

function stagePoint(el: Element, clientX: number, clientY: number): [number, number] {
  const r = el.getBoundingClientRect();
  return [clientX - r.left, clientY - r.top];
}

/** True when a key press comes from a field the user types text into. */
function typingInTextField(target: EventTarget | null): boolean {
  const el = target as HTMLInputElement | null;
  return !!el && el.tagName === "INPUT" && el.type === "text";
}

export function useViewer({
  stage,
  currentView,
  workingCanvas,
  view,
  setView,
  imageSize,
  hasPhoto,
}: ViewerOptions): { actions: ViewActions; stageHandlers: StageHandlers } {
  // The same assignment the main window makes at the start of its render, so
  // the actions below never start from an older view than the one shown.
  currentView.current = view;

  // The view is also written here at once, not only by the next render, so
  // that several wheel or pointer events before that render build on each
  // other instead of each starting from the same old view.
  const put = (next: View) => {
    currentView.current = next;
    setView(next);
  };
  const vp = () => viewportSize(stage.current);

  const actions: ViewActions = {
    fitView(size) {
      const next = fittedView(size === undefined ? imageSize : size, vp());
      if (next) put(next);
    },
    zoomTo(scale, px, py) {
      put(zoomView(currentView.current, scale, imageSize, vp(), px, py));
    },
    keepInView(v, size) {
      return keepViewInView(v, size === undefined ? imageSize : size, vp());
    },
    actualSize(px, py) {
      actions.zoomTo(1, px, py);
    },
    zoomStep(dir) {
      actions.zoomTo(stepScale(currentView.current.s, dir));
    },
  };
  const actionsRef = useRef(actions);
  actionsRef.current = actions;
  const putRef = useRef(put);
  putRef.current = put;

  const dragStart = useRef<DragStart | null>(null);

  // Follow the stage's size. A new image size or the stage switching between
  // drop zone and photo restarts the observation, whose first notification
  // then re-fits (or re-clamps) against the new state at once.
  useEffect(() => {
    const el = stage.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      const latest = currentView.current;
      if (latest.fit) actionsRef.current.fitView();
      else putRef.current(actionsRef.current.keepInView(latest));
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [stage, currentView, hasPhoto, imageSize]);

  // Wheel and pinch. The wheel listener must not be passive: over a decoded
  // photo it replaces the page's own scrolling and zooming.
  useEffect(() => {
    const el = stage.current;
    if (!el) return;
    let gestureStartScale = 1;

    const onWheel = (e: WheelEvent) => {
      if (!workingCanvas.current) return;
      e.preventDefault();
      const latest = currentView.current;
      if (e.metaKey || e.ctrlKey) {
        const [px, py] = stagePoint(el, e.clientX, e.clientY);
        actionsRef.current.zoomTo(latest.s * wheelZoomFactor(e.deltaY, e.deltaMode), px, py);
      } else {
        putRef.current(
          actionsRef.current.keepInView({
            s: latest.s,
            x: latest.x - e.deltaX,
            y: latest.y - e.deltaY,
            fit: false,
          }),
        );
      }
    };
    const onGestureStart = (e: Event) => {
      e.preventDefault();
      gestureStartScale = currentView.current.s;
    };
    // Each change is relative to the start of the gesture, not to the last change.
    const onGestureChange = (e: Event) => {
      e.preventDefault();
      const g = e as GestureEvent;
      const [px, py] = stagePoint(el, g.clientX, g.clientY);
      actionsRef.current.zoomTo(gestureStartScale * g.scale, px, py);
    };

    el.addEventListener("wheel", onWheel, { passive: false });
    el.addEventListener("gesturestart", onGestureStart);
    el.addEventListener("gesturechange", onGestureChange);
    return () => {
      el.removeEventListener("wheel", onWheel);
      el.removeEventListener("gesturestart", onGestureStart);
      el.removeEventListener("gesturechange", onGestureChange);
    };
  }, [stage, currentView, workingCanvas, hasPhoto]);

  // The zoom keys, for the main window's whole life: with Command on a Mac,
  // with Control elsewhere.
  useEffect(() => {
    const cmd = commandKey();
    const onKeyDown = (e: KeyboardEvent) => {
      if (!cmd.held(e) || e.altKey) return;
      if (!workingCanvas.current || typingInTextField(e.target)) return;
      // A sheet over the editor keeps the photo behind it as it is.
      if (document.querySelector('[aria-modal="true"]')) return;
      const a = actionsRef.current;
      switch (e.key) {
        case "0":
          a.fitView();
          break;
        case "1":
          a.actualSize();
          break;
        case "=":
        case "+":
          a.zoomStep(1);
          break;
        case "-":
          a.zoomStep(-1);
          break;
        default:
          return;
      }
      e.preventDefault();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [workingCanvas]);

  const endDrag = () => {
    dragStart.current = null;
  };
  const stageHandlers: StageHandlers = {
    onPointerDown(e) {
      if (!hasPhoto || e.button !== 0) return;
      // Capture keeps the drag going when the pointer leaves the stage.
      e.currentTarget.setPointerCapture(e.pointerId);
      const latest = currentView.current;
      dragStart.current = { id: e.pointerId, x: e.clientX, y: e.clientY, vx: latest.x, vy: latest.y };
    },
    onPointerMove(e) {
      const d = dragStart.current;
      if (!d || e.pointerId !== d.id) return;
      put(
        actions.keepInView({
          ...currentView.current,
          x: d.vx + e.clientX - d.x,
          y: d.vy + e.clientY - d.y,
          fit: false,
        }),
      );
    },
    onPointerUp: endDrag,
    onPointerCancel: endDrag,
    onDoubleClick(e) {
      if (!hasPhoto) return;
      if (currentView.current.fit) {
        const [px, py] = stagePoint(e.currentTarget, e.clientX, e.clientY);
        actions.actualSize(px, py);
      } else {
        actions.fitView();
      }
    },
  };

  return { actions, stageHandlers };
}
