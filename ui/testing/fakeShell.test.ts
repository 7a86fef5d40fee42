// @vitest-environment jsdom
// The fake shell is the ground other component tests stand on, so its routing
// rules are pinned down here against the bridge module's own operations.
import { afterEach, describe, expect, it } from "vitest";
import { createElement, useEffect } from "react";
import { currentWindowLabel, emitTo, invoke, listen } from "../bridge.ts";
import { installFakeShell, type FakeShell } from "./fakeShell.ts";

let shell: FakeShell;
afterEach(() => shell.uninstall());

describe("fake shell", () => {
  it("gives each simulated window its own label and records who sent what", async () => {
    shell = installFakeShell();
    const panel = shell.openWindow("panel-develop");
    expect(currentWindowLabel()).toBe("main");
    expect(panel.run(currentWindowLabel)).toBe("panel-develop");
    // A continuation keeps the window it was started in.
    await panel.run(async () => {
      await Promise.resolve();
      await invoke("close_panel", { which: "develop" });
    });
    await invoke("open_panel", { which: "looks" });
    expect(shell.invokes.map((r) => [r.window, r.cmd])).toEqual([
      ["panel-develop", "close_panel"],
      ["main", "open_panel"],
    ]);
  });

  it("reads each React tree's label from its own window", () => {
    shell = installFakeShell();
    const Label = () => createElement("p", null, currentWindowLabel());
    const looks = shell.openWindow("panel-looks");
    looks.render(createElement(Label));
    shell.window("main")!.render(createElement(Label));
    expect(looks.container.textContent).toBe("panel-looks");
    expect(shell.window("main")!.container.textContent).toBe("main");
  });

  it("routes emit_to and shell events by label, to every window of it, and not to closed windows", async () => {
    shell = installFakeShell();
    const a = shell.openWindow("panel-looks");
    const b = shell.openWindow("panel-looks");
    const c = shell.openWindow("panel-develop");
    const got: string[] = [];
    for (const [w, name] of [[a, "a"], [b, "b"], [c, "c"]] as const) {
      await w.run(() => listen<string>("tn-state", (e) => got.push(`${name}:${e.payload}`)));
    }
    await emitTo("panel-looks", "tn-state", "1");
    c.close();
    shell.emit("panel-develop", "tn-state", "2");
    await shell.settle();
    expect(got).toEqual(["a:1", "b:1"]);
    expect(shell.window("panel-develop")).toBeUndefined();
  });

  it("puts a listener in force only when listen resolves", async () => {
    shell = installFakeShell();
    const held = shell.gate("plugin:event|listen");
    const got: unknown[] = [];
    const registration = listen("qrvn-menu", (e) => got.push(e.payload));
    shell.emit("main", "qrvn-menu", "about");
    await shell.settle();
    held.release();
    await registration;
    shell.emit("main", "qrvn-menu", "help");
    await shell.settle();
    expect(got).toEqual(["help"]);
  });

  it("answers with values, functions of the arguments and rejections", async () => {
    shell = installFakeShell();
    shell.answer("span_displays", "Restored the window.");
    shell.answer("open_panel", (args: { which: string }) => `opened ${args.which}`);
    shell.reject("open_url", "Only web links can be opened.");
    await expect(invoke("span_displays")).resolves.toBe("Restored the window.");
    await expect(invoke("open_panel", { which: "looks" })).resolves.toBe("opened looks");
    await expect(invoke("open_url", { url: "x" })).rejects.toBe("Only web links can be opened.");
    await expect(invoke("plugin:app|version")).resolves.toBe("1.0.0");
  });

  it("forgets a reloaded page's registrations and never answers its old requests", async () => {
    shell = installFakeShell();
    const panel = shell.openWindow("panel-looks");
    const got: string[] = [];
    function Page({ name }: { name: string }) {
      useEffect(() => {
        listen<string>("tn-state", (e) => got.push(`${name}:${e.payload}`));
      }, [name]);
      return null;
    }
    const held = shell.gate("span_displays");
    panel.render(createElement(Page, { name: "old" }));
    await shell.settle();
    let oldAnswered = false;
    panel.run(() => invoke("span_displays").then(() => (oldAnswered = true)));
    panel.reload(createElement(Page, { name: "new" }));
    held.release();
    await shell.settle();
    shell.emit("panel-looks", "tn-state", "s");
    await shell.settle();
    expect(got).toEqual(["new:s"]);
    expect(oldAnswered).toBe(false);
  });

  it("opens and closes panel windows the way the shell does, once handled", async () => {
    shell = installFakeShell();
    shell.handlePanels((label) => createElement("p", null, `page of ${label}`));
    const reports: string[] = [];
    await listen<string>("qrvn-panel-opened", (e) => reports.push(`opened ${e.payload}`));
    await listen<string>("qrvn-panel-closed", (e) => reports.push(`closed ${e.payload}`));
    await invoke("open_panel", { which: "looks" });
    await invoke("open_panel", { which: "looks" });
    expect(shell.window("panel-looks")!.container.textContent).toBe("page of panel-looks");
    await invoke("close_panel", { which: "looks" });
    await invoke("close_panel", { which: "looks" });
    await shell.settle();
    expect(reports).toEqual(["opened looks", "closed looks"]);
    expect(shell.window("panel-looks")).toBeUndefined();
  });

  it("makes a throwing page handler fail the test at settle", async () => {
    shell = installFakeShell();
    await listen("qrvn-notice", () => {
      throw new Error("handler broke");
    });
    shell.emit("main", "qrvn-notice", "x");
    await expect(shell.settle()).rejects.toThrow("handler broke");
  });

  it("removes the bridge object on uninstall", () => {
    shell = installFakeShell({ label: "panel-develop" });
    expect(currentWindowLabel()).toBe("panel-develop");
    shell.uninstall();
    expect(window.__QRVN_SHELL__).toBeUndefined();
    expect(currentWindowLabel()).toBe("main");
  });
});
