// A stand-in for the native shell in jsdom tests. It installs the bridge
// object `window.__QRVN_SHELL__`, records every command the page sends,
// answers the built-in event commands and routes events between simulated
// windows by label, the way the shell does.
//
// jsdom has one `window`, so several simulated windows share it: each one has
// its own bridge object and its own React root (a container in the shared
// document), and `window.__QRVN_SHELL__` is a getter that returns the bridge
// of the window whose code is running. "Running" is tracked with an async
// context: rendering a window, acting in it and delivering an event to it all
// run inside that window's context, and promise continuations keep the
// context they were started in. Code outside any window's context sees the
// first window that is still open (usually "main"), which is all a
// single-window test needs.
//
// Timing: answers and deliveries happen on microtasks, so the shell stays
// asynchronous without depending on timers (tests that fake timers still
// work). `settle()` waits until nothing is in flight.
//
// A single-window test:
//   const shell = installFakeShell();              // window "main"
//   shell.answer("span_displays", "Spread across 2 displays.");
//   render(<Thing />); await shell.settle();
//   shell.emit("main", "qrvn-menu", "about"); await shell.settle();
//   expect(shell.calls("open_url")[0].args).toEqual({ url: "..." });
//   shell.uninstall();                              // in afterEach
// Several windows: `shell.openWindow("panel-looks").render(<Root />)`, and
// drive each window's input through its `act`.
import { AsyncLocalStorage } from "node:async_hooks";
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import type { ShellBridge, ShellEvent } from "../bridge.ts";

export interface InvokeRecord {
  /** Label of the window whose page sent the command. */
  window: string;
  cmd: string;
  args: Record<string, any>;
}

export interface ListenerRecord {
  window: string;
  event: string;
  id: number;
}

/** A command answer: a value, or a function of the arguments (its throw or rejection becomes the command's error). */
export type Answer = unknown | ((args: Record<string, any>, from: FakeWindow) => unknown);

export interface Gate {
  /** Lets the held commands, and every later one of that name, through. */
  release(): void;
}

export interface FakeWindow {
  readonly label: string;
  readonly bridge: ShellBridge;
  /** The window's own element in the shared document (created on first render). */
  readonly container: HTMLElement;
  readonly open: boolean;
  /** Runs `fn` as this window's page code. */
  run<T>(fn: () => T): T;
  /** Renders into this window's own React root, inside `act`. */
  render(ui: ReactNode): void;
  /** `act` in this window's context, for user input such as fireEvent. */
  act(fn: () => void): void;
  /** Takes the page down (effects are cleaned up); the window stays open. */
  unmount(): void;
  /** A page reload: the old page and its registrations are gone, a new page is rendered. */
  reload(ui: ReactNode): void;
  /** Closes the window: unmounted, removed from the shell, unreachable by label. */
  close(): void;
  /** Listeners in force in this window. */
  listeners(event?: string): ListenerRecord[];
}

export interface FakeShell {
  readonly invokes: InvokeRecord[];
  /** Records of one command, optionally only those sent by one window label. */
  calls(cmd: string, from?: string): InvokeRecord[];
  /** Events delivered to page handlers, in order. */
  readonly deliveries: { window: string; event: string; payload: unknown }[];
  answer(cmd: string, answer: Answer): void;
  reject(cmd: string, error: unknown): void;
  /** Holds every invoke of `cmd` until released (works for the built-in event commands too). */
  gate(cmd: string): Gate;
  /** An event from the shell itself to the windows of `label`. */
  emit(label: string, event: string, payload: unknown): void;
  openWindow(label: string): FakeWindow;
  /** The first open window with `label`. */
  window(label: string): FakeWindow | undefined;
  readonly windows: FakeWindow[];
  /**
   * Lets open_panel / close_panel behave like the shell: open_panel opens
   * "panel-<which>" (rendering `page(label)` in it) and emits "qrvn-panel-opened" to
   * "main", or does nothing when that window exists; close_panel closes it and
   * emits "qrvn-panel-closed".
   */
  handlePanels(page: (label: string) => ReactNode): void;
  /** Waits until no answer or delivery is in flight; rethrows a handler's error. */
  settle(): Promise<void>;
  uninstall(): void;
}

const builtInDefaults: Record<string, unknown> = {
  "plugin:app|version": "1.0.0",
  "plugin:app|name": "QRVN Tonalith",
};

