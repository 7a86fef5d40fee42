// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "./testing/fakeShell.ts";
import type { Recipe } from "./types.ts";

// jsdom decodes no pictures and has no canvas: the picture load and the
// working canvas are stood in for, and the renderer records what it was asked.
const loads = vi.hoisted(() => ({ failing: new Set<string>(), undecodable: new Set<string>(), started: [] as string[] }));
const renders = vi.hoisted(() => [] as { recipe: Recipe; original: boolean }[]);

vi.mock("./develop.ts", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./develop.ts")>()),
  renderDevelop: (_s: unknown, _t: unknown, recipe: Recipe, original = false) => renders.push({ recipe, original }),
}));

vi.mock("./session.ts", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./session.ts")>();
  // A decoded 8000 x 6000 px picture, reduced to its working image.
  const bitmap = () => ({ width: 6500, height: 4875, close() {} }) as unknown as ImageBitmap;
  return {
    ...actual,
    browserImportEnv: () => ({
      readBytes: async (f: Blob) => new Uint8Array(await f.arrayBuffer()),
      decodeTiff: () => Promise.reject(new Error("no TIFF here")),
      decodePicture: async (source: { picture: Blob }) => {
        if (loads.undecodable.has((source.picture as File).name)) throw new Error("undecodable");
        return { width: 6500, height: 4875, working: bitmap(), preview: null, thumb: null };
      },
      thumbUrl: async () => "blob:thumb",
      objectUrl: (f: Blob) => `blob:${(f as File).name}`,
    }),
    loadPicture: (photo: { url: string }, _env: unknown, onLoad: (b: ImageBitmap) => void, onError: () => void) => {
      loads.started.push(photo.url);
      let current = true;
      queueMicrotask(() => {
        if (loads.failing.has(photo.url)) onError();
        else if (current) onLoad(bitmap());
      });
      return () => {
        current = false;
      };
    },
    makeWorkingImage: (b: ImageBitmap) => Object.assign(document.createElement("canvas"), { width: b.width, height: b.height }),
    releaseWorking: (c: unknown[]) => void c.splice(0),
  };
});

const { MainWindow } = await import("./MainWindow.tsx");

let shell: FakeShell | null = null;

beforeEach(() => {
  loads.failing.clear();
  loads.undecodable.clear();
  loads.started.length = 0;
  renders.length = 0;
  URL.createObjectURL = (f: Blob) => `blob:${(f as File).name}`;
  // jsdom's files have no arrayBuffer(); its FileReader reads them.
  File.prototype.arrayBuffer ??= function (this: File) {
    return new Promise<ArrayBuffer>((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as ArrayBuffer);
      reader.onerror = () => reject(reader.error);
      reader.readAsArrayBuffer(this);
    });
  };
  HTMLCanvasElement.prototype.getContext = (() => ({ drawImage() {} })) as unknown as typeof HTMLCanvasElement.prototype.getContext;
});

afterEach(() => {
  cleanup();
  shell?.uninstall();
  shell = null;
  vi.useRealTimers();
});

const q = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel);
const preset = () => q(".active-style strong")!.textContent;
const status = () => q(".msg")!.textContent;
const slider = (label: string) => screen.getByRole("slider", { name: label }) as HTMLInputElement;
const exportButtons = () => [screen.getByRole("button", { name: /Export image/ }), screen.getByRole("button", { name: /Export finished image/ })] as HTMLButtonElement[];

async function choose(...names: string[]) {
  const input = q<HTMLInputElement>('input[type="file"]')!;
  const files = names.map((n) => new File([new Uint8Array([1, 2, 3])], n, { type: "image/x-test" }));
  await act(async () => {
    fireEvent.change(input, { target: { files } });
  });
  // The import reads each file and the stand-in load answers on a microtask.
  for (let i = 0; i < 5; i++) await act(async () => {});
}

// A drop on the empty stage's drop zone carrying `names` as files, with the data kinds `types`.
async function dropOnStage(names: string[], types: string[]) {
  const files = names.map((n) => new File([new Uint8Array([1, 2, 3])], n, { type: "image/x-test" }));
  await act(async () => {
    fireEvent.drop(q(".photo-stage button.drop")!, { dataTransfer: { files, types } });
  });
  for (let i = 0; i < 5; i++) await act(async () => {});
}

const fileDrop = ["text/uri-list", "text/html"];

