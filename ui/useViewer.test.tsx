// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { useRef, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ImageSize, View } from "./types.ts";
import { useViewer, type ViewActions } from "./useViewer.ts";
import { canvasStyle, initialView } from "./viewer.ts";

// A stand-in for the page's element resize observation: the test decides
// when a notification arrives.
class FakeResizeObserver {
  static all: FakeResizeObserver[] = [];
  observed: Element[] = [];
  disconnected = false;
  constructor(private readonly callback: ResizeObserverCallback) {
    FakeResizeObserver.all.push(this);
  }
  observe(el: Element) {
    this.observed.push(el);
  }
  unobserve() {}
  disconnect() {
    this.disconnected = true;
  }
  notify() {
    act(() => this.callback([], this as unknown as ResizeObserver));
  }
  static live() {
    return FakeResizeObserver.all.filter((o) => !o.disconnected);
  }
}

interface HostApi {
  view: View;
  actions: ViewActions;
  setView: (v: View) => void;
  setHasPhoto: (v: boolean) => void;
  setImageSize: (v: ImageSize | null) => void;
  renders: number;
}

// Owns the view the way the main window does: state, the shared references,
// `currentView` refreshed on every render, the stage and its canvas.
function Host(props: { api: HostApi; photo?: boolean; size?: ImageSize | null; working?: boolean }) {
  const [view, setView] = useState<View>(initialView);
  const [hasPhoto, setHasPhoto] = useState(props.photo ?? true);
  const [imageSize, setImageSize] = useState<ImageSize | null>(props.size === undefined ? big : props.size);
  const stage = useRef<HTMLDivElement | null>(null);
  const workingCanvas = useRef<HTMLCanvasElement | null>(
    props.working === false ? null : document.createElement("canvas"),
  );
  const currentView = useRef<View>(view);
  currentView.current = view;
  const { actions, stageHandlers } = useViewer({
    stage,
    currentView,
    workingCanvas,
    view,
    setView,
    imageSize,
    hasPhoto,
  });
  Object.assign(props.api, { view, actions, setView, setHasPhoto, setImageSize });
  props.api.renders++;
  return (
    <div>
      <input type="text" aria-label="search" />
      <input type="range" aria-label="slider" />
      <div ref={stage} className="photo-stage" data-testid="stage" {...stageHandlers}>
        {hasPhoto && <canvas className="viewcanvas" style={canvasStyle(view, imageSize)} />}
      </div>
    </div>
  );
}

const big: ImageSize = { w: 6000, h: 4000 };
const stageRect = { left: 100, top: 50 };
let stageW = 1000;
let stageH = 700;

function setup(opts: { photo?: boolean; size?: ImageSize | null; working?: boolean } = {}) {
  const api = { renders: 0 } as HostApi;
  const r = render(<Host api={api} {...opts} />);
  const stage = r.getByTestId("stage");
  Object.defineProperty(stage, "clientWidth", { configurable: true, get: () => stageW });
  Object.defineProperty(stage, "clientHeight", { configurable: true, get: () => stageH });
  stage.getBoundingClientRect = () =>
    ({ left: stageRect.left, top: stageRect.top, width: stageW, height: stageH }) as DOMRect;
  return { ...r, api, stage };
}

function fitFirst(api: HostApi) {
  act(() => api.actions.fitView());
  expect(api.view.fit).toBe(true);
}

function wheel(el: Element, init: WheelEventInit) {
  const e = new WheelEvent("wheel", { bubbles: true, cancelable: true, ...init });
  act(() => {
    el.dispatchEvent(e);
  });
  return e;
}

function gesture(el: Element, type: string, scale: number, clientX = 600, clientY = 400) {
  const e = new Event(type, { bubbles: true, cancelable: true });
  Object.assign(e, { scale, clientX, clientY });
  act(() => {
    el.dispatchEvent(e);
  });
  return e;
}

function key(target: Element | Window, init: KeyboardEventInit) {
  const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  act(() => {
    target.dispatchEvent(e);
  });
  return e;
}

