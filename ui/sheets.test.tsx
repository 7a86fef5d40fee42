// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { siteUrl } from "./constants.ts";
import { AboutSheet, HelpSheet, HelpText, Sheet, Toast, restartedNotice, useShellState } from "./sheets.tsx";
import { installFakeShell, type FakeShell } from "./testing/fakeShell.ts";
import type { ShellState } from "./types.ts";

// The main window's use of the sheets, reduced to what this module owns; the
// latest ShellState is handed out so a test can act as the top bar does.
let latest: ShellState;
function Harness() {
  const state = useShellState();
  latest = state;
  return (
    <>
      <AboutSheet shellState={state} icon={<img alt="" data-testid="icon" />} tagline="Finishing desk." />
      <HelpSheet shellState={state}>
        <HelpText />
      </HelpSheet>
      <Toast shellState={state} />
    </>
  );
}

let shell: FakeShell | null = null;
afterEach(() => {
  cleanup();
  shell?.uninstall();
  shell = null;
  vi.useRealTimers();
});

const dialogs = () => screen.queryAllByRole("dialog");

describe("shell state inside the shell", () => {
  async function mountInShell() {
    shell = installFakeShell();
    const main = shell.window("main")!;
    main.render(<Harness />);
    // The version answer lands outside any delivery; flush it with React.
    await act(async () => {
      await shell!.settle();
    });
    return main;
  }

  it("opens with the restart notice only in a page the shell loaded again after its process ended", async () => {
    const fresh = await mountInShell();
    expect(fresh.container.querySelector("[role=status]")).toBeNull();
    fresh.unmount();
    shell = installFakeShell({ restarted: true });
    const main = shell.window("main")!;
    main.render(<Harness />);
    await act(async () => {
      await shell!.settle();
    });
    expect(main.container.querySelector("[role=status]")!.textContent).toBe(restartedNotice);
  });

  it("opens the sheets from the menu and ignores other menu ids", async () => {
    const main = await mountInShell();
    const s = shell!;
    s.emit("main", "qrvn-menu", "detach-looks");
    await s.settle();
    expect(main.container.querySelectorAll("[role=dialog]")).toHaveLength(0);

    s.emit("main", "qrvn-menu", "about");
    await s.settle();
    s.emit("main", "qrvn-menu", "about");
    await s.settle();
    expect(main.container.querySelectorAll(".qrvn-sheet")).toHaveLength(1);

    s.emit("main", "qrvn-menu", "help");
    await s.settle();
    const sheets = [...main.container.querySelectorAll(".qrvn-sheet")];
    // Help is rendered after About, so it lies above it.
    expect(sheets.map((d) => d.className)).toEqual(["qrvn-sheet", "qrvn-sheet qrvn-sheet-wide"]);
  });

  it("registers the menu listener before the notice listener and removes both on unmount", async () => {
    const main = await mountInShell();
    expect(shell!.calls("plugin:event|listen").map((r) => r.args.event)).toEqual(["qrvn-menu", "qrvn-notice"]);
    expect(main.listeners().map((l) => l.event).sort()).toEqual(["qrvn-menu", "qrvn-notice"]);
    main.unmount();
    await shell!.settle();
    expect(main.listeners()).toEqual([]);
    expect(shell!.calls("plugin:event|unlisten")).toHaveLength(2);
  });

  it("undoes a registration that resolves only after the page was taken down", async () => {
    shell = installFakeShell();
    const held = shell.gate("plugin:event|listen");
    const main = shell.window("main")!;
    main.render(<Harness />);
    main.unmount();
    held.release();
    await shell.settle();
    expect(main.listeners()).toEqual([]);
  });

  it("shows the shell's version once it answers, and preview until then", async () => {
    shell = installFakeShell();
    const held = shell.gate("plugin:app|version");
    const main = shell.window("main")!;
    main.render(<Harness />);
    await shell.settle();
    shell.emit("main", "qrvn-menu", "about");
    await shell.settle();
    expect(main.container.querySelector(".qrvn-about-ver")!.textContent).toBe("Version preview");
    // The answer arrives outside any shell delivery, so React is flushed here.
    await act(async () => {
      held.release();
      await shell!.settle();
    });
    expect(main.container.querySelector(".qrvn-about-ver")!.textContent).toBe("Version 1.0.0");
    expect(main.container.querySelector("h2")!.textContent).toBe("QRVN Tonalith");
  });

  it("keeps preview when the version cannot be read", async () => {
    shell = installFakeShell();
    shell.reject("plugin:app|version", "not allowed");
    const main = shell.window("main")!;
    main.render(<Harness />);
    await shell.settle();
    shell.emit("main", "qrvn-menu", "about");
    await shell.settle();
    expect(main.container.querySelector(".qrvn-about-ver")!.textContent).toBe("Version preview");
  });

  it("shows a notice in the toast and hides it for the empty text", async () => {
    const main = await mountInShell();
    shell!.emit("main", "qrvn-notice", "Spread across 2 displays.");
    await shell!.settle();
    const toast = main.container.querySelector("[role=status]")!;
    expect(toast.className).toBe("qrvn-toast");
    expect(toast.textContent).toBe("Spread across 2 displays.");
    shell!.emit("main", "qrvn-notice", "");
    await shell!.settle();
    expect(main.container.querySelector("[role=status]")).toBeNull();
  });

  it("opens the site link through the shell instead of navigating", async () => {
    const main = await mountInShell();
    shell!.emit("main", "qrvn-menu", "about");
    await shell!.settle();
    const link = main.container.querySelector(".qrvn-about-credit a") as HTMLAnchorElement;
    expect(link.textContent).toBe(new URL(siteUrl).host);
    expect(link.getAttribute("href")).toBe(siteUrl);
    let notPrevented = true;
    main.act(() => {
      notPrevented = fireEvent.click(link);
    });
    await shell!.settle();
    expect(notPrevented).toBe(false);
    expect(shell!.calls("open_url").map((r) => r.args)).toEqual([{ url: siteUrl }]);
  });
});