describe("a fresh main window", () => {
  it("shows its starting texts and nothing to export", () => {
    render(<MainWindow />);
    expect(preset()).toBe("Orvasco • Classic Landscape");
    expect(status()).toBe("Import a photograph to begin editing.");
    expect(q("h1")!.textContent).toBe("Your next masterpiece starts here.");
    expect(q(".worktop .grow p")!.textContent).toBe("Bring your photography to life with precise color, light and texture.");
    expect(q(".striphead span")!.textContent).toBe("0 PHOTOS");
    expect(q(".photo-stage")!.className).toBe("photo-stage");
    expect(q(".photo-stage button.drop h2")!.textContent).toBe("OPEN YOUR PHOTOGRAPH");
    expect(q(".format")!.textContent).toBe("");
    expect(q(".layout")!.className).toBe("layout");
    expect((screen.getByRole("combobox", { name: "Export format" }) as HTMLSelectElement).value).toBe("image/jpeg");
    expect((screen.getByRole("combobox", { name: "Export quality" }) as HTMLSelectElement).value).toBe("0.93");
    for (const b of exportButtons()) expect(b.disabled).toBe(true);
    const input = q<HTMLInputElement>('input[type="file"]')!;
    expect([input.hidden, input.multiple, input.accept]).toEqual([true, true, ".jpg,.jpeg,.png,.webp,.tif,.tiff,.cr3,image/*"]);
  });

  it("has neither the span button nor detach buttons in a plain page", () => {
    render(<MainWindow />);
    expect(screen.queryByRole("button", { name: "Span all displays" })).toBeNull();
    expect(screen.queryAllByRole("button", { name: "Detach panel" })).toHaveLength(0);
  });
});

describe("recipe edits", () => {
  it("labels slides, resets and looks as the preset rules say", () => {
    render(<MainWindow />);
    fireEvent.change(slider("Exposure"), { target: { value: "10" } });
    expect(preset()).toBe("Custom • Orvasco • Classic Landscape");
    fireEvent.change(slider("Exposure"), { target: { value: "12" } });
    expect(preset()).toBe("Custom • Orvasco • Classic Landscape");

    fireEvent.click(screen.getByRole("button", { name: "Reset adjustments" }));
    expect(preset()).toBe("Custom / Neutral");
    expect(status()).toBe("Import a photograph to begin editing.");
    expect(slider("Exposure").value).toBe("0");
    fireEvent.change(slider("Contrast"), { target: { value: "5" } });
    expect(preset()).toBe("Custom • Custom / Neutral");

    const look = q<HTMLButtonElement>(".looks .presets button")!;
    const name = look.querySelector("span")!.firstChild!.textContent!;
    fireEvent.click(look);
    expect(preset()).toBe(name);
    expect(status()).toBe(`Applied ${name}`);
    expect(slider("Contrast").value).not.toBe("5");
  });

  it("keeps both of two slides made before the next render", () => {
    render(<MainWindow />);
    act(() => {
      fireEvent.change(slider("Exposure"), { target: { value: "33" } });
      fireEvent.change(slider("Tint"), { target: { value: "-7" } });
    });
    expect([slider("Exposure").value, slider("Tint").value]).toEqual(["33", "-7"]);
    expect(preset()).toBe("Custom • Orvasco • Classic Landscape");
  });
});

