#include "shell/handlers.h"

#include <string_view>

#include "shell/links.h"
#include "shell/panels.h"
#include "shell/span.h"

namespace tonalith::shell {

namespace {

constexpr std::string_view detach_prefix = "detach-";
constexpr std::string_view panel_prefix = "panel-";

}  // namespace

void handle_menu_event(const ProductConfig& product, platform::AppHandle& app,
                       const std::string& id) {
  if (id == "site") {
    (void)open_url(app, site_url);
    return;
  }
  if (id == "span") {
    auto saved = app.state<Saved>();
    if (!saved) return;
    auto result = span_displays(app, *saved.value());
    const std::string& text = result ? result.value() : result.error().message;
    (void)app.emit_to("main", "qrvn-notice", text);
    return;
  }
  if (std::string_view(id).starts_with(detach_prefix)) {
    (void)open_panel_window(app, id.substr(detach_prefix.size()), product);
    return;
  }
  // The page answers in the main window (the About and Help sheets), which
  // may lie behind the panel window whose menu was used, or be minimised.
  if (platform::WindowRef main = app.get_window("main")) {
    (void)main->unminimize();
    (void)main->set_focus();
  }
  (void)app.emit_to("main", "qrvn-menu", id);
}

void handle_window_event(platform::Window& window, const platform::WindowEvent& event) {
  if (event.kind != platform::WindowEventKind::Destroyed) return;
  const std::string label = window.label();
  platform::AppHandle& app = window.app_handle();

  if (std::string_view(label).starts_with(panel_prefix)) {
    (void)app.emit_to("main", "qrvn-panel-closed", label.substr(panel_prefix.size()));
    return;
  }
  if (label == "main") {
    for (auto& [other, handle] : app.windows()) {
      if (std::string_view(other).starts_with(panel_prefix) && handle) (void)handle->close();
    }
  }
}

void handle_download_failed(platform::AppHandle& app, const platform::DownloadFailure& failure) {
  (void)app.emit_to("main", "qrvn-notice", "Could not save " + failure.name + ": " + failure.reason);
}

}  // namespace tonalith::shell
