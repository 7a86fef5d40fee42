// The shell's static configuration records and the two pieces of managed
// state that the platform keeps for the handlers and commands.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tonalith::shell {

// Fixed at build time; `main` hands it to start-up by reference.
struct ProductConfig {
  std::string display_name;
};

// One detachable panel: menu item "detach-<id>", window label "panel-<id>".
struct PanelEntry {
  std::string id;
  std::string menu_label;
};

// The shell's optional menu items.
struct MenuConfig {
  std::vector<PanelEntry> panels;
  bool span_item = false;
};

// The maker's web site; the page's About and Help sheets link to the same address.
inline constexpr const char* site_url = "https://www.quorvane.com";

// Managed state: the product configuration, read-only for the whole run.
struct Cfg {
  const ProductConfig& product;
};

// The main window's frame before it was spread over all displays, in logical
// pixels: outer position and inner size.
struct SavedFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// Managed state: the frame to return to while the main window is spread.
struct Saved {
  Saved() = default;
  // The platform's state store takes its values by move while start-up
  // registers them, before anyone can hold the lock, so a moved-to value
  // simply starts with a lock of its own.
  Saved(Saved&& other) noexcept : frame(std::move(other.frame)) {}
  Saved& operator=(Saved&&) = delete;

  std::mutex mutex;
  std::optional<SavedFrame> frame;
};

}  // namespace tonalith::shell