describe("photos", () => {
  it("imports, decodes into a capped working image and enables the export", async () => {
    render(<MainWindow />);
    await choose("IMG_0042.JPG");
    expect(status()).toBe("1 photograph(s) loaded • non-destructive edits ready");
    expect(q("h1")!.textContent).toBe("IMG_0042.JPG");
    // A name cut to the column's width is whole in the tooltips.
    expect([q("h1")!.title, q(".thumb")!.title]).toEqual(["IMG_0042.JPG", "IMG_0042.JPG"]);
    expect(q(".photo-stage")!.className).toBe("photo-stage viewer");
    expect(q("canvas.viewcanvas")).not.toBeNull();
    expect(q(".format")!.textContent).toBe("6500 × 4875 px");
    expect(q(".striphead span")!.textContent).toBe("1 PHOTOS");
    for (const b of exportButtons()) expect(b.disabled).toBe(false);
  });

  it.each([
    ["imports the files of a drop", ["dropped.png"], "1 photograph(s) loaded • non-destructive edits ready"],
    ["takes a drop without files as nothing", [], "Import a photograph to begin editing."],
  ])("%s on the stage", async (_, names, after) => {
    render(<MainWindow />);
    await dropOnStage(names, fileDrop);
    expect(status()).toBe(after);
    expect(q("h1")!.textContent).toBe(names[0] ?? "Your next masterpiece starts here.");
  });

  it("imports the same file chosen twice as two photos", async () => {
    render(<MainWindow />);
    await choose("a.jpg");
    expect(q<HTMLInputElement>('input[type="file"]')!.value).toBe("");
    await choose("a.jpg");
    expect(q(".striphead span")!.textContent).toBe("2 PHOTOS");
    expect([...document.querySelectorAll(".thumb")].map((t) => t.className)).toEqual(["thumb ", "thumb selected"]);
  });

  it("adds no photo for a picture that does not decode, and keeps the one shown", async () => {
    render(<MainWindow />);
    await choose("good.jpg");
    loads.undecodable.add("bad.jpg");
    await choose("bad.jpg");
    expect(status()).toBe("Unable to decode image bad.jpg");
    expect(q(".striphead span")!.textContent).toBe("1 PHOTOS");
    expect(q("h1")!.textContent).toBe("good.jpg");
    expect(q(".format")!.textContent).toBe("6500 × 4875 px");
    for (const b of exportButtons()) expect(b.disabled).toBe(false);
  });

  it("decodes the photo an import selects once, and the others when they are selected", async () => {
    render(<MainWindow />);
    await choose("a.jpg", "b.jpg");
    expect(q(".format")!.textContent).toBe("6500 × 4875 px");
    expect(loads.started).toEqual([]);
    fireEvent.click(document.querySelectorAll(".thumb")[1]);
    for (let i = 0; i < 3; i++) await act(async () => {});
    expect(loads.started).toEqual(["blob:b.jpg"]);
    expect(q("h1")!.textContent).toBe("b.jpg");
  });

  it("does not pass the previous photo off as one that failed to decode when selected", async () => {
    render(<MainWindow />);
    await choose("good.jpg", "bad.jpg");
    loads.failing.add("blob:bad.jpg");
    fireEvent.click(document.querySelectorAll(".thumb")[1]);
    for (let i = 0; i < 3; i++) await act(async () => {});
    expect(status()).toBe("Unable to decode image bad.jpg");
    expect(q("h1")!.textContent).toBe("bad.jpg");
    expect(q(".format")!.textContent).toBe("");
    expect(q<HTMLCanvasElement>("canvas.viewcanvas")!.style.visibility).toBe("hidden");
    for (const b of exportButtons()) expect(b.disabled).toBe(true);

    // Back on the decoded photo, everything is its own again.
    fireEvent.click(document.querySelectorAll(".thumb")[0]);
    for (let i = 0; i < 3; i++) await act(async () => {});
    expect(q(".format")!.textContent).toBe("6500 × 4875 px");
    for (const b of exportButtons()) expect(b.disabled).toBe(false);
  });

  it("keeps the recipe and the preset when another photo is selected", async () => {
    render(<MainWindow />);
    await choose("a.jpg", "b.jpg");
    fireEvent.change(slider("Exposure"), { target: { value: "21" } });
    fireEvent.click(document.querySelectorAll(".thumb")[1]);
    expect(slider("Exposure").value).toBe("21");
    expect(preset()).toBe("Custom • Orvasco • Classic Landscape");
  });
});

describe("the hold button", () => {
  it.each([
    ["mouse up", "mouseDown", "mouseUp"],
    ["the mouse leaving", "mouseDown", "mouseLeave"],
    ["touch end", "touchStart", "touchEnd"],
  ] as const)("shows the original while held and the recipe again after %s", async (_, press, release) => {
    render(<MainWindow />);
    await choose("a.jpg");
    vi.useFakeTimers();
    const hold = screen.getByRole("button", { name: "Hold for original" });
    fireEvent[press](hold);
    act(() => void vi.advanceTimersByTime(25));
    expect(renders.at(-1)!.original).toBe(true);
    fireEvent[release](hold);
    act(() => void vi.advanceTimersByTime(25));
    expect(renders.at(-1)!.original).toBe(false);
  });

  it.each([
    ["Space", " ", (b: HTMLElement) => fireEvent.keyUp(b, { key: " " })],
    ["Return", "Enter", (b: HTMLElement) => fireEvent.keyUp(b, { key: "Enter" })],
    ["Return, until the focus leaves", "Enter", (b: HTMLElement) => fireEvent.blur(b)],
  ] as const)("shows the original while %s is held on it", async (_, key, release) => {
    render(<MainWindow />);
    await choose("a.jpg");
    vi.useFakeTimers();
    const hold = screen.getByRole("button", { name: "Hold for original" });
    expect(fireEvent.keyDown(hold, { key })).toBe(false);
    // The key's repeats while held change nothing.
    fireEvent.keyDown(hold, { key, repeat: true });
    act(() => void vi.advanceTimersByTime(25));
    expect(renders.at(-1)!.original).toBe(true);
    release(hold);
    act(() => void vi.advanceTimersByTime(25));
    expect(renders.at(-1)!.original).toBe(false);
  });
});

