// QRVN Tonalith: the native shell on the GTK platform.
#include <iostream>
#include <memory>

#include "platform/gtk/gtk_platform.h"
#include "shell/product.h"
#include "shell/startup.h"

int main() {
  using namespace tonalith::platform;
  std::unique_ptr<Platform> platform = make_gtk_platform();
  if (!platform) {
    std::cerr << "Failed to launch the QRVN application: the windowing system is not available\n";
    return tonalith::shell::startup_failure_status;
  }
  tonalith::shell::run(*platform, tonalith::shell::shipped_product(), tonalith::shell::shipped_menu());
  return 0;
}
