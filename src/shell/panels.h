// Detached panel windows: created beside the main window, inside its display.
#pragma once

#include <string>

#include "platform/platform.h"
#include "shell/state.h"

namespace tonalith::shell {

// Brings an existing panel window forward, or creates it and tells the main
// window's page with "qrvn-panel-opened"; an id other than "looks" and
// "develop" is refused.
platform::Status open_panel_window(platform::AppHandle& app, const std::string& which,
                                   const ProductConfig& config);

platform::Status open_panel(platform::AppHandle& app, const std::string& which, const Cfg& cfg);

// Asks the panel's window, if there is one, to close; fails only for an id
// other than "looks" and "develop".
platform::Status close_panel(platform::AppHandle& app, const std::string& which);

}  // namespace tonalith::shell
