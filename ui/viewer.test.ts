import { describe, expect, it } from "vitest";
import { maxZoom } from "./constants.ts";
import type { ImageSize, View } from "./types.ts";
import {
  canvasStyle,
  fitScale,
  fittedView,
  keepInView,
  minZoom,
  roundHalfUp,
  sliderToZoom,
  stepScale,
  viewportSize,
  wheelZoomFactor,
  zoomReadout,
  zoomToSlider,
  zoomView,
  type Viewport,
} from "./viewer.ts";

const stage: Viewport = { vw: 1000, vh: 700 };
const big: ImageSize = { w: 6000, h: 4000 };
const tiny: ImageSize = { w: 50, h: 40 };

function view(s: number, x = 0, y = 0, fit = false): View {
  return { s, x, y, fit };
}

describe("viewportSize", () => {
  const el = (clientWidth: number, clientHeight: number) =>
    ({ clientWidth, clientHeight }) as HTMLElement;

  it.each([
    ["a sized stage", el(1000, 700), { vw: 1000, vh: 700 }],
    ["a collapsed width", el(0, 500), { vw: 800, vh: 500 }],
    ["a collapsed height", el(640, 0), { vw: 640, vh: 600 }],
    ["no stage", null, { vw: 800, vh: 600 }],
  ])("reads %s", (_, stageEl, expected) => {
    expect(viewportSize(stageEl)).toEqual(expected);
  });
});

describe("fitting a 6,000 x 4,000 photo in a 1,000 x 700 stage", () => {
  const fitted = fittedView(big, stage)!;

  it("fits by the width with the padding on both sides, centred", () => {
    expect(fitted.s).toBeCloseTo(968 / 6000, 12);
    expect(fitted.x).toBeCloseTo(16, 9);
    expect(fitted.y).toBeCloseTo((700 - (4000 * 968) / 6000) / 2, 9);
    expect(fitted.y).toBeCloseTo(27.33, 2);
    expect(fitted.fit).toBe(true);
    expect(zoomReadout(fitted.s)).toBe("16%");
  });

  it("lets the zoom go down to half the fit scale", () => {
    expect(minZoom(big, stage)).toBeCloseTo(0.0807, 4);
  });

  it.each([
    ["the fit scale", 968 / 6000, 151],
    ["1:1", 1, 548],
    ["800 %", 8, 1000],
    ["the lowest zoom", 484 / 6000, 0],
  ])("puts the slider for %s at %i", (_, s, pos) => {
    expect(zoomToSlider(s, minZoom(big, stage))).toBe(pos);
  });
});

describe("before any photo is decoded", () => {
  it("fits at 1 with a minimum zoom of 0.5, and the slider stands at 250 for 100 %", () => {
    expect(fitScale(null, stage)).toBe(1);
    expect(minZoom(null, stage)).toBe(0.5);
    expect(zoomToSlider(1, minZoom(null, stage))).toBe(250);
    expect(zoomReadout(1)).toBe("100%");
  });

  it("has no fitted view, keeps views unchanged and zooms within 0.5 to 8 alone", () => {
    const v = view(1, 12, -7);
    expect(fittedView(null, stage)).toBeNull();
    expect(keepInView(v, null, stage)).toBe(v);
    expect(zoomView(v, 0.01, null, stage)).toEqual({ s: 0.5, x: 12 * 0.5 + 250, y: 350 - 357 * 0.5, fit: false });
    expect(zoomView(v, 100, null, stage).s).toBe(8);
  });
});

describe("a photo smaller than the stage", () => {
  it("fits above the zoom limit, and the first zoom of any kind caps it at 8", () => {
    const fitted = fittedView(tiny, stage)!;
    expect(fitted.s).toBeCloseTo(668 / 40, 12);
    expect(fitted.s).toBeGreaterThan(maxZoom);
    // A step in, a step out, and the slider or a pinch standing still.
    for (const target of [stepScale(fitted.s, 1), stepScale(fitted.s, -1), fitted.s]) {
      expect(zoomView(fitted, target, tiny, stage).s).toBe(maxZoom);
    }
  });

  it("never has a minimum zoom above 1", () => {
    expect(minZoom(tiny, stage)).toBe(1);
  });

  it("still fits a huge image in a tiny stage at the lowest fit scale", () => {
    expect(fitScale({ w: 1e7, h: 1e7 }, { vw: 40, vh: 40 })).toBe(0.001);
  });
});

