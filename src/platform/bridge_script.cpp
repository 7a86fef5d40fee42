#include "platform/bridge_script.h"

#include <cstdint>
#include <random>

namespace tonalith::platform {

namespace {

// The channel is captured before any page script runs, so the page cannot
// swap it; the delivery hook is a fixed property for the same reason.
constexpr std::string_view script_template = R"JS((() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__QRVN_SHELL__")) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.qrvn;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const label = __LABEL__;
  const restarted = __RESTARTED__;
  // Known to this script alone: the native side answers only messages that
  // carry it, so a frame inside the page, which has the channel but not this
  // script, cannot call the application.
  const key = __KEY__;
  const callbacks = new Map();
  const listeners = new Map();
  let nextHandle = 1;

  function invoke(cmd, args) {
    let message;
    try {
      const plain = args === undefined || args === null ? {} : JSON.parse(JSON.stringify(args));
      message = { cmd: String(cmd), args: plain, key };
    } catch (e) {
      return Promise.reject(String(e));
    }
    return Promise.resolve(post(message)).then((reply) => {
      if (!reply || typeof reply !== "object") throw "the shell gave no answer";
      if (!reply.ok) throw reply.error;
      if (message.cmd === "plugin:event|listen" && typeof reply.value === "number") {
        const event = String(message.args.event);
        if (!listeners.has(event)) listeners.set(event, new Map());
        listeners.get(event).set(reply.value, message.args.handler);
      }
      return reply.value === undefined ? null : reply.value;
    });
  }

  function registerCallback(fn) {
    const handle = nextHandle++;
    callbacks.set(handle, fn);
    return handle;
  }

  function unregisterCallback(handle) {
    callbacks.delete(handle);
  }

  function unregisterListener(event, eventId) {
    const forEvent = listeners.get(String(event));
    if (forEvent) forEvent.delete(eventId);
  }

  function deliver(event, payload) {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    for (const [id, handle] of Array.from(forEvent)) {
      const fn = callbacks.get(handle);
      if (typeof fn !== "function") continue;
      try {
        fn({ event, id, payload });
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  }

  // A download that the page starts by clicking an anchor of its own data
  // goes to the shell as a request of its own: as a navigation of the page it
  // would be cut short by the next one, so of several downloads started
  // together only the last would be saved.
  // A blob the page has just made may not be known yet where the shell's
  // download reads it; once a load of it by the page has answered, it is.
  const anchorClick = HTMLAnchorElement.prototype.click;
  HTMLAnchorElement.prototype.click = function click() {
    const url = this.href;
    if (!this.hasAttribute("download") || !/^(blob|data):/.test(url)) return anchorClick.call(this);
    const name = this.download;
    const start = () => Promise.resolve(post({ key, download: { url, name } })).catch(() => {});
    if (!url.startsWith("blob:")) {
      start();
      return;
    }
    const reach = new AbortController();
    fetch(url, { signal: reach.signal }).then(() => reach.abort(), () => {}).then(start);
  };

  // The engine gives the page no file of a drop: the page asks for the
  // files of the drop it has just taken, and the shell hands them to its
  // file input as a chooser's answer.
  function takeDrop() {
    return Promise.resolve(post({ key, drop: true })).then((reply) => {
      if (!reply || typeof reply !== "object") throw "the shell gave no answer";
      if (!reply.ok) throw reply.error;
      return null;
    });
  }

  const shell = Object.freeze({
    invoke,
    takeDrop,
    registerCallback,
    unregisterCallback,
    metadata: Object.freeze({ currentWindow: Object.freeze({ label }), currentWebview: Object.freeze({ label }), restarted }),
    events: Object.freeze({ unregisterListener }),
  });
  Object.defineProperty(window, "__QRVN_SHELL__", { value: shell, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, "__QRVN_DELIVER__", { value: deliver, writable: false, configurable: false, enumerable: false });
})();
)JS";

std::string js_literal(const nlohmann::json& value) {
  // ASCII-only JSON is a valid script literal whatever the text holds.
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string new_bridge_key() {
  std::random_device random;
  std::string key;
  static constexpr char hex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    const uint32_t word = random();
    for (int j = 0; j < 8; ++j) key.push_back(hex[(word >> (j * 4)) & 0xf]);
  }
  return key;
}

std::string bridge_script(std::string_view window_label, std::string_view key, bool restarted) {
  std::string out(script_template);
  const std::string key_marker = "__KEY__";
  out.replace(out.find(key_marker), key_marker.size(), js_literal(std::string(key)));
  const std::string marker = "__LABEL__";
  out.replace(out.find(marker), marker.size(), js_literal(std::string(window_label)));
  const std::string flag = "__RESTARTED__";
  out.replace(out.find(flag), flag.size(), restarted ? "true" : "false");
  return out;
}

std::string delivery_call(std::string_view event, const nlohmann::json& payload) {
  return "window.__QRVN_DELIVER__ && window.__QRVN_DELIVER__(" + js_literal(std::string(event)) +
         ", " + js_literal(payload) + ");";
}

}  // namespace tonalith::platform
