// @vitest-environment jsdom
// Panel sync between a simulated main window and simulated panel windows. The
// main window here is a small stand-in that holds the same state fields and
// LatestActions as the real one; the two panels are stand-ins that expose
// their properties, so these tests pin down the wiring of this module alone.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, within } from "@testing-library/dom";
import { useRef, useState } from "react";
import * as bridge from "./bridge.ts";
import { installFakeShell, type FakeShell, type FakeWindow } from "./testing/fakeShell.ts";
import { DetachedPanel } from "./DetachedPanel.tsx";
import { Root } from "./Root.tsx";
import { broadcastPanelState, buildPanelState, CommandSender, detachButton, handlePanelCommand, usePanelSync } from "./panelSync.ts";
import type { DetachedPanels, LatestActions, Look, PanelCommand, PanelState, Photo, Recipe } from "./types.ts";

vi.mock("./bridge.ts", async (importOriginal) => {
  const real = await importOriginal<typeof import("./bridge.ts")>();
  return { ...real, listen: vi.fn(real.listen), emitTo: vi.fn(real.emitTo), invoke: vi.fn(real.invoke) };
});

// Two looks share a name, one from each catalogue, so "first of that name" shows.
vi.mock("./recipe.ts", () => ({
  allLooks: [
    { name: "Twin", group: "Style group", values: { contrast: 10 } },
    { name: "Solo", group: "Style group", values: { fade: 5 } },
    { name: "Twin", group: "Film stock", values: { contrast: 99 } },
  ],
}));

vi.mock("./LookLibrary.tsx", async () => {
  const { createElement: h } = await import("react");
  const { useLookFilter } = await vi.importActual<typeof import("./LookLibrary.tsx")>("./LookLibrary.tsx");
  return {
    useLookFilter,
    LookLibrary: (p: {
      kind: string;
      setKind: (k: string) => void;
      category: string;
      setCategory: (c: string) => void;
      search: string;
      setSearch: (s: string) => void;
      preset: string;
      onApply: (look: Look) => void;
      tool: unknown;
    }) =>
      h(
        "aside",
        { "aria-label": "look library" },
        p.tool as never,
        h("output", { "aria-label": "filters" }, `${p.kind}|${p.category}|${p.search}`),
        h("output", { "aria-label": "preset" }, p.preset),
        h("button", { onClick: () => (p.setKind("Film"), p.setCategory("All")) }, "Film"),
        h("button", { onClick: () => p.setCategory("Kodak Gold") }, "Kodak Gold"),
        h("input", { "aria-label": "search", value: p.search, onChange: (e: { target: { value: string } }) => p.setSearch(e.target.value) }),
        ...["Twin", "Solo", "Nowhere"].map((name) =>
          h("button", { key: name, onClick: () => p.onApply({ name, group: "any", values: {} }) }, `apply ${name}`),
        ),
      ),
  };
});

vi.mock("./DevelopControls.tsx", async () => {
  const { createElement: h } = await import("react");
  return {
    DevelopControls: (p: {
      s: PanelState;
      onSlider: (k: string, v: number) => void;
      onReset: () => void;
      setFormat: (v: string) => void;
      setQuality: (v: number) => void;
      onExport: () => void;
      tool: unknown;
    }) =>
      h(
        "aside",
        { "aria-label": "develop controls" },
        p.tool as never,
        h("output", { "aria-label": "panel state" }, JSON.stringify(p.s)),
        h("button", { onClick: () => p.onSlider("contrast", -100) }, "slide"),
        h("button", { onClick: p.onReset }, "reset"),
        h("button", { onClick: () => p.setFormat("image/png") }, "png"),
        h("button", { onClick: () => p.setQuality(1) }, "quality 1"),
        h("button", { onClick: p.onExport }, "export"),
      ),
  };
});

vi.mock("./MainWindow.tsx", async () => {
  const { createElement: h } = await import("react");
  return { MainWindow: () => h("p", null, "the full editor") };
});

const keys = [
  "exposure", "contrast", "highlights", "shadows", "whites", "blacks", "warmth", "tint", "saturation",
  "vibrance", "clarity", "dehaze", "fade", "grain", "vignette", "sharpen", "cyanShadows", "goldenHighlights",
] as const;
const zero = Object.fromEntries(keys.map((k) => [k, 0])) as Recipe;
const photo = (name: string): Photo => ({ name, url: `blob:${name}` });