describe("keepInView", () => {
  // A 2,000 x 1,000 image at scale 1 in the 1,000 x 700 stage: wider and taller.
  const wide: ImageSize = { w: 2000, h: 1000 };

  it.each([
    ["a gap on the left and top", view(1, 50, 40), { x: 0, y: 0 }],
    ["a gap on the right and bottom", view(1, -1500, -600), { x: -1000, y: -300 }],
    ["an offset already inside", view(1, -300, -120), { x: -300, y: -120 }],
    ["a narrower image", view(0.25, -400, 999), { x: 250, y: 225 }],
  ])("corrects %s", (_, v, { x, y }) => {
    const kept = keepInView(v, wide, stage);
    expect(kept).toEqual({ s: v.s, x, y, fit: v.fit });
  });

  it("never touches the scale or the fit flag", () => {
    const kept = keepInView(view(1, 50, 40, true), wide, stage);
    expect(kept.s).toBe(1);
    expect(kept.fit).toBe(true);
  });
});

describe("zoomView", () => {
  const wide: ImageSize = { w: 4000, h: 3000 };
  const start = view(0.5, -300, -200);

  // The image point under an anchor, before and after the zoom.
  const imagePoint = (v: View, px: number, py: number) => [(px - v.x) / v.s, (py - v.y) / v.s];

  it.each([
    [250, 300],
    [500, 350],
    [0, 0],
    [1000, 700],
  ])("keeps the image point under the anchor (%i, %i) in place", (px, py) => {
    const zoomed = zoomView(start, 1, wide, stage, px, py);
    expect(zoomed.s).toBe(1);
    const [bx, by] = imagePoint(start, px, py);
    const [ax, ay] = imagePoint(zoomed, px, py);
    expect(ax).toBeCloseTo(bx, 9);
    expect(ay).toBeCloseTo(by, 9);
  });

  it("anchors at the stage centre when no point is given, and at the edge for 0", () => {
    expect(zoomView(start, 1, wide, stage)).toEqual(zoomView(start, 1, wide, stage, 500, 350));
    const atEdge = zoomView(start, 1, wide, stage, 0, 0);
    expect(atEdge).not.toEqual(zoomView(start, 1, wide, stage));
    expect(atEdge.x).toBe(-600);
    expect(atEdge.y).toBe(-400);
  });

  it("shifts the image where the anchored zoom would open a gap", () => {
    // Zooming out about the right edge would leave the left edge at 600.
    const zoomed = zoomView(view(1, 0, 0), 0.4, wide, stage, 1000, 0);
    expect(zoomed.x).toBe(0);
  });

  it("centres the image when zooming out below the fit scale", () => {
    const fitted = fittedView(wide, stage)!;
    const zoomed = zoomView(view(1, -1234, -987), fitted.s * 0.6, wide, stage, 10, 10);
    expect(zoomed.x).toBeCloseTo((1000 - 4000 * zoomed.s) / 2, 9);
    expect(zoomed.y).toBeCloseTo((700 - 3000 * zoomed.s) / 2, 9);
  });

  it.each([
    ["below the minimum", 0.0001, minZoom({ w: 4000, h: 3000 }, stage)],
    ["above 800 %", 50, 8],
  ])("clamps a scale %s", (_, scale, expected) => {
    expect(zoomView(start, scale, wide, stage).s).toBe(expected);
  });

  it("always leaves fit mode", () => {
    expect(zoomView(view(0.5, 0, 0, true), 0.5, wide, stage).fit).toBe(false);
  });
});