interface PageListener {
  event: string;
  id: number;
  handle: number;
}

interface WindowInternals extends Omit<FakeWindow, "bridge"> {
  bridge: ShellBridge;
  callbacks: Map<number, (e: ShellEvent) => void>;
  pageListeners: Map<number, PageListener>;
  /** Shell-side registrations, by listener id. */
  shellListeners: Set<number>;
  /** Bumped on reload so answers for the old page go nowhere. */
  generation: number;
}

let installed: FakeShell | null = null;

/** `restarted`: the pages read as loaded again after their web process ended. */
export function installFakeShell(opts: { label?: string; restarted?: boolean } = {}): FakeShell {
  installed?.uninstall();
  const context = new AsyncLocalStorage<WindowInternals>();
  const windows: WindowInternals[] = [];
  const invokes: InvokeRecord[] = [];
  const deliveries: FakeShell["deliveries"] = [];
  const answers = new Map<string, { ok: boolean; value: Answer }>();
  const gates = new Map<string, Promise<void>>();
  const errors: unknown[] = [];
  let panelPage: ((label: string) => ReactNode) | null = null;
  let nextHandle = 1;
  let nextListenerId = 1;
  let inFlight = 0;

  const g = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
  const previousActEnv = g.IS_REACT_ACT_ENVIRONMENT;
  g.IS_REACT_ACT_ENVIRONMENT = true;

  const openWindows = () => windows.filter((w) => w.open);
  const current = () => context.getStore() ?? openWindows()[0];
  const json = <T>(v: T): T => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

  /** Runs work on a microtask, counted as in flight until it is done. */
  function later(work: () => void | Promise<void>): void {
    inFlight++;
    Promise.resolve()
      .then(work)
      .catch((e) => errors.push(e))
      .finally(() => inFlight--);
  }

  function deliver(target: WindowInternals, event: string, payload: unknown): void {
    if (!target.open) return;
    for (const l of [...target.pageListeners.values()]) {
      if (l.event !== event || !target.shellListeners.has(l.id)) continue;
      // The page may have dropped the listener while an earlier handler ran.
      if (!target.pageListeners.has(l.id)) continue;
      const fn = target.callbacks.get(l.handle);
      if (!fn) continue;
      deliveries.push({ window: target.label, event, payload: json(payload) });
      target.run(() => act(() => fn({ event, id: l.id, payload: json(payload) })));
    }
  }

  function deliverToLabel(label: string, event: string, payload: unknown): void {
    for (const w of openWindows().filter((w) => w.label === label)) deliver(w, event, payload);
  }

  async function process(from: WindowInternals, cmd: string, args: Record<string, any>): Promise<unknown> {
    if (answers.has(cmd)) return answerOf(cmd, args, from);
    switch (cmd) {
      case "plugin:event|listen": {
        const id = nextListenerId++;
        from.pageListeners.set(id, { event: args.event, id, handle: args.handler });
        from.shellListeners.add(id);
        return id;
      }
      case "plugin:event|unlisten":
        from.shellListeners.delete(args.eventId);
        return null;
      case "plugin:event|emit_to":
        deliverToLabel(args.target?.label, args.event, args.payload);
        return null;
    }
    if (panelPage && (cmd === "open_panel" || cmd === "close_panel")) {
      const label = `panel-${args.which}`;
      const existing = openWindows().find((w) => w.label === label);
      if (cmd === "open_panel" && !existing) {
        const w = shell.openWindow(label);
        w.render(panelPage(label));
        deliverToLabel("main", "qrvn-panel-opened", args.which);
      } else if (cmd === "close_panel" && existing) {
        existing.close();
        deliverToLabel("main", "qrvn-panel-closed", args.which);
      }
      return null;
    }
    return cmd in builtInDefaults ? builtInDefaults[cmd] : null;
  }

  async function answerOf(cmd: string, args: Record<string, any>, from: WindowInternals): Promise<unknown> {
    const a = answers.get(cmd)!;
    const value = typeof a.value === "function" ? await (a.value as Function)(args, from) : a.value;
    if (!a.ok) throw value;
    return value;
  }

  function makeWindow(label: string): WindowInternals {
    let root: Root | null = null;
    let container: HTMLElement | null = null;
    const w: WindowInternals = {
      label,
      open: true,
      callbacks: new Map(),
      pageListeners: new Map(),
      shellListeners: new Set(),
      generation: 0,
      bridge: undefined as unknown as ShellBridge,
      get container() {
        if (!container) {
          container = document.createElement("div");
          container.dataset.window = label;
          document.body.appendChild(container);
        }
        return container;
      },
      run: (fn) => context.run(w, fn),
      render(ui) {
        w.run(() =>
          act(() => {
            root ??= createRoot(w.container);
            root.render(ui);
          }),
        );
      },
      act(fn) {
        w.run(() => act(fn));
      },
      unmount() {
        const r = root;
        root = null;
        if (r) w.run(() => act(() => r.unmount()));
      },
      reload(ui) {
        w.unmount();
        w.generation++;
        w.callbacks.clear();
        w.pageListeners.clear();
        w.shellListeners.clear();
        w.render(ui);
      },
      close() {
        w.unmount();
        (w as { open: boolean }).open = false;
        w.generation++;
        w.shellListeners.clear();
        container?.remove();
      },
      listeners(event) {
        return [...w.pageListeners.values()]
          .filter((l) => w.shellListeners.has(l.id) && (event === undefined || l.event === event))
          .map((l) => ({ window: label, event: l.event, id: l.id }));
      },
    };
    w.bridge = {
      invoke(cmd: string, args: object) {
        const record: InvokeRecord = { window: label, cmd, args: json(args ?? {}) as Record<string, any> };
        invokes.push(record);
        const generation = w.generation;
        return new Promise((resolve, reject) => {
          const gate = gates.get(cmd);
          // An answer meant for a page that has since been reloaded or closed
          // has nobody to reach, so its promise never settles.
          const run = () =>
            later(async () => {
              if (generation !== w.generation) return;
              await process(w, cmd, record.args).then(
                (v) => generation === w.generation && resolve(v),
                (e) => generation === w.generation && reject(e),
              );
            });
          if (gate) gate.then(run);
          else run();
        });
      },
      // The request for a drop's files goes as the command "takeDrop", so
      // that tests see, answer and reject it as they do commands.
      takeDrop() {
        return w.bridge.invoke("takeDrop", {});
      },
      registerCallback(fn: (e: ShellEvent) => void) {
        const handle = nextHandle++;
        w.callbacks.set(handle, fn);
        return handle;
      },
      unregisterCallback(handle: number) {
        w.callbacks.delete(handle);
      },
      metadata: { currentWindow: { label }, restarted: opts.restarted === true },
      events: {
        unregisterListener(event: string, eventId: number) {
          const l = w.pageListeners.get(eventId);
          if (l && l.event === event) w.pageListeners.delete(eventId);
        },
      },
    };
    return w;
  }

  const shell: FakeShell = {
    invokes,
    deliveries,
    calls: (cmd, from) => invokes.filter((r) => r.cmd === cmd && (from === undefined || r.window === from)),
    answer(cmd, value) {
      answers.set(cmd, { ok: true, value });
    },
    reject(cmd, error) {
      answers.set(cmd, { ok: false, value: error });
    },
    gate(cmd) {
      let release!: () => void;
      gates.set(cmd, new Promise<void>((r) => (release = r)));
      return {
        release() {
          gates.delete(cmd);
          release();
        },
      };
    },
    emit(label, event, payload) {
      later(() => deliverToLabel(label, event, payload));
    },
    openWindow(label) {
      const w = makeWindow(label);
      windows.push(w);
      return w;
    },
    window: (label) => openWindows().find((w) => w.label === label),
    get windows() {
      return openWindows();
    },
    handlePanels(page) {
      panelPage = page;
    },
    async settle() {
      let idle = 0;
      for (let turns = 0; turns < 100000 && idle < 50; turns++) {
        await Promise.resolve();
        idle = inFlight === 0 ? idle + 1 : 0;
      }
      if (errors.length) throw errors.splice(0)[0];
    },
    uninstall() {
      for (const w of openWindows()) w.close();
      delete (window as { __QRVN_SHELL__?: ShellBridge }).__QRVN_SHELL__;
      g.IS_REACT_ACT_ENVIRONMENT = previousActEnv;
      if (installed === shell) installed = null;
    },
  };

  shell.openWindow(opts.label ?? "main");
  Object.defineProperty(window, "__QRVN_SHELL__", {
    configurable: true,
    get: () => current()?.bridge,
  });
  installed = shell;
  return shell;
}