// The stand-in main window: the state fields and actions the panels rely on.
const main = {
  renders: 0,
  save: vi.fn(),
  set: {} as {
    recipe: (f: (r: Recipe) => Recipe) => void;
    preset: (v: string) => void;
    status: (v: string) => void;
    format: (v: string) => void;
    quality: (v: number) => void;
    busy: (v: boolean) => void;
    photos: (v: Photo[]) => void;
    selectedIndex: (v: number) => void;
  },
};

function StandInMain() {
  main.renders++;
  const [recipe, setRecipe] = useState<Recipe>({ ...zero, contrast: 25 });
  const [preset, setPreset] = useState("Orvasco • Classic Landscape");
  const [status, setStatus] = useState("Import a photograph to begin editing.");
  const [format, setFormat] = useState("image/jpeg");
  const [quality, setQuality] = useState(0.93);
  const [busy, setBusy] = useState(false);
  const [photos, setPhotos] = useState<Photo[]>([]);
  const [selectedIndex, setSelectedIndex] = useState(0);
  const [detachedPanels, setDetachedPanels] = useState<DetachedPanels>({ looks: false, develop: false });
  const panelState = buildPanelState({ recipe, preset, format, quality, busy, photos, selectedIndex });
  const latest = useRef<LatestActions>(null as unknown as LatestActions);
  latest.current = {
    apply: (look) => {
      setRecipe({ ...zero, ...look.values });
      setPreset(look.name);
      setStatus(`Applied ${look.name}`);
    },
    reset: () => {
      setRecipe({ ...zero });
      setPreset("Custom / Neutral");
    },
    slide: (key, value) => {
      setRecipe((r) => ({ ...r, [key]: value }));
      setPreset((p) => `Custom • ${p.replace(/^Custom • /, "")}`);
    },
    save: main.save,
    panelState,
  };
  usePanelSync({ latest, panelState, setFormat, setQuality, setDetachedPanels });
  main.set = {
    recipe: setRecipe,
    preset: setPreset,
    status: setStatus,
    format: setFormat,
    quality: setQuality,
    busy: setBusy,
    photos: setPhotos,
    selectedIndex: setSelectedIndex,
  };
  const layout = `layout${detachedPanels.looks ? " no-looks" : ""}${detachedPanels.develop ? " no-develop" : ""}`;
  return (
    <div className={layout} data-testid="layout">
      {!detachedPanels.looks && <section aria-label="looks column">{detachButton("looks")}</section>}
      {!detachedPanels.develop && <section aria-label="develop column">{detachButton("develop")}</section>}
      <p data-testid="status">{status}</p>
      <output aria-label="main state">{JSON.stringify(panelState)}</output>
    </div>
  );
}

let shell: FakeShell;
let mainWin: FakeWindow;

const tnStates = (from = "main") =>
  shell.calls("plugin:event|emit_to", from).filter((r) => r.args.event === "tn-state");
const tnCmds = (from: string) =>
  shell.calls("plugin:event|emit_to", from).filter((r) => r.args.event === "tn-cmd").map((r) => r.args.payload);
const mainState = (): PanelState => JSON.parse(within(mainWin.container).getByLabelText("main state").textContent!);
const panelShown = (w: FakeWindow): PanelState =>
  JSON.parse(within(w.container).getByLabelText("panel state").textContent!);
const click = (w: FakeWindow, name: string | RegExp) =>
  w.act(() => fireEvent.click(within(w.container).getByRole("button", { name })));

/** The shell's own way in: open_panel opens the window and reports it to "main". */
async function startWithPanels(): Promise<void> {
  shell.handlePanels((label) => <DetachedPanel which={label === "panel-looks" ? "looks" : "develop"} />);
  mainWin.render(<StandInMain />);
  await shell.settle();
}

async function detachBoth(): Promise<{ looks: FakeWindow; develop: FakeWindow }> {
  for (const which of ["looks", "develop"] as const) {
    const column = within(mainWin.container).getByRole("region", { name: `${which} column` });
    mainWin.act(() => fireEvent.click(within(column).getByRole("button", { name: "Detach panel" })));
    await shell.settle();
  }
  return { looks: shell.window("panel-looks")!, develop: shell.window("panel-develop")! };
}

