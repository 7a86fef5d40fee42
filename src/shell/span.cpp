#include "shell/span.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tonalith::shell {

namespace {

using platform::LogicalPosition;
using platform::LogicalSize;

// Room for a menu bar across the top of the displays, as a Mac's.
constexpr double title_offset = 25;
// The frame's own height over its inner size where the window cannot tell it:
// a Mac's title bar.
constexpr double height_allowance = 28;
constexpr double smallest_height = 600;

struct FrameExtra {
  double width = 0;
  double height = height_allowance;
};

// What main's frame adds to its inner size, in logical pixels. On Linux that
// is the menu bar inside the window plus the window manager's title bar and
// borders (none without a window manager), read from the outer and inner
// sizes; the spread frame then lies wholly inside the displays.
FrameExtra frame_extra(const platform::Window& main, double scale,
                       const platform::Result<platform::PhysicalSize>& inner) {
  auto outer = main.outer_size();
  if (!outer || !inner) return {};
  const double w = (static_cast<double>(outer.value().width) - inner.value().width) / scale;
  const double h = (static_cast<double>(outer.value().height) - inner.value().height) / scale;
  if (!std::isfinite(w) || !std::isfinite(h) || w < 0 || h < 0) return {};
  return {w, h};
}

// A NaN candidate leaves the running value as it is.
void take_smaller(double& running, double candidate) {
  if (!std::isnan(candidate) && candidate < running) running = candidate;
}
void take_larger(double& running, double candidate) {
  if (!std::isnan(candidate) && candidate > running) running = candidate;
}

// Where nothing takes the top of the displays (no menu bar across the top, as
// on most Linux desktops) the spread window starts at the top itself: every
// display along the union's top edge must say that its work area starts at
// its own top. A display that cannot tell keeps the room.
double top_offset(const std::vector<platform::Display>& displays, double top) {
  bool any = false;
  for (const platform::Display& d : displays) {
    const double s = d.scale_factor;
    if (d.position.y / s != top) continue;
    if (!d.work_area || d.work_area->position.y != d.position.y) return title_offset;
    any = true;
  }
  return any ? 0 : title_offset;
}

}  // namespace

platform::Result<std::string> span_displays(platform::AppHandle& app, Saved& saved) {
  platform::WindowRef main = app.get_window("main");
  if (!main) return platform::Error{"No main window"};

  std::lock_guard<std::mutex> hold(saved.mutex);
  std::optional<SavedFrame> frame = std::exchange(saved.frame, std::nullopt);

  if (frame) {
    (void)main->set_position(LogicalPosition{frame->x, frame->y});
    (void)main->set_inner_size(LogicalSize{frame->width, frame->height});
    return std::string("Window returned to its previous size.");
  }

  auto listed = app.displays();
  if (!listed) return listed.error();
  const std::vector<platform::Display>& displays = listed.value();
  if (displays.empty()) return platform::Error{"No displays found."};

  double left = std::numeric_limits<double>::max();
  double top = std::numeric_limits<double>::max();
  double right = -std::numeric_limits<double>::max();
  double bottom = -std::numeric_limits<double>::max();
  for (const platform::Display& d : displays) {
    const double s = d.scale_factor;
    const double x = d.position.x / s;
    const double y = d.position.y / s;
    take_smaller(left, x);
    take_smaller(top, y);
    take_larger(right, x + d.size.width / s);
    take_larger(bottom, y + d.size.height / s);
  }

  auto scale = main->scale_factor();
  const double s = scale ? scale.value() : 1.0;
  auto pos = main->outer_position();
  auto size = main->inner_size();
  if (pos && size) {
    saved.frame = SavedFrame{pos.value().x / s, pos.value().y / s, size.value().width / s,
                             size.value().height / s};
  }
  const FrameExtra extra = frame_extra(*main, s, size);

  (void)main->set_fullscreen(false);
  (void)main->unmaximize();
  const double y = top + top_offset(displays, top);
  (void)main->set_position(LogicalPosition{left, y});
  double height = bottom - y - extra.height;
  if (std::isnan(height) || height < smallest_height) height = smallest_height;
  (void)main->set_inner_size(LogicalSize{right - left - extra.width, height});

  return "Window spread across " + std::to_string(displays.size()) +
         " display(s). Choose the command again to return.";
}

}  // namespace tonalith::shell