describe("shell state in a plain browser", () => {
  it("opens nothing by itself, and shows preview and the credit line when opened", () => {
    render(<Harness />);
    expect(dialogs()).toHaveLength(0);
    expect(screen.queryByRole("status")).toBeNull();
    act(() => latest.setAbout(true));
    const about = screen.getByRole("dialog");
    expect(about.getAttribute("aria-modal")).toBe("true");
    expect(about.querySelector(".qrvn-about-ver")!.textContent).toBe("Version preview");
    expect(about.querySelector(".qrvn-about-credit")!.textContent).toBe(`Tonalith by Quorvane${new URL(siteUrl).host}`);
    expect(about.querySelector(".qrvn-about-tag")!.textContent).toBe("Finishing desk.");
    expect(about.querySelector(".qrvn-about-icon [data-testid=icon]")).not.toBeNull();
    expect(about.querySelector(".qrvn-fine")!.textContent).not.toBe("");
  });

  it("leaves out the icon holder when no icon is given", () => {
    const state: ShellState = { ...stateStub(), about: true };
    render(<AboutSheet shellState={state} tagline="t" />);
    expect(document.querySelector(".qrvn-about-icon")).toBeNull();
  });
});

function stateStub(): ShellState {
  return {
    about: false,
    setAbout: () => {},
    help: false,
    setHelp: () => {},
    toast: "",
    setToast: () => {},
    appInfo: { productName: "QRVN Tonalith", version: "preview" },
  };
}

describe("closing the sheets", () => {
  function openBoth() {
    render(<Harness />);
    act(() => {
      latest.setAbout(true);
      latest.setHelp(true);
    });
    expect(dialogs()).toHaveLength(2);
  }

  it("closes both sheets with one Escape, and ignores other keys", () => {
    openBoth();
    fireEvent.keyDown(window, { key: "Enter" });
    expect(dialogs()).toHaveLength(2);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(dialogs()).toHaveLength(0);
  });

  it("closes only the sheet on top when its backdrop is pressed", () => {
    openBoth();
    const scrims = document.querySelectorAll(".qrvn-scrim");
    fireEvent.mouseDown(scrims[1]);
    expect(dialogs().map((d) => d.className)).toEqual(["qrvn-sheet"]);
    fireEvent.mouseDown(document.querySelector(".qrvn-scrim")!);
    expect(dialogs()).toHaveLength(0);
  });

  it.each([
    ["the dialog", (d: HTMLElement) => d],
    ["a paragraph in it", (d: HTMLElement) => d.querySelector("p")!],
    ["its button", (d: HTMLElement) => d.querySelector("button")!],
  ])("never closes on a press that starts on %s", (_where, target) => {
    render(<Harness />);
    act(() => latest.setAbout(true));
    const dialog = screen.getByRole("dialog");
    fireEvent.mouseDown(target(dialog));
    fireEvent.mouseUp(document.querySelector(".qrvn-scrim")!);
    expect(dialogs()).toHaveLength(1);
  });

  it.each([
    ["About", "OK", (s: ShellState) => s.setAbout(true)],
    ["Help", "Done", (s: ShellState) => s.setHelp(true)],
  ])("closes the %s sheet with its %s button", (_sheet, text, open) => {
    render(<Harness />);
    act(() => open(latest));
    fireEvent.click(screen.getByRole("button", { name: text }));
    expect(dialogs()).toHaveLength(0);
  });

  it("calls the newest onClose on Escape and stops listening when the sheet goes", () => {
    const first = vi.fn();
    const second = vi.fn();
    const view = render(<Sheet onClose={first}>x</Sheet>);
    view.rerender(<Sheet onClose={second}>x</Sheet>);
    fireEvent.keyDown(window, { key: "Escape" });
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([0, 1]);
    view.unmount();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(second).toHaveBeenCalledTimes(1);
  });

  it("keeps one key listener through renders with a new onClose", () => {
    const add = vi.spyOn(window, "addEventListener");
    const remove = vi.spyOn(window, "removeEventListener");
    const view = render(<Sheet onClose={() => {}}>x</Sheet>);
    for (let i = 0; i < 3; i++) view.rerender(<Sheet onClose={() => {}}>x</Sheet>);
    const keydown = (calls: unknown[][]) => calls.filter(([type]) => type === "keydown").length;
    expect([keydown(add.mock.calls), keydown(remove.mock.calls)]).toEqual([1, 0]);
    view.unmount();
    expect(keydown(remove.mock.calls)).toBe(1);
    vi.restoreAllMocks();
  });
});

