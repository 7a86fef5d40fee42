// The page's whole contact with the native shell. Every window's web view gets
// a bridge object injected before the page runs; a plain browser has none, and
// then every caller falls back to what a web page can do on its own.
//
// The bridge object, `window.__QRVN_SHELL__`, which the shell's injected
// script provides (and which the jsdom tests fake):
//
//   invoke(cmd, args)            sends a named command with a JSON object of
//                                arguments; the promise settles with the
//                                command's JSON result or its error.
//   registerCallback(fn)         keeps `fn` under a numeric handle until it is
//                                unregistered (never one-shot) and returns the
//                                handle; the shell calls `fn` with one
//                                { event, id, payload } record per delivery.
//   unregisterCallback(handle)   forgets a handle.
//   takeDrop()                   asks for the files of the drop the page has
//                                just taken, which its engine keeps from it:
//                                the shell opens the page's file input and
//                                answers its chooser with them (they arrive as
//                                chosen files); rejected with the reason when
//                                there is no such drop.
//   metadata.currentWindow.label the label of the window the page runs in.
//   metadata.restarted           true when the shell loaded this page again
//                                because the web process behind it ended.
//   events.unregisterListener(event, eventId)
//                                drops the page-side record of a listener at
//                                once, so nothing more reaches its handler
//                                even before the shell has heard of it.
//
// Built-in event commands carried by `invoke`:
//   "plugin:event|listen"   { event, target: { kind: "Any" }, handler } -> listener id
//   "plugin:event|unlisten" { event, eventId }
//   "plugin:event|emit_to"  { target: { kind: "AnyLabel", label }, event, payload }
//
// A listener is in force once its "plugin:event|listen" promise has resolved.

export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface ShellBridge {
  invoke(cmd: string, args: object): Promise<unknown>;
  registerCallback(fn: (e: ShellEvent) => void): number;
  unregisterCallback(handle: number): void;
  takeDrop?(): Promise<unknown>;
  metadata: { currentWindow: { label: string }; restarted?: boolean };
  events: { unregisterListener(event: string, eventId: number): void };
}

declare global {
  interface Window {
    __QRVN_SHELL__?: ShellBridge;
  }
}

export type Unlisten = () => Promise<void>;

function shellObject(): ShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__QRVN_SHELL__;
}

function requireShell(): ShellBridge {
  const shell = shellObject();
  if (shell === undefined) throw new Error("The native shell is not available.");
  return shell;
}

/**
 * Asks the shell for the files of a drop that reached the page without them;
 * they come to the page's file input. Rejected outside the shell.
 */
export async function takeDrop(): Promise<void> {
  const shell = requireShell();
  if (typeof shell.takeDrop !== "function") throw new Error("The native shell cannot hand over dropped files.");
  await shell.takeDrop();
}

/** True when the shell's bridge object is present, whatever its type. */
export function inShell(): boolean {
  return shellObject() !== undefined;
}

/**
 * The label of this page's window. A missing or broken bridge object reads as
 * "main", so a plain browser and any surprise in the shell both get the full
 * editor rather than an empty panel window.
 */
export function currentWindowLabel(): string {
  try {
    const label = (shellObject() as Partial<ShellBridge> | null | undefined)?.metadata?.currentWindow?.label;
    return typeof label === "string" && label !== "" ? label : "main";
  } catch {
    return "main";
  }
}

/** True when the shell loaded this page again after its web process ended. */
export function pageWasRestarted(): boolean {
  try {
    return (shellObject() as Partial<ShellBridge> | null | undefined)?.metadata?.restarted === true;
  } catch {
    return false;
  }
}

async function invokeOn<T>(shell: ShellBridge, command: string, args: Record<string, unknown>): Promise<T> {
  return (await shell.invoke(command, args)) as T;
}

/** Sends a command to the shell; a synchronous throw surfaces as a rejection. */
export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return invokeOn<T>(requireShell(), command, args);
}

export async function listen<T = unknown>(
  event: string,
  handler: (e: ShellEvent<T>) => void,
): Promise<Unlisten> {
  // The unlisten below talks to the same bridge object the registration was
  // made on, wherever and whenever it is finally called.
  const shell = requireShell();
  const handle = shell.registerCallback(handler as (e: ShellEvent) => void);
  let eventId: number;
  try {
    eventId = await invokeOn<number>(shell, "plugin:event|listen", {
      event,
      target: { kind: "Any" },
      handler: handle,
    });
  } catch (error) {
    shell.unregisterCallback(handle);
    throw error;
  }
  return async () => {
    // Page side first: the shell's answer to unlisten may come after further
    // events are already on their way to this page.
    shell.events.unregisterListener(event, eventId);
    shell.unregisterCallback(handle);
    await invokeOn(shell, "plugin:event|unlisten", { event, eventId });
  };
}

/** Emits an event to the windows of one label; no such window, no receiver. */
/**
 * The listeners one mounted component registers, taken down together by
 * `close`. A registration that resolves after `close` is undone at once;
 * otherwise a remount (StrictMode, a reload of the tree) would leave a second
 * live handler behind. A listener that cannot be registered simply never acts.
 */
export class ListenerSet {
  private closed = false;
  private readonly collected: Unlisten[] = [];

  /** Keeps `registration`'s unlisten; `onReady` runs once the listener is in force. */
  keep(registration: Promise<Unlisten>, onReady?: () => void): void {
    registration.then(
      (unlisten) => {
        if (this.closed) {
          unlisten().catch(() => {});
          return;
        }
        this.collected.push(unlisten);
        onReady?.();
      },
      () => {},
    );
  }

  get isOpen(): boolean {
    return !this.closed;
  }

  close(): void {
    this.closed = true;
    for (const unlisten of this.collected.splice(0)) unlisten().catch(() => {});
  }
}

export async function emitTo(label: string, event: string, payload: unknown): Promise<void> {
  await invoke("plugin:event|emit_to", { target: { kind: "AnyLabel", label }, event, payload });
}

/** Opens a web or mail link in the user's default application. */
export function openExternal(url: string): void {
  if (inShell()) {
    // The shell refuses links it does not open; the user is not told.
    invoke("open_url", { url }).catch(() => {});
  } else {
    window.open(url, "_blank", "noopener");
  }
}
