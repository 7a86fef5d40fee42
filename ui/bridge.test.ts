// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { currentWindowLabel, emitTo, inShell, invoke, listen, openExternal, type ShellBridge } from "./bridge.ts";
import { installFakeShell, type FakeShell } from "./testing/fakeShell.ts";

let shell: FakeShell | null = null;

afterEach(() => {
  shell?.uninstall();
  shell = null;
  delete window.__QRVN_SHELL__;
  vi.restoreAllMocks();
});

function setBridge(value: unknown): void {
  (window as { __QRVN_SHELL__?: unknown }).__QRVN_SHELL__ = value;
}

describe("outside the shell", () => {
  it("reports a plain page in the main window and opens links in a new tab without opener", () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    expect(inShell()).toBe(false);
    expect(currentWindowLabel()).toBe("main");
    openExternal("https://www.quorvane.com");
    expect(open).toHaveBeenCalledExactlyOnceWith("https://www.quorvane.com", "_blank", "noopener");
  });

  it("rejects a command instead of throwing", async () => {
    let pending: Promise<unknown> | undefined;
    expect(() => (pending = invoke("open_panel", { which: "looks" }))).not.toThrow();
    await expect(pending).rejects.toThrow();
    await expect(listen("tn-state", () => {})).rejects.toThrow();
  });
});

describe("window label", () => {
  const throwing = () => ({
    get metadata(): never {
      throw new Error("broken");
    },
  });
  // Factories, so that the table's titles never touch the throwing getter.
  it.each([
    ["a panel window", () => ({ metadata: { currentWindow: { label: "panel-looks" } } }), "panel-looks"],
    ["the other panel window", () => ({ metadata: { currentWindow: { label: "panel-develop" } } }), "panel-develop"],
    ["no metadata", () => ({}), "main"],
    ["metadata without the current window", () => ({ metadata: {} }), "main"],
    ["a current window without a label", () => ({ metadata: { currentWindow: {} } }), "main"],
    ["an empty label", () => ({ metadata: { currentWindow: { label: "" } } }), "main"],
    ["a label that is not text", () => ({ metadata: { currentWindow: { label: 7 } } }), "main"],
    ["a null bridge object", () => null, "main"],
    ["a bridge object that is not an object", () => 1, "main"],
    ["a getter that throws", throwing, "main"],
  ])("%s reads as the right label and still counts as inside the shell", (_name, bridge, label) => {
    setBridge(bridge());
    expect(currentWindowLabel()).toBe(label);
    expect(inShell()).toBe(true);
  });
});

describe("invoke", () => {
  it("hands name and arguments through unchanged, with an empty object when omitted", async () => {
    shell = installFakeShell();
    shell.answer("span_displays", "Spread across 2 displays.");
    await expect(invoke("span_displays")).resolves.toBe("Spread across 2 displays.");
    await invoke("open_panel", { which: "develop", extra: [1, 2] });
    expect(shell.invokes.map(({ cmd, args }) => [cmd, args])).toEqual([
      ["span_displays", {}],
      ["open_panel", { which: "develop", extra: [1, 2] }],
    ]);
  });

  it("rejects with the command's error, also when the bridge throws synchronously", async () => {
    shell = installFakeShell();
    shell.reject("open_url", "Only web links can be opened.");
    await expect(invoke("open_url", { url: "ftp://x" })).rejects.toBe("Only web links can be opened.");
    shell.uninstall();
    shell = null;
    const boom = new Error("bridge down");
    setBridge({
      invoke() {
        throw boom;
      },
    });
    await expect(invoke("close_panel", { which: "looks" })).rejects.toBe(boom);
  });
});