describe("keyboard in a sheet", () => {
  // A control of the page behind the sheets, focused when they open.
  let behind: HTMLButtonElement;
  beforeEach(() => {
    behind = document.createElement("button");
    behind.textContent = "Import photos";
    document.body.append(behind);
    behind.focus();
  });
  afterEach(() => behind.remove());

  const tab = (shiftKey = false) => fireEvent.keyDown(document.activeElement ?? window, { key: "Tab", shiftKey });
  const focused = () => (document.activeElement as HTMLElement).textContent;

  it("moves focus to the sheet's button, keeps Tab and Shift+Tab inside, and gives it back on close", () => {
    render(<Harness />);
    act(() => latest.setAbout(true));
    expect(focused()).toBe("OK");
    // Everything but the sheet is out of the keyboard's reach.
    expect(behind.closest("[inert]")).not.toBeNull();
    expect(screen.getByRole("dialog").closest("[inert]")).toBeNull();
    const seen = [focused()];
    for (let i = 0; i < 3; i++) {
      tab();
      seen.push(focused());
    }
    const host = new URL(siteUrl).host;
    expect(seen).toEqual(["OK", host, "OK", host]);
    tab(true);
    tab(true);
    expect(focused()).toBe(host);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(dialogs()).toHaveLength(0);
    expect(document.activeElement).toBe(behind);
    expect(document.querySelector("[inert]")).toBeNull();
  });

  it("gives the keyboard to the sheet on top and back down the stack as they close", () => {
    render(<Harness />);
    act(() => latest.setAbout(true));
    act(() => latest.setHelp(true));
    expect(focused()).toBe("Done");
    const [about, help] = dialogs();
    expect(about.closest("[inert]")).not.toBeNull();
    expect(help.closest("[inert]")).toBeNull();
    // Only the sheet on top answers Tab, and only with its own controls.
    tab();
    expect(help.contains(document.activeElement)).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(focused()).toBe("OK");
    expect(dialogs()[0].closest("[inert]")).toBeNull();
    expect(behind.closest("[inert]")).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    expect(document.activeElement).toBe(behind);
  });

  it("gives the keyboard back to the page when one Escape closes both sheets", () => {
    render(<Harness />);
    act(() => latest.setAbout(true));
    act(() => latest.setHelp(true));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(dialogs()).toHaveLength(0);
    expect(document.activeElement).toBe(behind);
    expect(document.querySelector("[inert]")).toBeNull();
  });

  it("leaves alone what the page itself made inert", () => {
    const elsewhere = document.createElement("div");
    elsewhere.setAttribute("inert", "");
    document.body.append(elsewhere);
    render(<Harness />);
    act(() => latest.setAbout(true));
    act(() => latest.setAbout(false));
    expect(elsewhere.hasAttribute("inert")).toBe(true);
    expect(behind.hasAttribute("inert")).toBe(false);
    elsewhere.remove();
  });
});

