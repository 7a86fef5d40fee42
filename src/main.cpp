// QRVN Tonalith: the native shell on the GTK platform.
#include <iostream>
#include <memory>

#include "platform/gtk/gtk_platform.h"
#include "shell/startup.h"

namespace {

const tonalith::shell::ProductConfig product{"QRVN Tonalith"};

}  // namespace

int main() {
  using namespace tonalith::platform;
  tonalith::shell::MenuConfig menu{
      {{"looks", "Detach Look Library"}, {"develop", "Detach Develop Controls"}},
      true,
  };
  std::unique_ptr<Platform> platform = make_gtk_platform();
  if (!platform) {
    std::cerr << "Failed to launch the QRVN application: the windowing system is not available\n";
    return tonalith::shell::startup_failure_status;
  }
  tonalith::shell::run(*platform, product, std::move(menu));
  return 0;
}
