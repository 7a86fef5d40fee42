#include "shell/commands.h"

#include <string>

#include "shell/links.h"
#include "shell/panels.h"
#include "shell/span.h"
#include "shell/state.h"

namespace tonalith::shell {

namespace {

using platform::Invocation;
using platform::Json;

void reply(Invocation& inv, const platform::Status& done) {
  if (done) {
    inv.responder.resolve(nullptr);
  } else {
    inv.responder.reject(done.error().message);
  }
}

// An argument or a state that cannot be read: the command does not run.
bool rejected(Invocation& inv, const platform::Error& error) {
  inv.responder.reject(error.message);
  return true;
}

}  // namespace

bool dispatch_command(Invocation& inv) {
  const std::string& name = inv.command;

  if (name == "open_url") {
    auto url = platform::string_argument(inv, "url");
    if (!url) return rejected(inv, url.error());
    reply(inv, open_url(inv.app, url.value()));
    return true;
  }

  if (name == "open_panel") {
    auto which = platform::string_argument(inv, "which");
    if (!which) return rejected(inv, which.error());
    auto cfg = inv.app.state<Cfg>();
    if (!cfg) return rejected(inv, cfg.error());
    reply(inv, open_panel(inv.app, which.value(), *cfg.value()));
    return true;
  }

  if (name == "close_panel") {
    auto which = platform::string_argument(inv, "which");
    if (!which) return rejected(inv, which.error());
    reply(inv, close_panel(inv.app, which.value()));
    return true;
  }

  if (name == "span_displays") {
    auto saved = inv.app.state<Saved>();
    if (!saved) return rejected(inv, saved.error());
    auto notice = span_displays(inv.app, *saved.value());
    if (notice) {
      inv.responder.resolve(Json(notice.value()));
    } else {
      inv.responder.reject(notice.error().message);
    }
    return true;
  }

  return false;
}

}  // namespace tonalith::shell
