// Spreading the main window over every connected display, and back.
#pragma once

#include <string>

#include "platform/platform.h"
#include "shell/state.h"

namespace tonalith::shell {

// Restores the frame kept in `saved`, or saves main's frame and spreads the
// window over the union of all displays. The text is a notice for the user on
// either side.
platform::Result<std::string> span_displays(platform::AppHandle& app, Saved& saved);

}  // namespace tonalith::shell
