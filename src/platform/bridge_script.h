// The page side of the bridge: the script the platform injects into every web
// view before the page's own scripts, and the call through which the platform
// hands an event to it.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tonalith::platform {

// Name of the script message channel the bridge posts on.
inline constexpr const char* bridge_channel = "qrvn";

// The bridge script with the window's label filled in. It defines
// window.__QRVN_SHELL__ (invoke, registerCallback, unregisterCallback,
// metadata.currentWindow.label, metadata.restarted, events.unregisterListener).
// `restarted` tells a page that it was loaded again after its web process
// ended, so whatever it held is gone. Every reply of the platform is an
// envelope {ok, value} or {ok: false, error}.
// `key` goes with every message the script posts; the platform answers only
// messages with the key of the view they came from.
std::string bridge_script(std::string_view window_label, std::string_view key, bool restarted = false);

// A fresh unguessable key (128 random bits as hex) for one web view's bridge.
std::string new_bridge_key();

// Script that hands `event` with `payload` to the page's listeners of it.
std::string delivery_call(std::string_view event, const nlohmann::json& payload);

}  // namespace tonalith::platform