beforeEach(() => {
  main.renders = 0;
  main.save.mockClear();
  vi.mocked(bridge.listen).mockClear();
  vi.mocked(bridge.emitTo).mockClear();
  vi.mocked(bridge.invoke).mockClear();
  shell = installFakeShell();
  mainWin = shell.window("main")!;
});

afterEach(() => {
  shell.uninstall();
  document.title = "";
});

describe("buildPanelState", () => {
  it.each([
    ["no photos", [], 0, false],
    ["a selected photo", [photo("a")], 0, true],
    ["a selection past the list", [photo("a")], 1, false],
    ["the second of two photos", [photo("a"), photo("b")], 1, true],
  ])("with %s, hasImage is %s, and the fields keep their wire order", (_n, photos, selectedIndex, hasImage) => {
    const recipe = { ...zero, fade: 3 };
    const s = buildPanelState({ recipe, preset: "P", format: "image/png", quality: 1, busy: true, photos, selectedIndex });
    expect(Object.keys(s)).toEqual(["v", "preset", "format", "quality", "busy", "hasImage"]);
    expect(s).toEqual({ v: recipe, preset: "P", format: "image/png", quality: 1, busy: true, hasImage });
    expect(s.v).toBe(recipe);
  });
});

describe("handlePanelCommand", () => {
  const actions = () => {
    const latest: LatestActions = {
      apply: vi.fn(),
      reset: vi.fn(),
      slide: vi.fn(),
      save: vi.fn(),
      panelState: buildPanelState({ recipe: zero, preset: "P", format: "image/jpeg", quality: 0.93, busy: false, photos: [], selectedIndex: 0 }),
    };
    return { latest, ref: { current: latest }, setFormat: vi.fn(), setQuality: vi.fn() };
  };

  it.each([
    [{ t: "v", key: "contrast", value: -100 }, "slide", ["contrast", -100]],
    [{ t: "reset" }, "reset", []],
    [{ t: "export" }, "save", []],
    [{ t: "format", value: "image/png" }, "setFormat", ["image/png"]],
    [{ t: "quality", value: 0.8 }, "setQuality", [0.8]],
  ] as const)("%o calls %s and nothing else", (payload, target, args) => {
    const a = actions();
    handlePanelCommand(payload, a.ref, a.setFormat, a.setQuality);
    const spies = { slide: a.latest.slide, reset: a.latest.reset, save: a.latest.save, apply: a.latest.apply, setFormat: a.setFormat, setQuality: a.setQuality };
    for (const [name, spy] of Object.entries(spies)) {
      if (name === target) expect(spy).toHaveBeenCalledExactlyOnceWith(...args);
      else expect(spy).not.toHaveBeenCalled();
    }
    expect(shell.invokes).toEqual([]);
  });

  it("applies the first look of the name in catalogue order and ignores a name in no catalogue", () => {
    const a = actions();
    handlePanelCommand({ t: "apply", name: "Twin" }, a.ref, a.setFormat, a.setQuality);
    expect(a.latest.apply).toHaveBeenCalledExactlyOnceWith({ name: "Twin", group: "Style group", values: { contrast: 10 } });
    handlePanelCommand({ t: "apply", name: "twin" }, a.ref, a.setFormat, a.setQuality);
    handlePanelCommand({ t: "apply", name: "Nowhere" }, a.ref, a.setFormat, a.setQuality);
    expect(a.latest.apply).toHaveBeenCalledOnce();
  });

  it.each([[{ t: "rotate" }], [{}], [null], ["hello"], [42]])("ignores the payload %o", async (payload) => {
    const a = actions();
    handlePanelCommand(payload, a.ref, a.setFormat, a.setQuality);
    await shell.settle();
    expect(shell.invokes).toEqual([]);
    for (const spy of [a.latest.apply, a.latest.reset, a.latest.slide, a.latest.save, a.setFormat, a.setQuality]) {
      expect(spy).not.toHaveBeenCalled();
    }
  });

  it("answers hello by sending the latest state to the develop panel, then the looks panel", async () => {
    const a = actions();
    handlePanelCommand({ t: "hello" }, a.ref, a.setFormat, a.setQuality);
    await shell.settle();
    expect(tnStates().map((r) => [r.args.target, r.args.payload])).toEqual([
      [{ kind: "AnyLabel", label: "panel-develop" }, a.latest.panelState],
      [{ kind: "AnyLabel", label: "panel-looks" }, a.latest.panelState],
    ]);
  });

  it("asks the shell to close the docking panel and drops a refusal", async () => {
    const a = actions();
    shell.reject("close_panel", "no such window");
    handlePanelCommand({ t: "dock", which: "develop" }, a.ref, a.setFormat, a.setQuality);
    await shell.settle();
    expect(shell.calls("close_panel").map((r) => r.args)).toEqual([{ which: "develop" }]);
  });
});

