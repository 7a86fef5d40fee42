// Test hooks of the GTK platform: start the real platform with a callback
// that runs inside its main loop and drives it step by step. No GTK header.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tonalith::platform::gtk {
class GtkApp;
}

namespace tonalith::platform::testing {

// A popup of GTK's own on screen: a menu (the page's context menu, a list's
// choices) with the labels of its items, where it lies in root coordinates,
// and the mean brightness (0 to 255) of its pixels as the display shows them.
struct PopupInfo {
  std::vector<std::string> items;
  int x = 0, y = 0, width = 0, height = 0;
  double brightness = 0;
};

struct WindowInfo {
  std::string label;
  std::string title;
  bool mapped = false;
  // Logical pixels: the outer top-left corner and the inner size.
  int x = 0, y = 0;
  int width = 0, height = 0;
  std::string page;  // the web view's current address
  bool focused = false;    // it has the keyboard focus
  bool minimized = false;  // iconified, as far as the window manager says
};

struct IconSize {
  int width = 0, height = 0;
  bool operator==(const IconSize&) const = default;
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
  // Brings window `label` to the front and waits until it has the keyboard
  // focus; then has the X server press the keys of `accelerator`, or type
  // `text`, as a keyboard does (XTest, through xdotool).
  virtual Status focus_window(const std::string& label) = 0;
  virtual Status press_keys(const std::string& label, const std::string& accelerator) = 0;
  virtual Status type_text(const std::string& label, const std::string& text) = 0;
  // The pictures of window `label`'s icon as the desktop reads them from the
  // window (_NET_WM_ICON), in the order given; none when it has no icon.
  virtual std::vector<IconSize> icon_sizes(const std::string& label) = 0;

  // Answers the file chooser that is open, or opens within `timeout_ms`, with
  // `path` as a user does (Control+L, the path, Return) and waits until it
  // has closed. Only ASCII paths.
  virtual Status answer_file_chooser(const std::string& path, int timeout_ms = 10000) = 0;
  // Presses and releases mouse button `button` (1 the primary, 3 the
  // secondary) at the point (x, y) of window `label`'s page, in CSS pixels.
  virtual Status click(const std::string& label, double x, double y, int button) = 0;
  // Drags the files `paths` onto the point (x, y) of window `label`'s page,
  // in CSS pixels, and lets go there, as from a file manager: the drag
  // starts on a small window of the driver's own that offers the files as a
  // URI list, and the X server presses, moves the pointer in steps and
  // releases (XTest, through xdotool) while the loop turns, so that the web
  // view takes the files through XDND like any other application's. Without
  // `drop` the pointer rests there and goes back, and lets go over the
  // source. Gives whether the page took the drop (false: the drag ended
  // without a drop).
  virtual Result<bool> drag_files(const std::string& label, const std::vector<std::string>& paths, double x,
                                  double y, bool drop) = 0;
  // The popups on screen now, and closing them all.
  virtual std::vector<PopupInfo> popups() = 0;
  virtual void close_popups() = 0;
  // Window `label`'s menu bar: its height, and the mean brightness of its
  // pixels as the display shows them.
  virtual int menu_bar_height(const std::string& label) = 0;
  virtual double menu_bar_brightness(const std::string& label) = 0;

  // Writes a PNG of window `label`: its web view's visible part, or the
  // whole window as the display shows it.
  virtual Status snapshot_png(const std::string& label, const std::string& path,
                              bool whole_window) = 0;

  // Ends the main loop once the current callback returns.
  virtual void quit() = 0;
};

std::unique_ptr<Driver> make_driver(gtk::GtkApp& app);

// Makes a new home under /tmp named after `prefix`, with a Downloads folder
// the desktop knows as such, and points HOME and the XDG folders into it, so
// that a run of the application under test touches none of the user's files.
// Call it before anything asks GLib for a folder: GLib reads them once.
// Gives an empty path when no folder could be made.
std::filesystem::path make_temporary_home(const std::string& prefix);

// Turns the loop until `condition`, a script expression, holds in the page
// of window `label` (true) or `timeout_ms` has passed (false).
bool wait_for_page(Driver& driver, const std::string& label, const std::string& condition,
                   int timeout_ms);

// The real platform; `on_started` runs inside the main loop once the window
// "main" exists.
std::unique_ptr<Platform> make_gtk_platform_for_tests(std::function<void(Driver&)> on_started);

}  // namespace tonalith::platform::testing
