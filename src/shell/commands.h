// The four commands that the page invokes on the shell.
#pragma once

#include "platform/platform.h"

namespace tonalith::shell {

// Runs `open_url`, `open_panel`, `close_panel` or `span_displays` and replies to
// the page; false, with no reply sent, for any other name.
bool dispatch_command(platform::Invocation& inv);

}  // namespace tonalith::shell
