// A minimal stand-in for the shell in a plain browser page, for the specs that
// need the page to believe it runs inside the application.
import type { Page } from "@playwright/test";

/**
 * A minimal stand-in for the shell's bridge object: it answers listen and the
 * version, lets the test deliver events with window.__shellEmit, and answers a
 * panel window's hello with one panel state.
 */
export async function fakeShell(page: Page, label: string, state: unknown = null) {
  await page.addInitScript(
    ({ label, state }) => {
      const callbacks = new Map<number, (e: unknown) => void>();
      let listeners: { event: string; id: number; handle: number }[] = [];
      let nextHandle = 1;
      let nextId = 1;
      const deliver = (event: string, payload: unknown) => {
        for (const l of listeners.filter((x) => x.event === event)) callbacks.get(l.handle)?.({ event, id: l.id, payload });
      };
      (window as unknown as { __shellEmit: typeof deliver }).__shellEmit = deliver;
      (window as unknown as { __QRVN_SHELL__: unknown }).__QRVN_SHELL__ = {
        invoke(cmd: string, args: Record<string, any>) {
          if (cmd === "plugin:event|listen") {
            const id = nextId++;
            listeners.push({ event: args.event, id, handle: args.handler });
            return Promise.resolve(id);
          }
          if (cmd === "plugin:event|unlisten") {
            listeners = listeners.filter((l) => l.id !== args.eventId);
            return Promise.resolve(null);
          }
          if (cmd === "plugin:app|version") return Promise.resolve("1.0.0");
          if (cmd === "plugin:event|emit_to" && state && args.payload?.t === "hello") setTimeout(() => deliver("tn-state", state));
          return Promise.resolve(null);
        },
        registerCallback(fn: (e: unknown) => void) {
          callbacks.set(nextHandle, fn);
          return nextHandle++;
        },
        unregisterCallback(handle: number) {
          callbacks.delete(handle);
        },
        metadata: { currentWindow: { label } },
        events: {
          unregisterListener(_event: string, id: number) {
            listeners = listeners.filter((l) => l.id !== id);
          },
        },
      };
    },
    { label, state },
  );
}

export const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as { __shellEmit: (e: string, p: unknown) => void }).__shellEmit(e, p), [event, payload] as const);
