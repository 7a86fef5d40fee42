// Test hooks of the GTK platform: start the real platform with a callback
// that runs inside its main loop and drives it step by step. No GTK header.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tonalith::platform::gtk {
class GtkApp;
}

namespace tonalith::platform::testing {

struct WindowInfo {
  std::string label;
  std::string title;
  bool mapped = false;
  // Logical pixels: the outer top-left corner and the inner size.
  int x = 0, y = 0;
  int width = 0, height = 0;
  std::string page;  // the web view's current address
};

// Valid while the platform runs. Every call runs on the main thread inside
// the loop; the waiting ones keep the loop turning until they are done.
class Driver {
 public:
  virtual ~Driver() = default;

  virtual AppHandle& app() = 0;

  // Turns the loop until `done` holds (true) or `timeout_ms` has passed (false).
  virtual bool wait_until(const std::function<bool()>& done, int timeout_ms) = 0;
  // Turns the loop for `ms` milliseconds.
  virtual void pump(int ms) = 0;

  // Runs `body` as the body of an async function in the page of window
  // `label` and gives its awaited result as JSON; a thrown error or a
  // rejected promise gives the error's text.
  virtual Result<Json> run_script(const std::string& label, const std::string& body,
                                  int timeout_ms = 10000) = 0;

  virtual std::vector<WindowInfo> windows() = 0;
  virtual std::optional<WindowInfo> window(const std::string& label) = 0;

  // The menu bar of window `label` as "Title" and "Title > Item" lines, with
  // the shown accelerator after a tab ("View > Zoom\tCtrl+Shift+D").
  virtual std::vector<std::string> menu_lines(const std::string& label) = 0;
  // Activates, in window `label`'s menu bar, the own item `id`, or the
  // predefined item of `kind`.
  virtual Status activate_menu_item(const std::string& label, const std::string& id) = 0;
  virtual Status activate_predefined(const std::string& label, PredefinedKind kind) = 0;
  // Sends a key press (cross-platform accelerator text) to window `label`.
  virtual Status send_key(const std::string& label, const std::string& accelerator) = 0;

  // Answers the file chooser that is open, or opens within `timeout_ms`, with
  // `path` as a user does (Control+L, the path, Return) and waits until it
  // has closed. Only ASCII paths.
  virtual Status answer_file_chooser(const std::string& path, int timeout_ms = 10000) = 0;

  // Writes a PNG of window `label`: its web view's visible part, or the
  // whole window as the display shows it.
  virtual Status snapshot_png(const std::string& label, const std::string& path,
                              bool whole_window) = 0;

  // Ends the main loop once the current callback returns.
  virtual void quit() = 0;
};

std::unique_ptr<Driver> make_driver(gtk::GtkApp& app);

// The real platform; `on_started` runs inside the main loop once the window
// "main" exists.
std::unique_ptr<Platform> make_gtk_platform_for_tests(std::function<void(Driver&)> on_started);

}  // namespace tonalith::platform::testing
