#include "shell/panels.h"

#include <cmath>
#include <optional>

namespace tonalith::shell {

namespace {

using platform::AppHandle;
using platform::LogicalPosition;
using platform::LogicalSize;
using platform::Status;

constexpr double gap = 10;
constexpr double fallback_xy = 60;
constexpr double largest_height = 860;
constexpr double shorter_than_display = 80;
constexpr double smallest_height = 420;
constexpr double top_margin = 25;
constexpr LogicalSize min_size{280, 420};
constexpr platform::Rgba background{18, 21, 26, 255};

// max and min where a NaN operand is ignored, so that a display or window
// reporting a zero or NaN scale factor does not poison the whole position.
double larger(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a > b ? a : b;
}
double smaller(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? a : b;
}

struct PanelLook {
  std::string title;
  double width;
};

std::optional<PanelLook> look_of(const std::string& which, const std::string& name) {
  // U+2014 EM DASH between single blanks.
  if (which == "looks") return PanelLook{"Look Library \u2014 " + name, 320};
  if (which == "develop") return PanelLook{"Develop Controls \u2014 " + name, 340};
  return std::nullopt;
}

// Every window of the program is a full editor: an id of no panel would open
// one more whole editor, so it is refused.
platform::Error no_such_panel(const std::string& which) {
  return platform::Error{"\"" + which + "\" is not a panel: a panel is \"looks\" or \"develop\"."};
}

}  // namespace

Status open_panel_window(AppHandle& app, const std::string& which, const ProductConfig& config) {
  const std::optional<PanelLook> known = look_of(which, config.display_name);
  if (!known) return no_such_panel(which);
  const PanelLook& look = *known;
  const std::string label = "panel-" + which;
  if (platform::WindowRef existing = app.get_window(label)) {
    (void)existing->unminimize();
    (void)existing->set_focus();
    return platform::ok();
  }

  const double w = look.width;
  double x = fallback_xy;
  double y = fallback_xy;
  double h = largest_height;

  if (platform::WindowRef main = app.get_window("main")) {
    auto pos = main->outer_position();
    auto size = main->outer_size();
    auto scale = main->scale_factor();
    if (pos && size && scale) {
      const double s = scale.value();
      const double mx = pos.value().x / s;
      const double my = pos.value().y / s;
      const double mw = size.value().width / s;
      x = which == "looks" ? mx - (w + gap) : mx + mw + gap;
      y = my;
    }

    auto display = main->current_display();
    if (display && display.value().has_value()) {
      const platform::Display& d = *display.value();
      const double s = d.scale_factor;
      const double dx = d.position.x / s;
      const double dy = d.position.y / s;
      const double dw = d.size.width / s;
      const double dh = d.size.height / s;
      h = larger(smaller(dh - shorter_than_display, largest_height), smallest_height);
      // The upper bound comes last so that it wins on a display smaller than the panel.
      x = smaller(larger(x, dx), dx + dw - w);
      y = smaller(larger(y, dy + top_margin), dy + dh - h - gap);
    }
  }

  platform::WindowConfig window;
  window.label = label;
  window.url = "index.html";
  window.title = look.title;
  window.inner_size = LogicalSize{w, h};
  window.min_inner_size = min_size;
  window.position = LogicalPosition{x, y};
  window.background = background;

  auto created = app.create_window(window);
  if (!created) return created.error();
  (void)app.emit_to("main", "qrvn-panel-opened", which);
  return platform::ok();
}

Status open_panel(AppHandle& app, const std::string& which, const Cfg& cfg) {
  return open_panel_window(app, which, cfg.product);
}

Status close_panel(AppHandle& app, const std::string& which) {
  if (which != "looks" && which != "develop") return no_such_panel(which);
  if (platform::WindowRef window = app.get_window("panel-" + which)) (void)window->close();
  return platform::ok();
}

}  // namespace tonalith::shell