describe("inside the shell", () => {
  beforeEach(() => {
    shell = installFakeShell();
  });

  const main = () => shell!.window("main")!;

  // The engine gives the page a file drop's addresses but no files: the
  // page asks the shell for them, and only then.
  it.each([
    ["a file drop without its files", [], fileDrop, 1, "Import a photograph to begin editing."],
    ["a drop with its files", ["dropped.png"], fileDrop, 0, "1 photograph(s) loaded • non-destructive edits ready"],
    ["a drop of text", [], ["text/plain"], 0, "Import a photograph to begin editing."],
  ])("asks the shell for the files of %s only when they are missing", async (_, names, types, asks, after) => {
    main().render(<MainWindow />);
    await shell!.settle();
    await dropOnStage(names, types);
    await shell!.settle();
    expect(shell!.calls("takeDrop")).toHaveLength(asks);
    expect(status()).toBe(after);
  });

  it("shows why the shell had no files to hand over", async () => {
    shell!.reject("takeDrop", "no files were dropped on this window just now");
    main().render(<MainWindow />);
    await shell!.settle();
    await dropOnStage([], fileDrop);
    await shell!.settle();
    expect(screen.getByText("no files were dropped on this window just now")).toBeTruthy();
  });

  it("drops and restores the panel columns as the shell reports them", async () => {
    main().render(<MainWindow />);
    await shell!.settle();
    const layout = () => q(".layout")!;
    shell!.emit("main", "qrvn-panel-opened", "looks");
    await shell!.settle();
    expect(layout().className).toBe("layout no-looks");
    expect(q(".looks")).toBeNull();
    shell!.emit("main", "qrvn-panel-opened", "develop");
    await shell!.settle();
    expect(layout().className).toBe("layout no-looks no-develop");
    expect([...layout().children].map((c) => c.className)).toEqual(["work"]);
    shell!.emit("main", "qrvn-panel-closed", "looks");
    await shell!.settle();
    expect(layout().className).toBe("layout no-develop");
    expect(q(".looks")).not.toBeNull();
  });

  it("has the span button and a detach button on each panel", async () => {
    main().render(<MainWindow />);
    await shell!.settle();
    const span = screen.getByRole("button", { name: "Span all displays" });
    expect(span.getAttribute("title")).toBe("Span all displays / restore");
    expect(within(q(".looks")!).getAllByRole("button", { name: "Detach panel" })).toHaveLength(1);
    expect(within(q(".adjust")!).getAllByRole("button", { name: "Detach panel" })).toHaveLength(1);
  });

  it.each([
    ["its result", (s: FakeShell) => s.answer("span_displays", "Spread across 2 displays"), "Spread across 2 displays"],
    ["a rejection's text", (s: FakeShell) => s.reject("span_displays", "No second display"), "No second display"],
  ])("shows %s of span_displays in the toast", async (_, prime, toast) => {
    prime(shell!);
    main().render(<MainWindow />);
    await shell!.settle();
    main().act(() => fireEvent.click(screen.getByRole("button", { name: "Span all displays" })));
    await act(async () => {
      await shell!.settle();
    });
    expect(shell!.calls("span_displays").map((c) => c.args)).toEqual([{}]);
    expect(screen.getByText(toast)).toBeTruthy();
  });

  it("broadcasts again when a reset replaces an already neutral recipe", async () => {
    main().render(<MainWindow />);
    await shell!.settle();
    const broadcasts = () => shell!.calls("plugin:event|emit_to").filter((c) => c.args.event === "tn-state").length;
    const reset = async () => {
      main().act(() => fireEvent.click(screen.getByRole("button", { name: "Reset adjustments" })));
      await shell!.settle();
    };
    await reset();
    const afterFirst = broadcasts();
    await reset();
    // Both panel labels are addressed on every broadcast.
    expect(broadcasts()).toBe(afterFirst + 2);
  });

  it("ignores an export command while no photo is decoded", async () => {
    main().render(<MainWindow />);
    await shell!.settle();
    shell!.emit("main", "tn-cmd", { t: "export" });
    await shell!.settle();
    expect(status()).toBe("Import a photograph to begin editing.");
  });
});
