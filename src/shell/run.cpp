// The real start-up pieces, kept apart so that code which injects its own
// does not have to link the generated application context.
#include <utility>

#include "shell/startup.h"

namespace tonalith::shell {

StartupHooks real_startup_hooks() {
  return StartupHooks{platform::embedded_assets, platform::context_builder_entry,
                      run_on_named_thread};
}

void run(platform::Platform& platform, const ProductConfig& product, MenuConfig menu) {
  run(platform, product, std::move(menu), real_startup_hooks());
}

}  // namespace tonalith::shell