describe("broadcast from the main window", () => {
  it("sends once after the first render, to both labels, although no panel window exists", async () => {
    mainWin.render(<StandInMain />);
    await shell.settle();
    expect(tnStates().map((r) => r.args.target.label)).toEqual(["panel-develop", "panel-looks"]);
    expect(tnStates()[0].args.payload).toEqual(mainState());
    expect(shell.deliveries).toEqual([]);
  });

  it("drops failed emissions and goes on with the other label", async () => {
    shell.reject("plugin:event|emit_to", new Error("window gone"));
    mainWin.render(<StandInMain />);
    await shell.settle();
    expect(tnStates()).toHaveLength(2);
  });

  type Step = (s: typeof main.set) => void;
  it.each<[string, boolean, Step | null, Step]>([
    ["the recipe replaced by an equal record", true, null, (s) => s.recipe((r) => ({ ...r }))],
    ["the preset label", true, null, (s) => s.preset("Custom / Neutral")],
    ["the format", true, null, (s) => s.format("image/png")],
    ["the quality", true, null, (s) => s.quality(1)],
    ["busy", true, null, (s) => s.busy(true)],
    ["the first photo arriving", true, null, (s) => s.photos([photo("a")])],
    ["the status text alone", false, null, (s) => s.status("Exported.")],
    ["another photo selected", false, (s) => s.photos([photo("a"), photo("b")]), (s) => s.selectedIndex(1)],
    ["a photo appended while one is selected", false, (s) => s.photos([photo("a")]), (s) => s.photos([photo("a"), photo("b")])],
  ])("after a change of %s, broadcasts: %s", async (_name, broadcasts, before, change) => {
    mainWin.render(<StandInMain />);
    if (before) mainWin.act(() => before(main.set));
    await shell.settle();
    const already = tnStates().length;
    const rendersBefore = main.renders;
    mainWin.act(() => change(main.set));
    await shell.settle();
    expect(main.renders).toBeGreaterThan(rendersBefore);
    const fresh = tnStates().slice(already);
    if (broadcasts) {
      expect(fresh.map((r) => r.args.target.label)).toEqual(["panel-develop", "panel-looks"]);
      expect(fresh[0].args.payload).toEqual(mainState());
    } else {
      expect(fresh).toEqual([]);
    }
  });

  it("broadcasts once per slider value, without throttling", async () => {
    mainWin.render(<StandInMain />);
    await shell.settle();
    const already = tnStates().length;
    for (const value of [1, 2, 3]) mainWin.act(() => main.set.recipe((r) => ({ ...r, exposure: value })));
    await shell.settle();
    expect(tnStates().slice(already).map((r) => r.args.payload.v.exposure)).toEqual([1, 1, 2, 2, 3, 3]);
  });
});

describe("main window listeners", () => {
  it("registers tn-cmd, panel opened and panel closed once, and removes every one on unmount", async () => {
    mainWin.render(<StandInMain />);
    await shell.settle();
    mainWin.act(() => main.set.status("re-render"));
    await shell.settle();
    expect(shell.calls("plugin:event|listen", "main").map((r) => r.args.event)).toEqual([
      "tn-cmd",
      "qrvn-panel-opened",
      "qrvn-panel-closed",
    ]);
    mainWin.unmount();
    await shell.settle();
    expect(shell.calls("plugin:event|unlisten", "main").map((r) => r.args.event).sort()).toEqual(
      ["qrvn-panel-closed", "qrvn-panel-opened", "tn-cmd"],
    );
    expect(mainWin.listeners()).toEqual([]);
  });

  it("also removes a registration that the shell answers only after the window was taken down", async () => {
    const held = shell.gate("plugin:event|listen");
    mainWin.render(<StandInMain />);
    mainWin.unmount();
    held.release();
    await shell.settle();
    expect(mainWin.listeners()).toEqual([]);
  });

  it("marks panels detached and docked, and a repeated report changes nothing", async () => {
    mainWin.render(<StandInMain />);
    await shell.settle();
    const layout = () => within(mainWin.container).getByTestId("layout").className;

    shell.emit("main", "qrvn-panel-opened", "looks");
    await shell.settle();
    expect(layout()).toBe("layout no-looks");
    expect(within(mainWin.container).queryByRole("region", { name: "looks column" })).toBeNull();

    shell.emit("main", "qrvn-panel-opened", "looks");
    shell.emit("main", "qrvn-panel-closed", "develop");
    await shell.settle();
    expect(layout()).toBe("layout no-looks");

    shell.emit("main", "qrvn-panel-opened", "develop");
    await shell.settle();
    expect(layout()).toBe("layout no-looks no-develop");

    shell.emit("main", "qrvn-panel-closed", "looks");
    await shell.settle();
    expect(layout()).toBe("layout no-develop");
    expect(within(mainWin.container).getByRole("region", { name: "looks column" })).toBeTruthy();

    // An id the layout does not know is kept but shows nowhere.
    shell.emit("main", "qrvn-panel-opened", "histogram");
    await shell.settle();
    expect(layout()).toBe("layout no-develop");
  });
});

