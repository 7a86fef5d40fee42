// The shell's bridge object for a page in a plain browser, so that the page
// believes it runs inside the application. It is handed to the page as the
// source of `standInShell` (Playwright's addInitScript), so it refers to
// nothing outside itself.
//
// It answers listen, unlisten and the version. `window.__shellEmit(event,
// payload)` delivers an event to the page. With `state`, a panel window's
// hello is answered with that panel state. With `relay`, the name of a
// BroadcastChannel, events emitted to other windows go to the pages of those
// windows over the channel, and opening a panel tells the main window so.
export function standInShell({ label, state = null, relay = null }) {
  const callbacks = new Map();
  let listeners = [];
  let nextHandle = 1;
  let nextId = 1;
  const deliver = (event, payload) => {
    for (const l of listeners.filter((x) => x.event === event)) callbacks.get(l.handle)?.({ event, id: l.id, payload });
  };
  window.__shellEmit = deliver;
  const channel = relay ? new BroadcastChannel(relay) : null;
  if (channel) {
    channel.onmessage = (e) => {
      if (e.data.target === label) deliver(e.data.event, e.data.payload);
    };
  }
  window.__QRVN_SHELL__ = {
    invoke(cmd, args) {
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
      if (cmd === "plugin:event|emit_to") {
        if (state && args.payload?.t === "hello") setTimeout(() => deliver("tn-state", state));
        const target = args.target?.label;
        if (channel && target === label) setTimeout(() => deliver(args.event, args.payload));
        else channel?.postMessage({ target, event: args.event, payload: args.payload });
        return Promise.resolve(null);
      }
      if (cmd === "open_panel") channel?.postMessage({ target: "main", event: "qrvn-panel-opened", payload: args.which });
      return Promise.resolve(null);
    },
    registerCallback(fn) {
      callbacks.set(nextHandle, fn);
      return nextHandle++;
    },
    unregisterCallback(handle) {
      callbacks.delete(handle);
    },
    metadata: { currentWindow: { label } },
    events: {
      unregisterListener(_event, id) {
        listeners = listeners.filter((l) => l.id !== id);
      },
    },
  };
}