describe("help text", () => {
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it("reads word for word", () => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue("MacIntel");
    render(<Harness />);
    act(() => latest.setHelp(true));
    const help = document.querySelector(".qrvn-help")!;
    expect(help.querySelector("h2")!.textContent).toBe("QRVN Tonalith Help");
    expect(help.querySelector("p")!.textContent).toBe(
      "QRVN Tonalith finishes photographs with 120 creative styles, 100 film recipes and 18 precision develop controls. Everything is processed on your Mac; your originals are never changed.",
    );
    expect([...help.querySelectorAll("h3")].map((h) => h.textContent)).toEqual(["Working with photos", "Multiple displays"]);
    const lists = [...help.querySelectorAll("ul")].map((ul) => [...ul.querySelectorAll("li")].map((li) => li.textContent));
    expect(lists).toEqual([
      [
        "Import photos (JPEG, PNG, WebP or TIFF) with Import photos, Add Photos, or drag them onto the stage.",
        "Pick a look from the Look Library (120 Styles / 100 Film), filter by category or search by name.",
        "Fine-tune with the develop sliders; Reset returns every slider to neutral.",
        "Hold for original shows the unedited photo.",
        "Photos open fitted to the view, so the whole picture shows. Fit (\u23180) fits it again; 1:1 (\u23181) shows actual pixels (100%). Double-click the photo to switch between Fit and 100% at that spot.",
        "Zoom with the slider or \u2212 / + buttons (\u2318\u2212 / \u2318=), pinch on the trackpad, or hold \u2318 and scroll \u2014 it zooms toward the pointer. Drag the photo (or scroll / two-finger swipe) to move around when it is larger than the view.",
        "Export renders the full-resolution image as JPEG (80/93/100% quality) or PNG.",
      ],
      [
        "Window \u2192 Detach Look Library / Detach Develop Controls opens a panel in its own window \u2014 drag it to a second or third display. Close it (or press Dock) to put it back.",
        "Window \u2192 Span All Displays stretches the editor across every connected display; choose it again to restore.",
      ],
    ]);
    expect([...help.querySelectorAll("li b")].map((b) => b.textContent)).toEqual(["Fit", "1:1"]);
    const made = [...help.querySelectorAll(":scope > p")].at(-1)!;
    expect(made.textContent).toBe(`Made by Quorvane \u2014 ${new URL(siteUrl).host}`);
    expect(help.querySelector(".qrvn-sheet-actions button")!.className).toBe("qrvn-pill qrvn-pill-aqua");
  });

  it("names Control and this computer everywhere but on a Mac", () => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue("Linux x86_64");
    render(<Harness />);
    act(() => latest.setHelp(true));
    const help = document.querySelector(".qrvn-help")!;
    expect(help.querySelector("p")!.textContent).toContain("Everything is processed on this computer; your originals");
    const items = [...help.querySelectorAll("li")].map((li) => li.textContent);
    expect(items[4]).toBe(
      "Photos open fitted to the view, so the whole picture shows. Fit (Ctrl+0) fits it again; 1:1 (Ctrl+1) shows actual pixels (100%). Double-click the photo to switch between Fit and 100% at that spot.",
    );
    expect(items[5]).toBe(
      "Zoom with the slider or \u2212 / + buttons (Ctrl+\u2212 / Ctrl+=), pinch on the trackpad, or hold Ctrl and scroll \u2014 it zooms toward the pointer. Drag the photo (or scroll / two-finger swipe) to move around when it is larger than the view.",
    );
    expect(help.textContent).not.toContain("\u2318");
  });
});

describe("toast timing", () => {
  function mountToast() {
    vi.useFakeTimers();
    render(<Harness />);
    const shown = () => screen.queryByRole("status")?.textContent ?? null;
    const set = (text: string) => act(() => latest.setToast(text));
    const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));
    return { shown, set, wait };
  }

  it("replaces a text at once and clears the new one 4500 ms after its own arrival", () => {
    const { shown, set, wait } = mountToast();
    set("First");
    wait(1000);
    set("Second");
    expect(shown()).toBe("Second");
    wait(4499);
    expect(shown()).toBe("Second");
    wait(1);
    expect(shown()).toBeNull();
  });

  it("does not restart the timer for the text already shown", () => {
    const { shown, set, wait } = mountToast();
    set("Same");
    wait(2000);
    set("Same");
    wait(2499);
    expect(shown()).toBe("Same");
    wait(1);
    expect(shown()).toBeNull();
  });

  it("hides at once for the empty text and cancels the pending timer", () => {
    const { shown, set, wait } = mountToast();
    set("Gone soon");
    wait(1000);
    set("");
    expect(shown()).toBeNull();
    wait(1000);
    set("Later");
    // The first text's timer would have fired here.
    wait(2600);
    expect(shown()).toBe("Later");
    wait(1900);
    expect(shown()).toBeNull();
  });
});