describe("a panel window's commands", () => {
  /** A sender whose sends settle only when the test says, one by one. */
  function held() {
    const sent: PanelCommand[] = [];
    const settle: ((ok: boolean) => void)[] = [];
    const sender = new CommandSender(
      (command) =>
        new Promise<void>((resolve, reject) => {
          sent.push(command);
          settle.push((ok) => (ok ? resolve() : reject(new Error("refused"))));
        }),
    );
    const next = async (ok = true) => {
      settle.shift()!(ok);
      await new Promise((r) => setTimeout(r, 0));
    };
    return { sender, sent, next };
  }

  it("sends a command alone at once, and a burst in order with each slider's latest value in place of the values it passed", async () => {
    const { sender, sent, next } = held();
    sender.push({ t: "v", key: "exposure", value: 1 });
    expect(sent).toEqual([{ t: "v", key: "exposure", value: 1 }]);
    for (const value of [2, 3, 4]) sender.push({ t: "v", key: "exposure", value });
    sender.push({ t: "v", key: "contrast", value: 5 });
    sender.push({ t: "v", key: "contrast", value: 6 });
    sender.push({ t: "reset" });
    sender.push({ t: "v", key: "exposure", value: 7 });
    sender.push({ t: "v", key: "exposure", value: 8 });
    // A refused send does not hold back the ones after it.
    await next(false);
    await next();
    await next();
    await next();
    await next();
    expect(sent).toEqual([
      { t: "v", key: "exposure", value: 1 },
      { t: "v", key: "exposure", value: 4 },
      { t: "v", key: "contrast", value: 6 },
      { t: "reset" },
      { t: "v", key: "exposure", value: 8 },
    ]);
    sender.push({ t: "export" });
    expect(sent.at(-1)).toEqual({ t: "export" });
  });

  it("goes on after a send that throws at once", () => {
    const sent: PanelCommand[] = [];
    const sender = new CommandSender((command) => {
      sent.push(command);
      throw new Error("no bridge");
    });
    sender.push({ t: "hello" });
    sender.push({ t: "reset" });
    expect(sent).toEqual([{ t: "hello" }, { t: "reset" }]);
  });
});

describe("detach and dock buttons", () => {
  it("detach button: a round button that asks the shell for the panel window", async () => {
    mainWin.render(<StandInMain />);
    await shell.settle();
    const column = within(mainWin.container).getByRole("region", { name: "develop column" });
    const button = within(column).getByRole("button", { name: "Detach panel" });
    expect(button.className).toBe("roundbtn");
    expect(button.title).toBe("Detach to its own window (drag it to another display)");
    expect(button.querySelector("svg.lucide-external-link")?.getAttribute("width")).toBe("15");
    mainWin.act(() => fireEvent.click(button));
    await shell.settle();
    expect(shell.calls("open_panel").map((r) => r.args)).toEqual([{ which: "develop" }]);
    // Nothing leaves the layout until the shell reports the new window.
    expect(within(mainWin.container).getByRole("region", { name: "develop column" })).toBeTruthy();
  });

  it("dock button: a round button, titled and without text, that sends dock for its panel", async () => {
    await startWithPanels();
    const { develop } = await detachBoth();
    const dock = within(develop.container).getByRole("button", { name: "Dock back into the main window" });
    expect(dock.className).toBe("roundbtn");
    expect(dock.textContent).toBe("");
    expect(dock.hasAttribute("aria-label")).toBe(false);
    expect(dock.querySelector("svg.lucide-panel-left-close")?.getAttribute("width")).toBe("16");
    develop.act(() => fireEvent.click(dock));
    await shell.settle();
    expect(tnCmds("panel-develop").at(-1)).toEqual({ t: "dock", which: "develop" });
    expect(shell.calls("close_panel", "main").map((r) => r.args)).toEqual([{ which: "develop" }]);
    expect(shell.window("panel-develop")).toBeUndefined();
    expect(within(mainWin.container).getByTestId("layout").className).toBe("layout no-looks");
  });
});

