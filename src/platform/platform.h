// The shell platform as the application's own code sees it: an application
// handle, windows looked up by label, displays, a menu description, events with
// JSON payloads, managed state and the handlers the application registers.
//
// This header is the whole boundary. The shell (src/shell) includes nothing
// else of the platform, never a GTK or WebKit header; the GTK/WebKitGTK
// implementation lives in src/platform/gtk and a recording fake in tests/native.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "context.h"

namespace tonalith::platform {

using Json = nlohmann::json;

// ---------------------------------------------------------------------------
// Results

struct Error {
  std::string message;
};

// A value or an error text; the error side is what the page or the caller sees.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

struct Unit {};
using Status = Result<Unit>;
inline Status ok() { return Unit{}; }

// ---------------------------------------------------------------------------
// Geometry. Physical values are what the windowing system reports; the shell
// divides them by the scale factor of the window or display they come from.

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
};
struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
};
struct LogicalPosition {
  double x = 0;
  double y = 0;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
};
struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct PhysicalArea {
  PhysicalPosition position;
  PhysicalSize size;
};

struct Display {
  std::string name;
  PhysicalPosition position;  // whole area, not the usable (work) area
  PhysicalSize size;
  double scale_factor = 1.0;
  // What is left for windows once panels, docks and a menu bar have taken
  // their part; none where the platform cannot tell.
  std::optional<PhysicalArea> work_area;
};

// ---------------------------------------------------------------------------
// Windows

class AppHandle;

struct WindowConfig {
  std::string label;
  std::string url = "index.html";  // a page of the application's own assets
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  std::optional<LogicalPosition> position;  // none: the platform places it
  Rgba background{255, 255, 255, 255};      // window and web view until the page paints
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  // When false the platform does not take file drops for itself: the web view
  // hands them to the page as ordinary drag-and-drop events.
  bool drag_drop_enabled = true;
  // When false the web view's own page-zoom keys are off.
  bool zoom_hotkeys_enabled = true;
  // Downloads the page starts are saved into the user's Downloads folder.
  bool accept_downloads = false;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual std::string label() const = 0;
  // The application the window belongs to: window-event handlers reach the
  // other windows and emit events through it.
  virtual AppHandle& app_handle() = 0;

  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  // Posted: the window closes by the regular path after the caller returns.
  virtual Status close() = 0;

  virtual Result<PhysicalPosition> outer_position() const = 0;
  virtual Result<PhysicalSize> outer_size() const = 0;
  virtual Result<PhysicalSize> inner_size() const = 0;
  virtual Result<double> scale_factor() const = 0;
  // The display that holds the window now; none when it is on no display.
  virtual Result<std::optional<Display>> current_display() const = 0;

  virtual Status set_fullscreen(bool on) = 0;
  virtual Status unmaximize() = 0;
  virtual Status set_position(LogicalPosition position) = 0;
  virtual Status set_inner_size(LogicalSize size) = 0;
};

using WindowRef = std::shared_ptr<Window>;

enum class WindowEventKind {
  Destroyed,
  Resized,
  Moved,
  CloseRequested,
  Focused,
  ScaleFactorChanged,
  DragDrop,
  ThemeChanged,
};

struct WindowEvent {
  WindowEventKind kind;
};

// ---------------------------------------------------------------------------
// Menu description. Items are made through the application handle so that the
// platform can refuse one (an accelerator it cannot parse, say).

enum class PredefinedKind {
  Separator,
  Services,
  Hide,
  HideOthers,
  ShowAll,
  Quit,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Minimize,
  Zoom,  // the window's maximise toggle
  Fullscreen,
  CloseWindow,
};

struct OwnItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;  // e.g. "CmdOrCtrl+Shift+D"
};

struct PredefinedItem {
  PredefinedKind kind;
};

using MenuItem = std::variant<OwnItem, PredefinedItem>;

struct Submenu {
  std::string title;
  bool enabled = true;
  std::vector<MenuItem> items;
};

struct Menu {
  std::vector<Submenu> submenus;
};

// ---------------------------------------------------------------------------
// Managed state: one value per type for the whole run.

class StateStore {
 public:
  template <class T>
  bool manage(T value) {
    auto key = std::type_index(typeid(T));
    if (values_.count(key)) return false;
    values_.emplace(key, std::make_shared<T>(std::move(value)));
    return true;
  }

  template <class T>
  Result<T*> get() const {
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) {
      return Error{std::string("state not managed: ") + typeid(T).name()};
    }
    return static_cast<T*>(it->second.get());
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

// ---------------------------------------------------------------------------
// The application handle

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // nullptr when no window has that label.
  virtual WindowRef get_window(const std::string& label) = 0;
  virtual std::map<std::string, WindowRef> windows() = 0;
  virtual Result<WindowRef> create_window(const WindowConfig& config) = 0;

  // Delivers `event` with `payload` to the page of every window labelled
  // `label`; a label without a window receives nothing and is no error.
  virtual Status emit_to(const std::string& label, const std::string& event,
                         const Json& payload) = 0;

  virtual Result<std::vector<Display>> displays() = 0;