describe("zoom steps and the wheel rate", () => {
  it.each([
    [1, 1.25],
    [0.5, 1.25],
    [0, 0.8],
    [-1, 0.8],
  ])("a step in direction %s multiplies by %s", (dir, factor) => {
    expect(stepScale(2, dir)).toBe(2 * factor);
  });

  it.each([
    ["+100 pixels zooms out", 100, 0, 0.7788],
    ["-3 lines zooms in", -3, 1, 1.1618],
    ["+1 page counts like pixels", 1, 2, Math.exp(-0.0025)],
  ])("%s", (_, deltaY, mode, factor) => {
    expect(wheelZoomFactor(deltaY, mode)).toBeCloseTo(factor, 4);
  });
});

describe("zoom slider mapping", () => {
  const lo = minZoom(big, stage);

  it("maps the two ends of the range to 0 and 1000 and back", () => {
    expect(zoomToSlider(lo, lo)).toBe(0);
    expect(zoomToSlider(8, lo)).toBe(1000);
    expect(sliderToZoom(0, lo)).toBeCloseTo(lo, 12);
    expect(sliderToZoom(1000, lo)).toBeCloseTo(8, 12);
  });

  it("is logarithmic: the midpoint is the geometric mean of the ends", () => {
    expect(sliderToZoom(500, lo)).toBeCloseTo(Math.sqrt(lo * 8), 12);
  });

  it("returns every whole position after a round trip", () => {
    for (let pos = 0; pos <= 1000; pos++) expect(zoomToSlider(sliderToZoom(pos, lo), lo)).toBe(pos);
  });

  it("is not clamped: a scale below the minimum gives a negative position", () => {
    expect(zoomToSlider(lo / 2, lo)).toBeLessThan(0);
  });
});

describe("rounding and the readout", () => {
  it.each([
    [2.5, 3],
    [-2.5, -2],
    [0.49999999999999994, 0],
    [-0.4, 0],
    [7.4999, 7],
  ])("rounds %s to %s with halves going up", (v, expected) => {
    expect(Object.is(roundHalfUp(v), expected)).toBe(true);
  });

  it.each([
    [968 / 6000, "16%"],
    [1, "100%"],
    [8, "800%"],
    [0.125, "13%"],
    [0.0807, "8%"],
  ])("shows scale %s as %s", (s, text) => {
    expect(zoomReadout(s)).toBe(text);
  });
});

describe("canvasStyle", () => {
  // The default preview of a 6000 x 4000 photo is 1400 x 933: up to its scale
  // the box itself is the displayed size; above it the transform scales a box
  // of that preview's size up to the displayed one.
  it.each([
    [0.15, 16, 27.5, "900px", "600px", "translate(16px, 27.5px)", "1"],
    [1400 / 6000, 0, 0, "1400px", "933.3333333333334px", "translate(0px, 0px)", "1"],
    [0.5, 16, 27.5, "1400px", "933.3333333333334px", "translate(16px, 27.5px) scale(2.142857142857143)", "2.142857142857143"],
    [8, -100, -50, "1400px", "933.3333333333334px", "translate(-100px, -50px) scale(34.285714285714285)", "34.285714285714285"],
  ])("at scale %s the canvas shows the photo's displayed size at its offset", (s, x, y, width, height, transform, k) => {
    const style = canvasStyle(view(s, x, y), big) as Record<string, string>;
    expect(style).toEqual({ width, height, transform, "--view-scale": k });
    // What the user sees: the box times the transform's scale is the photo at the view's scale.
    expect(parseFloat(style.width) * Number(k)).toBeCloseTo(6000 * s, 6);
    expect(parseFloat(style.height) * Number(k)).toBeCloseTo(4000 * s, 6);
  });

  it("never scales a photo no larger than a preview by its transform at 100 %", () => {
    expect(canvasStyle(view(1, 0, 0), { w: 1200, h: 800 })).toMatchObject({ width: "1200px", transform: "translate(0px, 0px)" });
  });

  it("hides the canvas until an image size is known", () => {
    expect(canvasStyle(view(1), null)).toEqual({ visibility: "hidden" });
  });
});
