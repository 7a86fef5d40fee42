// @vitest-environment jsdom
// The whole round trip with the real page: the main window and the panel
// windows each render Root, and the fake shell opens, routes and closes them
// as the native shell does.
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { fireEvent, within } from "@testing-library/dom";
import { cleanup, render } from "@testing-library/react";
import { Root } from "./Root.tsx";
import { installFakeShell, type FakeShell, type FakeWindow } from "./testing/fakeShell.ts";
import type { PanelState } from "./types.ts";

let shell: FakeShell;
let main: FakeWindow;

beforeAll(() => {
  // jsdom has no layout; the viewer only needs the observer to exist.
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});

beforeEach(async () => {
  shell = installFakeShell();
  shell.handlePanels(() => <Root />);
  main = shell.window("main")!;
  main.render(<Root />);
  await shell.settle();
});

afterEach(() => {
  shell.uninstall();
  cleanup();
});

const q = (w: FakeWindow) => within(w.container);
const layoutClass = () => main.container.querySelector(".layout")!.className;
const lastState = (): PanelState =>
  shell.calls("plugin:event|emit_to", "main").filter((r) => r.args.event === "tn-state").at(-1)!.args.payload;
const activeRecipe = (w: FakeWindow) => w.container.querySelector(".active-style strong")!.textContent;

async function detach(which: "looks" | "develop"): Promise<FakeWindow> {
  const column = main.container.querySelector(which === "looks" ? "aside.looks" : "aside.adjust") as HTMLElement;
  main.act(() => fireEvent.click(within(column).getByRole("button", { name: "Detach panel" })));
  await shell.settle();
  return shell.window(`panel-${which}`)!;
}

// Several full pages render at once here, which jsdom takes its time over.
describe("detached panels with the real page", { timeout: 30_000 }, () => {
  it("broadcasts the fresh editor's state once at start, to both labels", () => {
    const sent = shell.calls("plugin:event|emit_to", "main").filter((r) => r.args.event === "tn-state");
    expect(sent.map((r) => r.args.target.label)).toEqual(["panel-develop", "panel-looks"]);
    expect(sent[0].args.payload).toMatchObject({
      preset: "Orvasco • Classic Landscape",
      format: "image/jpeg",
      quality: 0.93,
      busy: false,
      hasImage: false,
    });
  });

  it("detaches the Look Library with its own filters, applies a look from it and docks back", async () => {
    // The main window's own filters, which the detached library must not take over.
    main.act(() => fireEvent.click(q(main).getByRole("tab", { name: "100 Film" })));
    main.act(() => fireEvent.change(q(main).getByPlaceholderText("Find a creative look…"), { target: { value: "gold" } }));

    const looks = await detach("looks");
    expect(layoutClass()).toBe("layout no-looks");
    expect(main.container.querySelector("aside.looks")).toBeNull();
    expect(document.title).toBe("Look Library");
    expect(looks.container.firstElementChild!.className).toBe("qrvn-base detached detached-looks");
    expect(q(looks).getByRole("tab", { name: "120 Styles" }).className).toBe("active");
    expect((q(looks).getByPlaceholderText("Find a creative look…") as HTMLInputElement).value).toBe("");
    expect((looks.container.querySelector("select.cat") as HTMLSelectElement).value).toBe("All");

    const second = looks.container.querySelectorAll("button.preset")[1] as HTMLButtonElement;
    const name = second.querySelector("span")!.firstChild!.textContent!;
    looks.act(() => fireEvent.click(second));
    await shell.settle();
    expect(lastState().preset).toBe(name);
    expect(q(main).getByText(`Applied ${name}`)).toBeTruthy();
    expect(second.className).toBe("preset chosen");

    looks.act(() => fireEvent.click(q(looks).getByRole("button", { name: "Dock back into the main window" })));
    await shell.settle();
    expect(shell.window("panel-looks")).toBeUndefined();
    expect(layoutClass()).toBe("layout");
    expect(q(main).getByRole("tab", { name: "100 Film" }).className).toBe("active");
    expect((q(main).getByPlaceholderText("Find a creative look…") as HTMLInputElement).value).toBe("gold");
  });

  it("moves a slider in the detached Develop Controls and shows the main window's answer", async () => {
    const develop = await detach("develop");
    expect(layoutClass()).toBe("layout no-develop");
    expect(activeRecipe(develop)).toBe("Orvasco • Classic Landscape");
    const contrast = q(develop).getByRole("slider", { name: "Contrast" }) as HTMLInputElement;
    develop.act(() => fireEvent.change(contrast, { target: { value: "-40" } }));
    await shell.settle();
    expect(lastState().v.contrast).toBe(-40);
    expect(activeRecipe(develop)).toBe("Custom • Orvasco • Classic Landscape");
    expect((q(develop).getByRole("slider", { name: "Contrast" }) as HTMLInputElement).value).toBe("-40");

    develop.act(() =>
      fireEvent.change(q(develop).getByLabelText("Export quality"), { target: { value: "1" } }),
    );
    await shell.settle();
    expect(lastState().quality).toBe(1);
    expect((q(develop).getByLabelText("Export quality") as HTMLSelectElement).value).toBe("1");
    expect(q(develop).getByRole("button", { name: /Export finished image/ })).toHaveProperty("disabled", true);
  });

  it("re-sends the state to both panels when a reloaded one greets again", async () => {
    await detach("looks");
    const develop = await detach("develop");
    expect(layoutClass()).toBe("layout no-looks no-develop");
    const before = shell.deliveries.length;
    develop.reload(<Root />);
    expect(develop.container.textContent).toBe("Connecting to QRVN Tonalith…");
    await shell.settle();
    expect(shell.deliveries.slice(before).map((d) => d.window)).toEqual(["main", "panel-develop", "panel-looks"]);
    expect(activeRecipe(develop)).toBe("Orvasco • Classic Landscape");
  });
});

describe("the real page outside the shell", () => {
  it("has no detach buttons and keeps both panels in the main window", () => {
    shell.uninstall();
    const view = render(<Root />);
    expect(view.queryAllByRole("button", { name: "Detach panel" })).toEqual([]);
    expect(view.container.querySelector("aside.looks")).not.toBeNull();
    expect(view.container.querySelector("aside.adjust")).not.toBeNull();
    shell = installFakeShell();
  });
});