describe("detached panel windows", () => {
  it("waits with the connecting text, listens, and only then says hello", async () => {
    const panel = shell.openWindow("panel-develop");
    const held = shell.gate("plugin:event|listen");
    panel.render(<DetachedPanel which="develop" />);
    expect(panel.container.firstElementChild?.className).toBe("qrvn-base detached-wait");
    expect(panel.container.textContent).toBe("Connecting to QRVN Tonalith…");
    expect(document.title).toBe("Develop Controls");
    await shell.settle();
    expect(tnCmds("panel-develop")).toEqual([]);
    held.release();
    await shell.settle();
    expect(shell.invokes.filter((r) => r.window === "panel-develop").map((r) => r.cmd)).toEqual([
      "plugin:event|listen",
      "plugin:event|emit_to",
    ]);
    expect(tnCmds("panel-develop")).toEqual([{ t: "hello" }]);
  });

  it("stays waiting and sends no hello when its listener is refused", async () => {
    shell.reject("plugin:event|listen", "denied");
    const panel = shell.openWindow("panel-looks");
    panel.render(<DetachedPanel which="looks" />);
    await shell.settle();
    expect(document.title).toBe("Look Library");
    expect(tnCmds("panel-looks")).toEqual([]);
    expect(panel.container.textContent).toBe("Connecting to QRVN Tonalith…");
  });

  it("shows the main window's state once it answers the hello, with busy already set during an export", async () => {
    await startWithPanels();
    mainWin.act(() => main.set.busy(true));
    const { develop } = await detachBoth();
    expect(develop.container.firstElementChild?.className).toBe("qrvn-base detached detached-develop");
    expect(panelShown(develop)).toEqual(mainState());
    expect(panelShown(develop).busy).toBe(true);
  });

  it("a hello from one panel re-sends the state to both panel windows", async () => {
    await startWithPanels();
    const { looks } = await detachBoth();
    const before = shell.deliveries.length;
    looks.reload(<DetachedPanel which="looks" />);
    await shell.settle();
    expect(shell.deliveries.slice(before).map((d) => [d.window, d.event])).toEqual([
      ["main", "tn-cmd"],
      ["panel-develop", "tn-state"],
      ["panel-looks", "tn-state"],
    ]);
  });

  it("a reloaded panel page waits, listens and greets again, and shows the current state", async () => {
    await startWithPanels();
    const { develop } = await detachBoth();
    mainWin.act(() => main.set.preset("Solo"));
    await shell.settle();
    const held = shell.gate("plugin:event|listen");
    develop.reload(<DetachedPanel which="develop" />);
    expect(develop.container.textContent).toBe("Connecting to QRVN Tonalith…");
    held.release();
    await shell.settle();
    expect(panelShown(develop).preset).toBe("Solo");
    expect(develop.listeners().map((l) => l.event)).toEqual(["tn-state"]);
    expect(tnCmds("panel-develop").filter((c) => c.t === "hello")).toHaveLength(2);
  });

  it("takes down its listener with the page", async () => {
    await startWithPanels();
    const { looks } = await detachBoth();
    looks.unmount();
    await shell.settle();
    expect(looks.listeners()).toEqual([]);
    expect(shell.calls("plugin:event|unlisten", "panel-looks").map((r) => r.args.event)).toEqual(["tn-state"]);
  });

  it("routes every develop action to the main window and shows the result only after the broadcast", async () => {
    await startWithPanels();
    const { develop } = await detachBoth();

    click(develop, "slide");
    expect(panelShown(develop).v.contrast).toBe(25);
    await shell.settle();
    expect(mainState().v.contrast).toBe(-100);
    expect(mainState().preset).toBe("Custom • Orvasco • Classic Landscape");
    expect(panelShown(develop)).toEqual(mainState());

    click(develop, "slide");
    await shell.settle();
    expect(panelShown(develop).preset).toBe("Custom • Orvasco • Classic Landscape");

    for (const name of ["png", "quality 1", "export", "reset"]) click(develop, name);
    await shell.settle();
    expect(panelShown(develop)).toMatchObject({ format: "image/png", quality: 1, preset: "Custom / Neutral", v: zero });
    expect(main.save).toHaveBeenCalledOnce();
    expect(tnCmds("panel-develop").slice(1)).toEqual([
      { t: "v", key: "contrast", value: -100 },
      { t: "v", key: "contrast", value: -100 },
      { t: "format", value: "image/png" },
      { t: "quality", value: 1 },
      { t: "export" },
      { t: "reset" },
    ]);
  });

  it("applies looks chosen in the detached library and ignores an unknown name", async () => {
    await startWithPanels();
    const { looks } = await detachBoth();
    const status = () => within(mainWin.container).getByTestId("status").textContent;
    const preset = () => within(looks.container).getByLabelText("preset").textContent;

    click(looks, "apply Twin");
    await shell.settle();
    expect(mainState()).toMatchObject({ preset: "Twin", v: { ...zero, contrast: 10 } });
    expect(status()).toBe("Applied Twin");
    expect(preset()).toBe("Twin");

    const before = { state: mainState(), status: status(), broadcasts: tnStates().length };
    click(looks, "apply Nowhere");
    await shell.settle();
    expect(tnCmds("panel-looks").at(-1)).toEqual({ t: "apply", name: "Nowhere" });
    expect(mainState()).toEqual(before.state);
    expect(status()).toBe(before.status);
    expect(tnStates()).toHaveLength(before.broadcasts);
  });

  it("keeps its own library filters, starting from Styles, All and no search, and sends nothing for them", async () => {
    await startWithPanels();
    const { looks } = await detachBoth();
    const filters = () => within(looks.container).getByLabelText("filters").textContent;
    expect(filters()).toBe("Styles|All|");
    const sent = tnCmds("panel-looks").length;
    click(looks, "Kodak Gold");
    looks.act(() => fireEvent.change(within(looks.container).getByLabelText("search"), { target: { value: "gold" } }));
    expect(filters()).toBe("Styles|Kodak Gold|gold");
    click(looks, "Film");
    expect(filters()).toBe("Film|All|gold");
    await shell.settle();
    expect(tnCmds("panel-looks")).toHaveLength(sent);
  });
});