  virtual Result<MenuItem> make_item(const OwnItem& item) = 0;
  virtual Result<MenuItem> make_predefined(PredefinedKind kind) = 0;
  virtual Result<Submenu> make_submenu(const std::string& title, bool enabled,
                                       std::vector<MenuItem> items) = 0;
  virtual Status append(Submenu& submenu, MenuItem item) = 0;
  virtual Result<Menu> make_menu(std::vector<Submenu> submenus) = 0;

  virtual const StateStore& states() const = 0;

  // Starts `program` (a path, run directly, no command interpreter) with
  // `args`, not waited for. The platform reaps it when it ends; its exit
  // status is never read. Fails with the system's text.
  virtual Status start_program(const std::string& program, const std::vector<std::string>& args) = 0;

  template <class T>
  Result<T*> state() const {
    return states().template get<T>();
  }
};

// ---------------------------------------------------------------------------
// Commands from the page

// Exactly one reply goes back to the calling page.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(const Json& value) = 0;
  virtual void reject(const Json& error) = 0;
};

struct Invocation {
  std::string command;
  Json args;  // always an object
  AppHandle& app;
  Responder& responder;
};

// The platform's own argument error: names the key and the command and says
// whether the key is missing or held something other than what was expected
// ("a string" unless told). The value found is quoted shortened and with any
// byte that is not UTF-8 replaced, so the text itself is always sendable.
Error argument_error(const std::string& command, const std::string& key,
                     const Json* found, const std::string& expected = "a string");

// Reads the arguments object of one command. Every read checks the value's
// type and answers with the argument error; nothing here throws, whatever the
// page sent. Optional keys treat null as absent.
class Arguments {
 public:
  Arguments(std::string command, Json args, std::string prefix = "")
      : command_(std::move(command)), args_(std::move(args)), prefix_(std::move(prefix)) {}

  Result<std::string> string(const std::string& key) const;
  Result<std::string> optional_string(const std::string& key, std::string fallback) const;
  // A finite number.
  Result<double> number(const std::string& key) const;
  // A whole number from 0 up, named `what` in the error ("a listener id").
  Result<uint64_t> unsigned_integer(const std::string& key, const std::string& what) const;
  // Any JSON value; null when the key is absent.
  Json any(const std::string& key) const;
  // The object under `key`, read with the key's name as prefix ("target.label").
  Result<Arguments> object(const std::string& key) const;

 private:
  const Json* find(const std::string& key) const;
  Error error(const std::string& key, const Json* found, const std::string& expected) const;

  std::string command_;
  Json args_;
  std::string prefix_;
};

// Reads page argument `key` of `inv` as a string.
Result<std::string> string_argument(const Invocation& inv, const std::string& key);

// Starts `program` with `args` as its arguments after its own name. The child
// gets the environment and standard input, output and error and no other
// descriptor of this process, whether or not it was marked close-on-exec.
// Gives the child's pid, which the caller must reap, or the system's text.
Result<int> spawn_program(const std::string& program, const std::vector<std::string>& args);

// The platform's rejection of a command that no handler knows.
Error command_not_found(const std::string& command);

// ---------------------------------------------------------------------------
// Registration and run

using MenuBuilder = std::function<Result<Menu>(AppHandle&)>;
using MenuEventHandler = std::function<void(AppHandle&, const std::string& id)>;
using WindowEventHandler = std::function<void(Window&, const WindowEvent&)>;
// True when the command was one of the application's and a reply was sent.
using CommandHandler = std::function<bool(Invocation&)>;

// A download that a window's page started and that could not be written:
// nothing of it is left in the folder.
struct DownloadFailure {
  std::string window;  // the label of the window whose page started it
  std::string name;    // the file name it was to be saved under
  std::string reason;  // the system's text, e.g. "No space left on device"
};
using DownloadFailedHandler = std::function<void(AppHandle&, const DownloadFailure&)>;

class Builder;

// A platform implementation: creates the main window from the context, runs
// the event loop on the calling (main) thread and returns when the
// application ends, or fails to start.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual Status run(Builder&& builder, ApplicationContext context) = 0;
};

class Builder {
 public:
  template <class T>
  Builder& manage(T value) {
    states_.manage(std::move(value));
    return *this;
  }
  Builder& menu(MenuBuilder builder) {
    menu_builder_ = std::move(builder);
    return *this;
  }
  Builder& on_menu_event(MenuEventHandler handler) {
    menu_event_handlers_.push_back(std::move(handler));
    return *this;
  }
  Builder& on_window_event(WindowEventHandler handler) {
    window_event_handlers_.push_back(std::move(handler));
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler) {
    command_handler_ = std::move(handler);
    return *this;
  }
  Builder& on_download_failed(DownloadFailedHandler handler) {
    download_failed_handlers_.push_back(std::move(handler));
    return *this;
  }

  Status run(Platform& platform, ApplicationContext context) && {
    return platform.run(std::move(*this), std::move(context));
  }

  StateStore states_;
  MenuBuilder menu_builder_;
  std::vector<MenuEventHandler> menu_event_handlers_;
  std::vector<WindowEventHandler> window_event_handlers_;
  CommandHandler command_handler_;
  std::vector<DownloadFailedHandler> download_failed_handlers_;
};

}  // namespace tonalith::platform