describe("listen", () => {
  it("registers a lasting handler under the Any target and delivers every event to it", async () => {
    shell = installFakeShell();
    const seen: unknown[] = [];
    const unlisten = await listen<string>("qrvn-notice", (e) => seen.push([e.event, e.payload, typeof e.id]));
    const [call] = shell.calls("plugin:event|listen");
    expect(call.args).toEqual({ event: "qrvn-notice", target: { kind: "Any" }, handler: expect.any(Number) });
    expect(typeof unlisten).toBe("function");

    shell.emit("main", "qrvn-notice", "one");
    shell.emit("main", "qrvn-menu", "about");
    shell.emit("main", "qrvn-notice", "two");
    await shell.settle();
    expect(seen).toEqual([
      ["qrvn-notice", "one", "number"],
      ["qrvn-notice", "two", "number"],
    ]);
  });

  it("rejects with the shell's error and leaves no callback behind", async () => {
    const unregisterCallback = vi.fn();
    const refusal = new Error("not allowed");
    setBridge({
      registerCallback: () => 41,
      unregisterCallback,
      invoke: () => Promise.reject(refusal),
    } satisfies Partial<ShellBridge>);
    await expect(listen("tn-state", () => {})).rejects.toBe(refusal);
    expect(unregisterCallback).toHaveBeenCalledWith(41);
  });

  it("stops delivery at once on unlisten, before the shell has answered it", async () => {
    shell = installFakeShell();
    const handler = vi.fn();
    const unlisten = await listen("tn-cmd", handler);
    const [{ args: listenArgs }] = shell.calls("plugin:event|listen");
    const eventId = shell.window("main")!.listeners("tn-cmd")[0].id;

    const held = shell.gate("plugin:event|unlisten");
    const done = unlisten();
    shell.emit("main", "tn-cmd", { t: "hello" });
    await shell.settle();
    expect(handler).not.toHaveBeenCalled();
    expect(shell.calls("plugin:event|unlisten").map((r) => r.args)).toEqual([{ event: "tn-cmd", eventId }]);
    expect(listenArgs.event).toBe("tn-cmd");

    held.release();
    await done;
    expect(shell.window("main")!.listeners()).toEqual([]);
  });

  it("unregisters on the page side before asking the shell", async () => {
    const order: string[] = [];
    setBridge({
      registerCallback: () => 3,
      unregisterCallback: (handle: number) => order.push(`forget ${handle}`),
      metadata: { currentWindow: { label: "main" } },
      events: { unregisterListener: (event: string, id: number) => order.push(`page ${event} ${id}`) },
      invoke: async (cmd: string, args: object) => {
        order.push(`${cmd} ${JSON.stringify(args)}`);
        return cmd === "plugin:event|listen" ? 12 : null;
      },
    } satisfies ShellBridge);
    const unlisten = await listen("tn-state", () => {});
    order.length = 0;
    await unlisten();
    expect(order).toEqual(["page tn-state 12", "forget 3", 'plugin:event|unlisten {"event":"tn-state","eventId":12}']);
  });
});

describe("emitTo", () => {
  it("addresses the windows of one label only, and a label without a window reaches nothing", async () => {
    shell = installFakeShell();
    const looks = shell.openWindow("panel-looks");
    const develop = shell.openWindow("panel-develop");
    const got: string[] = [];
    await looks.run(() => listen("tn-state", () => got.push("looks")));
    await develop.run(() => listen("tn-state", () => got.push("develop")));

    await expect(emitTo("panel-looks", "tn-state", { preset: "x" })).resolves.toBeUndefined();
    await emitTo("panel-nowhere", "tn-state", { preset: "y" });
    await shell.settle();
    expect(got).toEqual(["looks"]);
    expect(shell.calls("plugin:event|emit_to")[0].args).toEqual({
      target: { kind: "AnyLabel", label: "panel-looks" },
      event: "tn-state",
      payload: { preset: "x" },
    });
  });
});

describe("openExternal inside the shell", () => {
  it("asks the shell to open the link and drops a refusal without opening a tab", async () => {
    shell = installFakeShell();
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    shell.reject("open_url", "Only web links can be opened.");
    openExternal("file:///etc/passwd");
    await shell.settle();
    expect(shell.calls("open_url").map((r) => r.args)).toEqual([{ url: "file:///etc/passwd" }]);
    expect(open).not.toHaveBeenCalled();
  });
});