describe("Root", () => {
  it.each([
    ["main", "the full editor"],
    ["panel-x", "the full editor"],
    ["panel-looks", "Connecting to QRVN Tonalith…"],
    ["panel-develop", "Connecting to QRVN Tonalith…"],
  ])("in the window %s shows %s", (label, text) => {
    const w = shell.openWindow(label);
    w.render(<Root />);
    expect(w.container.textContent).toBe(text);
  });

  it("in a plain page shows the full editor", async () => {
    shell.uninstall();
    const { render, cleanup } = await import("@testing-library/react");
    expect(render(<Root />).container.textContent).toBe("the full editor");
    cleanup();
    shell = installFakeShell();
  });
});

describe("outside the shell", () => {
  it("registers nothing, broadcasts nothing and offers no detach button", async () => {
    shell.uninstall();
    const { render, cleanup } = await import("@testing-library/react");
    const view = render(<StandInMain />);
    view.rerender(<StandInMain />);
    expect(view.queryByRole("button", { name: "Detach panel" })).toBeNull();
    expect(detachButton("looks")).toBeNull();
    const latest: LatestActions = { apply: vi.fn(), reset: vi.fn(), slide: vi.fn(), save: vi.fn(), panelState: mainStateOf(view.container) };
    broadcastPanelState(latest);
    expect(bridge.listen).not.toHaveBeenCalled();
    expect(bridge.emitTo).not.toHaveBeenCalled();
    expect(bridge.invoke).not.toHaveBeenCalled();
    cleanup();
    shell = installFakeShell();
  });
});

function mainStateOf(container: HTMLElement): PanelState {
  return JSON.parse(within(container).getByLabelText("main state").textContent!);
}
