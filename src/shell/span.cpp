#include "shell/span.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

namespace tonalith::shell {

namespace {

using platform::LogicalPosition;
using platform::LogicalSize;

constexpr double title_offset = 25;
constexpr double height_allowance = 28;
constexpr double smallest_height = 600;

// A NaN candidate leaves the running value as it is.
void take_smaller(double& running, double candidate) {
  if (!std::isnan(candidate) && candidate < running) running = candidate;
}
void take_larger(double& running, double candidate) {
  if (!std::isnan(candidate) && candidate > running) running = candidate;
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

  (void)main->set_fullscreen(false);
  (void)main->unmaximize();
  const double y = top + title_offset;
  (void)main->set_position(LogicalPosition{left, y});
  double height = bottom - y - height_allowance;
  if (std::isnan(height) || height < smallest_height) height = smallest_height;
  (void)main->set_inner_size(LogicalSize{right - left, height});

  return "Window spread across " + std::to_string(displays.size()) +
         " display(s). Choose the command again to return.";
}

}  // namespace tonalith::shell
