// A recording stand-in for the shell platform: scripted windows and displays,
// every call written down, failures injectable at each step, and an event
// loop reduced to "run what was posted once the current handler returns".
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tonalith::fake {

using platform::Display;
using platform::Error;
using platform::Json;
using platform::LogicalPosition;
using platform::LogicalSize;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using platform::Result;
using platform::Status;

class FakePlatform;

class FakeWindow : public platform::Window {
 public:
  FakeWindow(FakePlatform& owner, std::string label);

  // Scripted answers of the queries; assign an Error to make one fail.
  Result<PhysicalPosition> position = PhysicalPosition{0, 0};
  Result<PhysicalSize> outer = PhysicalSize{800, 628};
  Result<PhysicalSize> inner = PhysicalSize{800, 600};
  Result<double> scale = 1.0;
  Result<std::optional<Display>> display = std::optional<Display>{};

  // Injected failures of the operations (the error text to return).
  std::optional<std::string> fail_unminimize, fail_focus, fail_close, fail_fullscreen,
      fail_unmaximize, fail_set_position, fail_set_inner_size;

  // What the operations did.
  bool minimized = false;
  bool focused = false;
  bool fullscreen = false;
  bool maximized = false;
  int close_requests = 0;
  std::vector<LogicalPosition> positions_set;
  std::vector<LogicalSize> sizes_set;

  std::string label() const override { return label_; }
  platform::AppHandle& app_handle() override;

  Status unminimize() override;
  Status set_focus() override;
  Status close() override;

  Result<PhysicalPosition> outer_position() const override;
  Result<PhysicalSize> outer_size() const override;
  Result<PhysicalSize> inner_size() const override;
  Result<double> scale_factor() const override;
  Result<std::optional<Display>> current_display() const override;

  Status set_fullscreen(bool on) override;
  Status unmaximize() override;
  Status set_position(LogicalPosition position) override;
  Status set_inner_size(LogicalSize size) override;

 private:
  Status step(const std::string& name, const std::optional<std::string>& failure) const;
  double effective_scale() const;

  FakePlatform& owner_;
  std::string label_;
};

struct Emitted {
  std::string label;
  std::string event;
  Json payload;
  bool delivered;  // a window with that label existed
  bool operator==(const Emitted&) const = default;
};

// What the page got back from one invocation.
struct Reply {
  bool handled = false;  // the application's command handler took it
  int replies = 0;       // replies sent through the responder
  bool resolved = false;
  Json value;  // the resolved value or the rejection
};

class FakePlatform : public platform::Platform, public platform::AppHandle {
 public:
  FakePlatform() = default;
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;
  // Reaps the programs it started that are still unreaped.
  ~FakePlatform() override;

  // --- scripting

  std::shared_ptr<FakeWindow> add_window(const std::string& label);
  std::shared_ptr<FakeWindow> window(const std::string& label) const;

  Result<std::vector<Display>> display_list = std::vector<Display>{};
  std::optional<std::string> fail_create;  // create_window refuses with this text
  std::optional<std::string> fail_emit;
  // The menu-making call (0-based, counted over items, submenus, appends and
  // the menu itself) that fails with `menu_failure`.
  std::optional<std::size_t> fail_menu_step;
  std::string menu_failure = "menu step refused";
  // What run() reports after its loop (default: the application ended).
  std::optional<std::string> fail_run;
  // Run by run() as the event loop, after the menu and the main window exist.
  std::function<void(FakePlatform&)> loop;

  // --- records

  std::vector<std::string> calls;  // "main.set_position", "displays", ...
  // Sees every call as it is recorded, while the caller is still inside it.
  std::function<void(const std::string&)> observer;
  std::vector<platform::WindowConfig> created;
  std::vector<Emitted> emitted;
  int emit_attempts = 0;
  std::vector<std::string> menu_steps;  // "item about", "predefined Quit", ...
  std::optional<platform::Menu> menu;   // installed by run() or start()
  bool ran = false;
  std::optional<platform::ApplicationContext> context;

  // --- driving, as the platform's event loop would

  // Takes the builder's registrations and builds the menu, without a context;
  // the menu builder's error when it fails.
  Status start(platform::Builder&& builder);
  Reply invoke(const std::string& command, Json args = Json::object());
  void activate_menu(const std::string& id);
  // The window goes away (its own close button, say): Destroyed reaches the
  // window-event handlers.
  void destroy_window(const std::string& label);
  void send_window_event(const std::string& label, platform::WindowEventKind kind);
  // A download of window `window`'s page could not be written.
  void fail_download(const platform::DownloadFailure& failure);
  // A download of window `window`'s page was written under its final name.
  void save_download(const platform::DownloadSaved& saved);
  // A file the user gave window `window`'s page was kept from it.
  void refuse_file(const platform::FileRefusal& refusal);
  void post(std::function<void()> task);
  void flush();

  platform::StateStore& store() { return states_; }

  // --- Platform

  Status run(platform::Builder&& builder, platform::ApplicationContext context) override;

  // --- AppHandle

  platform::WindowRef get_window(const std::string& label) override;
  std::map<std::string, platform::WindowRef> windows() override;
  Result<platform::WindowRef> create_window(const platform::WindowConfig& config) override;
  Status emit_to(const std::string& label, const std::string& event, const Json& payload) override;
  Result<std::vector<Display>> displays() override;
  Result<platform::MenuItem> make_item(const platform::OwnItem& item) override;
  Result<platform::MenuItem> make_predefined(platform::PredefinedKind kind) override;
  Result<platform::Submenu> make_submenu(const std::string& title, bool enabled,
                                         std::vector<platform::MenuItem> items) override;
  Status append(platform::Submenu& submenu, platform::MenuItem item) override;
  Result<platform::Menu> make_menu(std::vector<platform::Submenu> submenus) override;
  const platform::StateStore& states() const override { return states_; }
  // Really starts the program; flush() reaps those that have ended, as the
  // real platform's loop does.
  Status start_program(const std::string& program, const std::vector<std::string>& args) override;
  // Programs started, as the program followed by its arguments.
  std::vector<std::vector<std::string>> started;
  std::vector<int> unreaped;

 private:
  friend class FakeWindow;
  bool menu_step(const std::string& description);
  void record(const std::string& call);
  void install(platform::Builder&& builder);

  std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
  std::deque<std::function<void()>> posted_;
  platform::StateStore states_;
  platform::MenuBuilder menu_builder_;
  std::vector<platform::MenuEventHandler> menu_handlers_;
  std::vector<platform::WindowEventHandler> window_handlers_;
  platform::CommandHandler command_handler_;
  std::vector<platform::DownloadFailedHandler> download_failed_handlers_;
  std::vector<platform::DownloadSavedHandler> download_saved_handlers_;
  std::vector<platform::FileRefusedHandler> file_refused_handlers_;
};

std::string kind_name(platform::PredefinedKind kind);

}  // namespace tonalith::fake