// A view of the 6,000 x 4,000 image at 50 % well away from every edge, so
// that keepInView leaves anchored zooms alone.
const midView: View = { s: 0.5, x: -1000, y: -650, fit: false };

// The image point under a stage point, to check that zooms keep it in place.
const imagePoint = (v: View, px: number, py: number) => [(px - v.x) / v.s, (py - v.y) / v.s];

beforeEach(() => {
  stageW = 1000;
  stageH = 700;
  FakeResizeObserver.all = [];
  vi.stubGlobal("ResizeObserver", FakeResizeObserver);
  HTMLElement.prototype.setPointerCapture = vi.fn();
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("following the stage's size", () => {
  it("observes the stage from the first render and fits on the first notification", () => {
    const { api, stage } = setup();
    const [observer] = FakeResizeObserver.live();
    expect(observer.observed).toEqual([stage]);
    observer.notify();
    expect(api.view.s).toBeCloseTo(968 / 6000, 12);
    expect(api.view.x).toBeCloseTo(16, 9);
    expect(api.view.fit).toBe(true);
  });

  it("fits anew when the stage grows in fit mode", () => {
    const { api } = setup();
    const [observer] = FakeResizeObserver.live();
    observer.notify();
    stageW = 2000;
    stageH = 1400;
    observer.notify();
    expect(api.view.s).toBeCloseTo(1968 / 6000, 12);
    expect(api.view.fit).toBe(true);
  });

  it("outside fit mode keeps the scale and only corrects the offset", () => {
    const { api } = setup();
    fitFirst(api);
    act(() => api.actions.zoomTo(0.5, 1000, 700));
    const before = api.view;
    expect(before.x).toBe(-2000);
    stageW = 1400;
    FakeResizeObserver.live()[0].notify();
    expect(api.view).toEqual({ ...before, x: -1600 });
  });

  it.each([
    ["the image size changes", (api: HostApi) => api.setImageSize({ w: 300, h: 200 })],
    ["the photo appears or goes", (api: HostApi) => api.setHasPhoto(false)],
  ])("starts a new observation when %s", (_, change) => {
    const { api } = setup();
    const first = FakeResizeObserver.live()[0];
    act(() => change(api));
    expect(first.disconnected).toBe(true);
    expect(FakeResizeObserver.live()).toHaveLength(1);
    expect(FakeResizeObserver.live()[0]).not.toBe(first);
  });

  it("keeps the same observation across renders that change only the view", () => {
    const { api } = setup();
    const first = FakeResizeObserver.live()[0];
    act(() => api.actions.zoomStep(1));
    act(() => api.actions.zoomStep(1));
    expect(FakeResizeObserver.all).toEqual([first]);
  });

  it("ends the observation with the main window", () => {
    const { unmount } = setup();
    unmount();
    expect(FakeResizeObserver.live()).toHaveLength(0);
  });

  it("does without resize observation when the page has none", () => {
    vi.stubGlobal("ResizeObserver", undefined);
    const { api } = setup();
    act(() => api.actions.zoomStep(1));
    expect(api.view.s).toBe(1.25);
  });
});

describe("the wheel", () => {
  it.each([
    ["Cmd and a pixel delta of +100 zooms out", { metaKey: true, deltaY: 100 }, 0.7788],
    ["Ctrl and a line delta of -3 zooms in", { ctrlKey: true, deltaY: -3, deltaMode: 1 }, 1.1618],
    ["a horizontal delta does not zoom", { metaKey: true, deltaX: 500 }, 1],
  ])("%s, about the pointer", (_, init, factor) => {
    const { api, stage } = setup();
    act(() => api.setView(midView));
    const before = api.view;
    // The pointer at stage point (300, 200).
    const e = wheel(stage, { ...init, clientX: 400, clientY: 250 });
    expect(e.defaultPrevented).toBe(true);
    expect(api.view.s / before.s).toBeCloseTo(factor, 4);
    const [bx, by] = imagePoint(before, 300, 200);
    const [ax, ay] = imagePoint(api.view, 300, 200);
    expect(ax).toBeCloseTo(bx, 9);
    expect(ay).toBeCloseTo(by, 9);
    expect(api.view.fit).toBe(false);
  });

  it("pans without Cmd or Ctrl, leaving fit mode, whatever the delta mode", () => {
    const { api, stage } = setup();
    act(() => api.setView({ s: 0.5, x: 0, y: 0, fit: true }));
    wheel(stage, { deltaX: 30, deltaY: 3, deltaMode: 1 });
    expect(api.view).toEqual({ s: 0.5, x: -30, y: -3, fit: false });
  });

  it("builds on the previous event when several arrive before a render", () => {
    const { api, stage } = setup();
    act(() => api.setView({ s: 0.5, x: 0, y: 0, fit: false }));
    act(() => {
      stage.dispatchEvent(new WheelEvent("wheel", { deltaY: 40, cancelable: true }));
      stage.dispatchEvent(new WheelEvent("wheel", { deltaY: 60, cancelable: true }));
    });
    expect(api.view.y).toBe(-100);
  });

  it("stays clear of the event without a working image", () => {
    const { api, stage } = setup({ working: false, size: null });
    const e = wheel(stage, { metaKey: true, deltaY: -100 });
    expect(e.defaultPrevented).toBe(false);
    expect(api.view).toEqual(initialView);
  });

  it("is registered as not passive and re-attached only when the photo appears or goes", () => {
    const add = vi.spyOn(HTMLElement.prototype, "addEventListener");
    const remove = vi.spyOn(HTMLElement.prototype, "removeEventListener");
    const { api, stage } = setup({ photo: false });
    // React listens for wheel events on its root too; count only the stage's.
    const onStage = (spy: typeof add) =>
      spy.mock.calls.filter(([type], i) => type === "wheel" && spy.mock.contexts[i] === stage);
    expect(onStage(add)).toHaveLength(1);
    expect(onStage(add)[0][2]).toEqual({ passive: false });
    act(() => api.actions.zoomStep(1));
    act(() => api.setImageSize({ w: 10, h: 10 }));
    expect(onStage(add)).toHaveLength(1);
    act(() => api.setHasPhoto(true));
    expect(onStage(add)).toHaveLength(2);
    expect(onStage(remove)).toHaveLength(1);
    add.mockRestore();
    remove.mockRestore();
  });
});

describe("the pinch", () => {
  it("scales relative to the start of the gesture however many changes arrive", () => {
    const { api, stage } = setup();
    act(() => api.actions.zoomTo(0.4));
    expect(gesture(stage, "gesturestart", 1).defaultPrevented).toBe(true);
    for (const scale of [1.1, 1.5, 1.8, 1.95]) gesture(stage, "gesturechange", scale);
    const last = gesture(stage, "gesturechange", 2);
    expect(last.defaultPrevented).toBe(true);
    expect(api.view.s).toBeCloseTo(0.8, 12);
  });

  it("anchors at the gesture's position on the stage", () => {
    const { api, stage } = setup();
    act(() => api.actions.zoomTo(0.4));
    const before = api.view;
    gesture(stage, "gesturestart", 1);
    gesture(stage, "gesturechange", 1.5, 350, 300);
    const [bx, by] = imagePoint(before, 250, 250);
    const [ax, ay] = imagePoint(api.view, 250, 250);
    expect(ax).toBeCloseTo(bx, 9);
    expect(ay).toBeCloseTo(by, 9);
  });

  it("starts from scale 1 until the first gesture start", () => {
    const { api, stage } = setup();
    act(() => api.actions.zoomTo(0.4));
    gesture(stage, "gesturechange", 2);
    expect(api.view.s).toBe(2);
  });
});

// The role of Command falls to Control everywhere but on a Mac.
describe.each([
  ["macOS", "MacIntel", "metaKey", "ctrlKey"],
  ["Linux", "Linux x86_64", "ctrlKey", "metaKey"],
] as const)("the zoom keys on %s", (_platform, platform, mod, other) => {
  beforeEach(() => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue(platform);
  });
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it.each([
    ["=", { key: "=" }, 0.625],
    ["Shift+= (+)", { key: "+", shiftKey: true }, 0.625],
    ["-", { key: "-" }, 0.4],
    ["1", { key: "1" }, 1],
  ])("the key with %s zooms about the centre", (_, init, scale) => {
    const { api } = setup();
    act(() => api.setView(midView));
    const before = api.view;
    const e = key(document.body, { ...init, [mod]: true });
    expect(e.defaultPrevented).toBe(true);
    expect(api.view.s).toBeCloseTo(scale, 12);
    expect(api.view.fit).toBe(false);
    const [bx, by] = imagePoint(before, 500, 350);
    const [ax, ay] = imagePoint(api.view, 500, 350);
    expect(ax).toBeCloseTo(bx, 9);
    expect(ay).toBeCloseTo(by, 9);
  });

  it("the key with 0 fits, also while a range input has the focus", () => {
    const { api, getByLabelText } = setup();
    act(() => api.actions.zoomTo(2));
    expect(key(getByLabelText("slider"), { key: "0", [mod]: true }).defaultPrevented).toBe(true);
    expect(api.view.fit).toBe(true);
    expect(api.view.s).toBeCloseTo(968 / 6000, 12);
  });

  it.each([
    ["with Alt", { key: "0", [mod]: true, altKey: true }, "window"],
    ["with the other of Command and Control", { key: "0", [mod]: true, [other]: true }, "window"],
    ["the other key alone", { key: "0", [other]: true }, "window"],
    ["in a text field", { key: "0", [mod]: true }, "search"],
    ["with 9", { key: "9", [mod]: true }, "window"],
  ])("the chord %s does nothing and passes the key on", (_, init, where) => {
    const { api, getByLabelText } = setup();
    act(() => api.actions.zoomTo(2));
    const before = api.view;
    const e = key(where === "window" ? window : getByLabelText(where), init);
    expect(e.defaultPrevented).toBe(false);
    expect(api.view).toBe(before);
  });
});

describe("the zoom keys", () => {
  it("does nothing before a working image exists", () => {
    const { api } = setup({ working: false, size: null });
    // The page's navigator names no Mac here, so Control is the key.
    const e = key(window, { key: "=", ctrlKey: true });
    expect(e.defaultPrevented).toBe(false);
    expect(api.view).toEqual(initialView);
  });

  it("leaves the photo alone while a sheet lies over the editor", () => {
    const { api } = setup();
    act(() => api.actions.zoomTo(2));
    const before = api.view;
    const sheet = document.createElement("div");
    sheet.setAttribute("aria-modal", "true");
    document.body.append(sheet);
    const e = key(window, { key: "0", ctrlKey: true });
    sheet.remove();
    expect(e.defaultPrevented).toBe(false);
    expect(api.view).toBe(before);
    key(window, { key: "0", ctrlKey: true });
    expect(api.view.fit).toBe(true);
  });

  it("is attached once for the whole life of the main window", () => {
    const add = vi.spyOn(window, "addEventListener");
    const remove = vi.spyOn(window, "removeEventListener");
    const { api, unmount } = setup();
    act(() => api.setHasPhoto(false));
    act(() => api.setImageSize(null));
    expect(add.mock.calls.filter(([type]) => String(type) === "keydown")).toHaveLength(1);
    unmount();
    expect(remove.mock.calls.filter(([type]) => String(type) === "keydown")).toHaveLength(1);
    add.mockRestore();
    remove.mockRestore();
  });
});

describe("dragging", () => {
  it("pans with the primary button, capturing the pointer, until release", () => {
    const { api, stage } = setup();
    act(() => api.actions.zoomTo(0.5, 0, 0));
    fireEvent.pointerDown(stage, { button: 0, pointerId: 7, clientX: 500, clientY: 400 });
    expect(stage.setPointerCapture).toHaveBeenCalledWith(7);
    fireEvent.pointerMove(stage, { pointerId: 7, clientX: 380, clientY: 350 });
    expect(api.view).toEqual({ s: 0.5, x: -120, y: -50, fit: false });
    // Moves are measured from the press, not from the last move; a drag off
    // the stage is clamped by keepInView.
    fireEvent.pointerMove(stage, { pointerId: 7, clientX: -9000, clientY: 380 });
    expect(api.view).toEqual({ s: 0.5, x: -2000, y: -20, fit: false });
    fireEvent.pointerUp(stage, { pointerId: 7 });
    fireEvent.pointerMove(stage, { pointerId: 7, clientX: 500, clientY: 400 });
    expect(api.view.x).toBe(-2000);
  });

  it.each([
    ["a secondary-button press", { button: 2, pointerId: 1 }, 1],
    ["the move of a second pointer", { button: 0, pointerId: 1 }, 2],
  ])("%s does not pan", (_, press, movingPointer) => {
    const { api, stage } = setup();
    act(() => api.actions.zoomTo(0.5, 0, 0));
    const before = api.view;
    fireEvent.pointerDown(stage, { ...press, clientX: 500, clientY: 400 });
    fireEvent.pointerMove(stage, { pointerId: movingPointer, clientX: 300, clientY: 300 });
    expect(api.view).toBe(before);
  });

  it("a cancel of any pointer ends the drag", () => {
    const { api, stage } = setup();
    act(() => api.actions.zoomTo(0.5, 0, 0));
    fireEvent.pointerDown(stage, { button: 0, pointerId: 1, clientX: 500, clientY: 400 });
    fireEvent.pointerCancel(stage, { pointerId: 2 });
    fireEvent.pointerMove(stage, { pointerId: 1, clientX: 300, clientY: 300 });
    expect(api.view).toMatchObject({ x: 0, y: 0 });
  });

  it("needs a selected photo", () => {
    const { api, stage } = setup({ photo: false });
    act(() => api.actions.zoomTo(0.5, 0, 0));
    fireEvent.pointerDown(stage, { button: 0, pointerId: 1, clientX: 500, clientY: 400 });
    fireEvent.pointerMove(stage, { pointerId: 1, clientX: 300, clientY: 300 });
    expect(stage.setPointerCapture).not.toHaveBeenCalled();
    expect(api.view).toMatchObject({ x: 0, y: 0 });
  });
});

describe("double-click", () => {
  it("shows 100 % with the clicked point under the pointer, and fits again on the next", () => {
    const { api, stage } = setup();
    fitFirst(api);
    const fitted = api.view;
    // Stage point (400, 300).
    fireEvent.doubleClick(stage, { clientX: 500, clientY: 350 });
    expect(api.view.s).toBe(1);
    expect(api.view.fit).toBe(false);
    const [bx, by] = imagePoint(fitted, 400, 300);
    const [ax, ay] = imagePoint(api.view, 400, 300);
    expect(ax).toBeCloseTo(bx, 9);
    expect(ay).toBeCloseTo(by, 9);
    fireEvent.doubleClick(stage, { clientX: 500, clientY: 350 });
    expect(api.view).toEqual(fitted);
  });

  it("does nothing without a selected photo", () => {
    const { api, stage } = setup({ photo: false });
    fitFirst(api);
    const fitted = api.view;
    fireEvent.doubleClick(stage, { clientX: 500, clientY: 350 });
    expect(api.view).toBe(fitted);
  });
});

describe("the view actions", () => {
  it("fit to a size handed in before it reaches the state", () => {
    const { api } = setup({ size: null });
    act(() => api.actions.fitView({ w: 968, h: 100 }));
    expect(api.view).toEqual({ s: 1, x: 16, y: 300, fit: true });
  });

  it("fitting does nothing before a decode, zooming still works within 0.5 to 8", () => {
    const { api } = setup({ size: null, working: false });
    act(() => api.actions.fitView());
    expect(api.view).toBe(initialView);
    for (let i = 0; i < 6; i++) act(() => api.actions.zoomStep(-1));
    expect(api.view.s).toBe(0.5);
    for (let i = 0; i < 15; i++) act(() => api.actions.zoomStep(1));
    expect(api.view.s).toBe(8);
  });
});
