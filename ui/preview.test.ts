import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Area } from "./develop.ts";
import { defaultPreviewScale, detailCovers, neededScale, PreviewScheduler, refineArea, ScaledCopy, type Detail, type DevelopOffThread, type PreviewInputs } from "./preview.ts";
import type { Recipe } from "./types.ts";

interface FakeCanvas {
  width: number;
  height: number;
  draws: unknown[][];
  getContext(): { drawImage(...a: unknown[]): void } | null;
}

function canvas(width = 0, height = 0, withContext = true): FakeCanvas {
  const c: FakeCanvas = {
    width,
    height,
    draws: [],
    getContext: () => (withContext ? { drawImage: (...a: unknown[]) => c.draws.push(a) } : null),
  };
  return c;
}
const asCanvas = (c: FakeCanvas) => c as unknown as HTMLCanvasElement;

function setup(opts: { working?: FakeCanvas | null; view?: FakeCanvas | null; viewScale?: number; dpr?: number; offThread?: DevelopOffThread } = {}) {
  const state = {
    working: opts.working === undefined ? canvas(6500, 4875) : opts.working,
    view: opts.view === undefined ? canvas() : opts.view,
    recipe: { exposure: 1 } as unknown as Recipe,
    hold: false,
    viewScale: opts.viewScale ?? 0.1,
    dpr: opts.dpr ?? 1,
  };
  const inputs: PreviewInputs = {
    workingCanvas: () => (state.working ? asCanvas(state.working) : null),
    viewCanvas: () => (state.view ? asCanvas(state.view) : null),
    recipe: () => state.recipe,
    holdOriginal: () => state.hold,
    viewScale: () => state.viewScale,
    devicePixelRatio: () => state.dpr,
  };
  const renders: { source: FakeCanvas; target: FakeCanvas; recipe: Recipe; original: boolean }[] = [];
  const copies: FakeCanvas[] = [];
  const scheduler = new PreviewScheduler(
    inputs,
    (source, target, recipe, original = false) => {
      renders.push({ source: source as unknown as FakeCanvas, target: target as unknown as FakeCanvas, recipe, original });
    },
    new ScaledCopy(() => {
      const c = canvas();
      copies.push(c);
      return asCanvas(c);
    }),
    opts.offThread,
  );
  return { state, scheduler, renders, copies };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("renderPreview", () => {
  it.each([
    [6500, 4875, 1400 / 6500, 1400, 1050],
    [4875, 6500, 1400 / 6500, 1050, 1400],
    [1500, 1000, 1400 / 1500, 1400, 933],
    [2801, 1, 1400 / 2801, 1400, 1],
  ])("a %i × %i px working image is previewed at its default scale, %f, from a %i × %i px copy", (w, h, s, cw, ch) => {
    const { scheduler, renders, state } = setup({ working: canvas(w, h) });
    scheduler.renderPreview();
    expect(scheduler.previewScale).toBe(s);
    expect(renders).toHaveLength(1);
    expect([renders[0].source.width, renders[0].source.height]).toEqual([cw, ch]);
    expect(renders[0].source.draws).toEqual([[state.working, 0, 0, cw, ch]]);
    expect(renders[0].target).toBe(state.view);
  });

  it("renders a small working image at full size straight from the working canvas", () => {
    const { scheduler, renders, state, copies } = setup({ working: canvas(1200, 800) });
    scheduler.renderPreview();
    expect(scheduler.previewScale).toBe(1);
    expect(renders[0].source).toBe(state.working);
    // Read at most once through a canvas of its own size, never scaled.
    expect(copies.flatMap((c) => c.draws)).toEqual(copies.map(() => [state.working, 0, 0]));
  });

  it("hands the hold flag and the latest recipe to the renderer", () => {
    const { scheduler, renders, state } = setup();
    state.hold = true;
    scheduler.renderPreview();
    state.hold = false;
    state.recipe = { exposure: 2 } as unknown as Recipe;
    scheduler.renderPreview();
    expect(renders.map((r) => [r.original, r.recipe])).toEqual([
      [true, { exposure: 1 }],
      [false, { exposure: 2 }],
    ]);
  });

  it("scales the working image once per canvas and scale, not once per render", () => {
    const { scheduler, renders, state, copies } = setup();
    scheduler.renderPreview();
    scheduler.renderPreview();
    scheduler.renderPreview(0.3);
    scheduler.renderPreview(0.3);
    expect(copies).toHaveLength(2);
    state.working = canvas(6500, 4875);
    scheduler.renderPreview(0.3);
    expect(copies).toHaveLength(3);
    expect(renders[4].source.draws[0][0]).toBe(state.working);
  });

  it("develops the pixels a worker made for the default scale, scaling nothing on the page, and refuses pixels of another size", () => {
    const { scheduler, renders, state, copies } = setup();
    const made = { width: 1400, height: 1050, data: new Uint8ClampedArray(4) } as unknown as ImageData;
    expect(scheduler.adoptCopy(asCanvas(state.working!), { ...made, height: 1049 } as ImageData)).toBe(false);
    expect(scheduler.adoptCopy(asCanvas(state.working!), made)).toBe(true);
    scheduler.renderPreview();
    expect(renders.map((r) => r.source)).toEqual([made]);
    expect(copies).toHaveLength(0);
  });

  it("reads a copy's pixels once and keeps the default and one sharper copy side by side", () => {
    const made: { width: number; height: number; reads: number }[] = [];
    const copies = new ScaledCopy(() => {
      const c = {
        width: 0,
        height: 0,
        reads: 0,
        getContext: () => ({
          drawImage() {},
          getImageData: (_x: number, _y: number, width: number, height: number) => (c.reads++, { width, height, data: new Uint8ClampedArray(4) }),
        }),
      };
      made.push(c);
      return c as unknown as HTMLCanvasElement;
    });
    const working = asCanvas(canvas(6500, 4875));
    const d = 1400 / 6500;
    const first = copies.pixels(working, d);
    expect(copies.pixels(working, d)).toBe(first);
    copies.get(working, 0.5);
    copies.get(working, 0.25);
    expect(copies.pixels(working, d)).toBe(first);
    expect(made.map((c) => [c.width, c.reads])).toEqual([
      [1400, 1],
      [3250, 0],
      [1625, 0],
    ]);
    // A third scale puts out the one used least lately.
    copies.get(working, 0.5);
    expect(made).toHaveLength(4);
    expect(copies.pixels(working, d)).toBe(first);
  });

  it("gives back the copies of a photo no longer shown at once, and keeps those of the one shown", () => {
    const copies = new ScaledCopy(() => asCanvas(canvas()));
    const first = asCanvas(canvas(6500, 4875));
    const a = copies.get(first, 0.2) as unknown as FakeCanvas;
    const b = copies.get(first, 0.5) as unknown as FakeCanvas;
    expect([a.width, b.width]).toEqual([1300, 3250]);
    const c = copies.get(asCanvas(canvas(4000, 3000)), 0.2) as unknown as FakeCanvas;
    expect([a.width, a.height, b.width, b.height]).toEqual([0, 0, 0, 0]);
    expect([c.width, c.height]).toEqual([800, 600]);
  });

  it.each([
    ["no view canvas", { view: null }],
    ["no working image", { working: null }],
  ])("does nothing with %s, leaving the preview scale alone", (_, opts) => {
    const { scheduler, renders } = setup(opts);
    scheduler.renderPreview();
    expect(renders).toHaveLength(0);
    expect(scheduler.previewScale).toBe(0);
  });

  it("leaves the copy blank when its canvas gives no context", () => {
    const copies = new ScaledCopy(() => asCanvas(canvas(0, 0, false)));
    const copy = copies.get(asCanvas(canvas(3000, 2000)), 0.5) as unknown as FakeCanvas;
    expect([copy.width, copy.height, copy.draws]).toEqual([1500, 1000, []]);
  });
});

describe("the debounced render", () => {
  it("renders a burst of changes once, 25 ms after the last", () => {
    const { scheduler, renders } = setup();
    scheduler.schedule();
    vi.advanceTimersByTime(20);
    scheduler.schedule();
    vi.advanceTimersByTime(20);
    scheduler.schedule();
    vi.advanceTimersByTime(24);
    expect(renders).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(renders).toHaveLength(1);
  });

  it("goes back to the default scale after a sharper preview", () => {
    const { scheduler, renders, state } = setup({ viewScale: 0.15, dpr: 2 });
    scheduler.renderPreview(0.3);
    state.viewScale = 0.05;
    scheduler.schedule();
    vi.advanceTimersByTime(25 + 220);
    expect(renders.map((r) => r.source.width)).toEqual([1950, 1400]);
  });

  it.each([
    ["nothing", () => {}, 1],
    ["the recipe", (st: ReturnType<typeof setup>["state"]) => (st.recipe = { exposure: 1 } as unknown as Recipe), 2],
    ["holding the original", (st: ReturnType<typeof setup>["state"]) => (st.hold = true), 2],
    ["the working image", (st: ReturnType<typeof setup>["state"]) => (st.working = canvas(6500, 4875)), 2],
    ["the view canvas", (st: ReturnType<typeof setup>["state"]) => (st.view = canvas()), 2],
  ])("after a render at once, develops again when %s changed", (_, change, count) => {
    const { scheduler, renders, state } = setup();
    scheduler.renderPreview();
    change(state);
    scheduler.schedule();
    vi.advanceTimersByTime(25);
    expect(renders).toHaveLength(count);
  });

  it("leaves no timer running before the first photo is decoded", () => {
    const { scheduler, renders } = setup({ working: null });
    scheduler.schedule();
    scheduler.refinePreview();
    vi.advanceTimersByTime(25);
    expect(vi.getTimerCount()).toBe(0);
    expect(renders).toHaveLength(0);
  });

  it("is cancelled by cancelPreview", () => {
    const { scheduler, renders } = setup();
    scheduler.schedule();
    scheduler.cancelPreview();
    vi.advanceTimersByTime(1000);
    expect(renders).toHaveLength(0);
  });
});

describe("refinePreview", () => {
  it("renders the needed scale 220 ms after the zoom rests, restarting on every change", () => {
    const { scheduler, renders, state } = setup({ viewScale: 0.15, dpr: 2 });
    scheduler.renderPreview();
    scheduler.refinePreview();
    vi.advanceTimersByTime(200);
    state.viewScale = 0.16;
    scheduler.refinePreview();
    vi.advanceTimersByTime(219);
    expect(renders).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(renders).toHaveLength(2);
    expect(scheduler.previewScale).toBeCloseTo(0.32, 12);
  });

  it.each([
    ["a 1200 px image at 400 %", 1200, 800, 4, 1],
    ["a 1500 px image at 100 %", 1500, 1000, 1, 1],
    ["the 6500 px image zoomed out", 6500, 4875, 0.2, 1],
    ["the 6500 px image within 10 % of its preview", 6500, 4875, 1.1 * (1400 / 6500), 1],
  ])("renders nothing more for %s", (_, w, h, viewScale, dpr) => {
    const { scheduler, renders } = setup({ working: canvas(w, h), viewScale, dpr });
    scheduler.renderPreview();
    scheduler.refinePreview();
    vi.advanceTimersByTime(1000);
    expect(renders).toHaveLength(1);
  });

  it("caps the needed scale at the working image's own", () => {
    const { scheduler, renders } = setup({ viewScale: 1, dpr: 2 });
    scheduler.renderPreview();
    scheduler.refinePreview();
    vi.advanceTimersByTime(220);
    expect(scheduler.previewScale).toBe(1);
    expect(renders[1].source.width).toBe(6500);
  });

  it("drops a pending sharper render once the zoom no longer needs it", () => {
    const { scheduler, renders, state } = setup({ viewScale: 0.5 });
    scheduler.renderPreview();
    scheduler.refinePreview();
    vi.advanceTimersByTime(100);
    state.viewScale = 0.1;
    scheduler.refinePreview();
    vi.advanceTimersByTime(1000);
    expect(renders).toHaveLength(1);
  });

  it.each([
    [0.3, 2, 0.6],
    [0.3, 0, 0.3],
    [0.3, Number.NaN, 0.3],
    [0.8, 1.5, 1],
  ])("view scale %f on a display of ratio %f needs %f", (s, dpr, need) => {
    expect(neededScale(s, dpr)).toBeCloseTo(need, 12);
  });

  it("takes the default scale from the long side", () => {
    expect(defaultPreviewScale(1400, 1400)).toBe(1);
    expect(defaultPreviewScale(700, 2800)).toBe(0.5);
  });
});

describe("a sharper render in a worker", () => {
  /** Worker jobs whose results the test settles; each records what it was given and whether it was cancelled. */
  function workers() {
    const jobs: { source: FakeCanvas; recipe: Recipe; original: boolean; cancelled: boolean; settle(p: ImageBitmap | null): void }[] = [];
    const offThread: DevelopOffThread = (source, recipe, original) => {
      let settle: (p: ImageBitmap | null) => void = () => {};
      const result = new Promise<ImageBitmap | null>((r) => (settle = r));
      const job = { source: source as unknown as FakeCanvas, recipe, original, cancelled: false, settle };
      jobs.push(job);
      return {
        result,
        cancel() {
          job.cancelled = true;
          settle(null);
        },
      };
    };
    return { jobs, offThread };
  }
  const picture = (width: number, height: number) => {
    const p = { width, height, closed: false, close: () => (p.closed = true) };
    return p as unknown as ImageBitmap & { closed: boolean };
  };

  it("develops the needed scale there and draws only the finished picture, leaving the page free meanwhile", async () => {
    const { jobs, offThread } = workers();
    const { scheduler, renders, state } = setup({ viewScale: 1, offThread });
    scheduler.renderPreview();
    scheduler.refinePreview();
    vi.advanceTimersByTime(220);
    expect(renders).toHaveLength(1);
    expect(jobs).toHaveLength(1);
    expect([jobs[0].source.width, jobs[0].original]).toEqual([6500, false]);
    expect(scheduler.previewScale).toBeCloseTo(1400 / 6500, 12);
    const done = picture(6500, 4875);
    jobs[0].settle(done);
    await vi.waitFor(() => expect(scheduler.previewScale).toBe(1));
    expect([state.view!.width, state.view!.height]).toEqual([6500, 4875]);
    expect(state.view!.draws).toEqual([[done, 0, 0]]);
    expect(done.closed).toBe(true);
  });

  it("drops a picture that a slider step has overtaken, and ends its worker", async () => {
    const { jobs, offThread } = workers();
    const { scheduler, renders, state } = setup({ viewScale: 1, offThread });
    scheduler.renderPreview();
    scheduler.refinePreview();
    vi.advanceTimersByTime(220);
    state.recipe = { exposure: 2 } as unknown as Recipe;
    scheduler.schedule();
    vi.advanceTimersByTime(25);
    expect(renders).toHaveLength(2);
    expect(jobs[0].cancelled).toBe(true);
    const late = picture(6500, 4875);
    jobs[0].settle(late);
    await Promise.resolve();
    expect(state.view!.draws).toEqual([]);
    expect(scheduler.previewScale).toBeCloseTo(1400 / 6500, 12);
    // The step asks for a sharper picture of its own recipe.
    vi.advanceTimersByTime(220);
    expect(jobs.map((j) => j.recipe.exposure)).toEqual([1, 2]);
  });

  it("renders on the page when the worker cannot", async () => {
    const { jobs, offThread } = workers();
    const { scheduler, renders } = setup({ viewScale: 1, offThread });
    scheduler.renderPreview();
    scheduler.refinePreview();
    vi.advanceTimersByTime(220);
    jobs[0].settle(null);
    await vi.waitFor(() => expect(renders).toHaveLength(2));
    expect(renders[1].source.width).toBe(6500);
    expect(scheduler.previewScale).toBe(1);
  });
});

describe("a sharper render of the part in view", () => {
  function zoomedIn(visible: Area | null = { x: 3000, y: 2000, width: 1000, height: 640 }) {
    const workers: unknown[] = [];
    const t = setup({ viewScale: 1, offThread: (...a) => (workers.push(a), null) });
    const detailCanvas = canvas();
    const shown: (Detail | null)[] = [];
    const areas: { source: FakeCanvas; target: FakeCanvas; recipe: Recipe; area: Area }[] = [];
    const state = { ...t.state, visible };
    const inputs = {
      workingCanvas: () => (state.working ? asCanvas(state.working) : null),
      viewCanvas: () => (state.view ? asCanvas(state.view) : null),
      recipe: () => state.recipe,
      holdOriginal: () => state.hold,
      viewScale: () => state.viewScale,
      devicePixelRatio: () => state.dpr,
      visibleArea: () => state.visible,
      detailCanvas: () => asCanvas(detailCanvas),
      showDetail: (d: Detail | null) => shown.push(d),
    };
    const renders: FakeCanvas[] = [];
    const scheduler = new PreviewScheduler(
      inputs,
      (source) => void renders.push(source as unknown as FakeCanvas),
      new ScaledCopy(() => asCanvas(canvas())),
      (...a) => (workers.push(a), null),
      (source, target, recipe, _original, area, wanted) => {
        areas.push({ source: source as unknown as FakeCanvas, target: target as unknown as FakeCanvas, recipe, area });
        return Promise.resolve(wanted());
      },
    );
    return { scheduler, state, renders, areas, shown, workers, detailCanvas };
  }

  it("renders only the visible part and a margin, on the page, 220 ms after the zoom rests", async () => {
    const { scheduler, renders, areas, shown, workers, detailCanvas } = zoomedIn();
    scheduler.renderPreview();
    scheduler.refinePreview();
    await vi.advanceTimersByTimeAsync(219);
    expect(areas).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(areas).toHaveLength(1);
    expect(areas[0].source.width).toBe(6500);
    expect(areas[0].target).toBe(detailCanvas);
    expect(areas[0].area).toEqual({ x: 2875, y: 1920, width: 1250, height: 800 });
    expect(shown.at(-1)).toEqual({ scale: 1, x: 2875, y: 1920, width: 1250, height: 800 });
    // The preview under it stays the default one, and no worker renders the whole photo.
    expect(renders).toHaveLength(1);
    expect(scheduler.previewScale).toBeCloseTo(1400 / 6500, 12);
    expect(workers).toHaveLength(0);
  });

  it("hides the part at a step and renders it again for the new recipe", async () => {
    const { scheduler, state, areas, shown } = zoomedIn();
    scheduler.renderPreview();
    scheduler.refinePreview();
    await vi.advanceTimersByTimeAsync(220);
    state.recipe = { exposure: 2 } as unknown as Recipe;
    scheduler.schedule();
    await vi.advanceTimersByTimeAsync(25);
    expect(shown.at(-1)).toBeNull();
    await vi.advanceTimersByTimeAsync(220);
    expect(areas.map((a) => a.recipe.exposure)).toEqual([1, 2]);
    expect(shown.at(-1)).toMatchObject({ scale: 1 });
  });

  it("never shows a part that a step overtook while it was read", async () => {
    const t = zoomedIn();
    const pending: (() => void)[] = [];
    const wantedThen: boolean[] = [];
    const scheduler = new PreviewScheduler(
      {
        workingCanvas: () => asCanvas(t.state.working!),
        viewCanvas: () => asCanvas(t.state.view!),
        recipe: () => t.state.recipe,
        holdOriginal: () => false,
        viewScale: () => 1,
        devicePixelRatio: () => 1,
        visibleArea: () => t.state.visible,
        detailCanvas: () => asCanvas(t.detailCanvas),
        showDetail: (d) => t.shown.push(d),
      },
      () => {},
      new ScaledCopy(() => asCanvas(canvas())),
      undefined,
      (_s, _t, _r, _o, _a, wanted) => new Promise((resolve) => pending.push(() => (wantedThen.push(wanted()), resolve(wanted())))),
    );
    scheduler.renderPreview();
    scheduler.refinePreview();
    await vi.advanceTimersByTimeAsync(220);
    t.state.recipe = { exposure: 2 } as unknown as Recipe;
    scheduler.schedule();
    await vi.advanceTimersByTimeAsync(25);
    pending[0]();
    await vi.advanceTimersByTimeAsync(0);
    expect(wantedThen).toEqual([false]);
    expect(t.shown.filter((d) => d !== null)).toEqual([]);
    await vi.advanceTimersByTimeAsync(220);
    pending[1]();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.shown.at(-1)).toMatchObject({ scale: 1 });
  });

  it("renders nothing for a pan within the margin, and the newly shown part after a pan beyond it", async () => {
    const { scheduler, state, areas } = zoomedIn();
    scheduler.renderPreview();
    scheduler.refinePreview();
    await vi.advanceTimersByTimeAsync(220);
    state.visible = { x: 3100, y: 2050, width: 1000, height: 640 };
    scheduler.followPan();
    await vi.advanceTimersByTimeAsync(1000);
    expect(areas).toHaveLength(1);
    state.visible = { x: 4000, y: 2050, width: 1000, height: 640 };
    scheduler.followPan();
    await vi.advanceTimersByTimeAsync(200);
    state.visible = { x: 4100, y: 2050, width: 1000, height: 640 };
    scheduler.followPan();
    await vi.advanceTimersByTimeAsync(219);
    expect(areas).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(areas.map((a) => a.area.x)).toEqual([2875, 3975]);
  });

  it("leaves a pan alone while the preview itself is sharp enough", async () => {
    const { scheduler, state, areas, renders } = zoomedIn();
    state.viewScale = 0.2;
    scheduler.renderPreview();
    scheduler.refinePreview();
    scheduler.followPan();
    await vi.advanceTimersByTimeAsync(1000);
    expect([areas.length, renders.length]).toEqual([0, 1]);
  });

  it("hides the part once a zoom out makes the preview sharp enough", async () => {
    const { scheduler, state, shown, areas } = zoomedIn();
    scheduler.renderPreview();
    scheduler.refinePreview();
    await vi.advanceTimersByTimeAsync(220);
    state.viewScale = 0.2;
    state.visible = { x: 0, y: 0, width: 6500, height: 4875 };
    scheduler.refinePreview();
    await vi.advanceTimersByTimeAsync(1000);
    expect(shown.at(-1)).toBeNull();
    expect(areas).toHaveLength(1);
  });

  it("renders the whole photo as before when all of it is in view", async () => {
    const { scheduler, areas, workers } = zoomedIn({ x: 0, y: 0, width: 6500, height: 4875 });
    scheduler.renderPreview();
    scheduler.refinePreview();
    await vi.advanceTimersByTimeAsync(220);
    expect(areas).toHaveLength(0);
    expect(workers).toHaveLength(1);
  });

  it.each([
    ["the middle at 100 %", 1, { x: 3000, y: 2000, width: 1000, height: 640 }, { x: 2875, y: 1920, width: 1250, height: 800 }],
    ["a corner at 100 %", 1, { x: 0, y: 0, width: 1000, height: 640 }, { x: 0, y: 0, width: 1125, height: 720 }],
    ["the far corner, fractions rounded outward", 1, { x: 5499.5, y: 4234.2, width: 1000.5, height: 640.8 }, { x: 5373, y: 4153, width: 1127, height: 722 }],
    ["the middle at half size", 0.5, { x: 3000, y: 2000, width: 2000, height: 1280 }, { x: 1375, y: 920, width: 1250, height: 800 }],
  ])("takes %s", (_, s, visible, area) => {
    expect(refineArea(6500, 4875, s, visible)).toEqual(area);
  });

  it("takes the whole photo when the margin reaches all of it, or nothing is known of the view", async () => {
    expect(refineArea(6500, 4875, 0.3, { x: 0, y: 0, width: 6500, height: 4875 })).toBeNull();
    expect(refineArea(1200, 800, 1, { x: 10, y: 10, width: 1150, height: 760 })).toBeNull();
    expect(refineArea(6500, 4875, 1, null)).toBeNull();
  });

  it("counts a part as covering the view only at a scale within 10 % of the need", async () => {
    const detail = { scale: 1, x: 2875, y: 1920, width: 1250, height: 800 };
    const visible = { x: 3000, y: 2000, width: 1000, height: 640 };
    expect(detailCovers(detail, 1, visible)).toBe(true);
    expect(detailCovers(detail, 0.95, visible)).toBe(true);
    expect(detailCovers(detail, 0.5, visible)).toBe(false);
    expect(detailCovers({ ...detail, scale: 0.5 }, 1, visible)).toBe(false);
    expect(detailCovers(detail, 1, { ...visible, x: 3200 })).toBe(false);
    expect(detailCovers(null, 1, visible)).toBe(false);
  });
});
