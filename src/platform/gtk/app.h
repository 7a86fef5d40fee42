// The GTK platform's inner classes, shared by its sources and its test hooks.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/bridge_script.h"
#include "platform/context.h"
#include "platform/gtk/gobject.h"
#include "platform/platform.h"

namespace tonalith::platform::gtk {

inline constexpr const char* asset_scheme = "tonalith";
inline constexpr const char* asset_host = "localhost";
// Object data on the menu bar's items: an own item's id, a predefined item's kind.
inline constexpr const char* menu_id_key = "tonalith-menu-id";
inline constexpr const char* menu_kind_key = "tonalith-menu-kind";

class GtkApp;

class GtkWin final : public Window, public std::enable_shared_from_this<GtkWin> {
 public:
  GtkWin(GtkApp& app, WindowConfig config);
  ~GtkWin() override;

  // Builds the window, its menu bar and its web view, and loads its page.
  Status build();

  std::string label() const override { return config_.label; }
  AppHandle& app_handle() override;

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

  bool alive() const { return static_cast<bool>(window_) && !destroyed_; }
  const WindowConfig& config() const { return config_; }
  GtkWindow* gtk_window() const { return alive() ? GTK_WINDOW(window_.get()) : nullptr; }
  WebKitWebView* web_view() const { return alive() ? view_ : nullptr; }
  GtkWidget* menu_bar() const { return alive() ? menu_bar_ : nullptr; }
  // The height the menu bar takes above the web view, in logical pixels.
  int menu_bar_height() const;
  void apply_sizes();
  static void on_realize(GtkWidget*, gpointer self);

  // The page's origin as the access check sees it.
  Origin page_origin() const;
  // What the bridge script of this view's top-level document sends along.
  const std::string& bridge_key() const { return bridge_key_; }
  // Hands `event` to this window's page when a listener of it is registered.
  void deliver(const std::string& event, const Json& payload);

  // A configure event: reports Moved / Resized when they changed.
  void configured(int x, int y, int width, int height);

  uint64_t add_listener(const std::string& event);
  void remove_listener(const std::string& event, uint64_t id);

  // The web process behind this window's page ended (crashed, was killed or
  // ran out of memory): the page is loaded again, told that it was restarted.
  void page_ended();

  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool focused = false;

 private:
  friend class GtkApp;
  void on_destroyed();
  Status require_alive() const;
  void load_page(bool restarted);

  GtkApp& app_;
  WindowConfig config_;
  const std::string bridge_key_ = new_bridge_key();
  GPtr<GtkWidget> window_;
  GtkWidget* menu_bar_ = nullptr;     // owned by window_
  WebKitWebView* view_ = nullptr;     // owned by window_
  GPtr<WebKitUserContentManager> content_;
  GPtr<GtkAccelGroup> accels_;
  GPtr<GtkCssProvider> css_;
  bool destroyed_ = false;
  int last_x_ = 0, last_y_ = 0, last_w_ = 0, last_h_ = 0;
  std::map<std::string, std::set<uint64_t>> listeners_;
  std::vector<gint64> restarts_;  // monotonic times of the latest restarts
};

// Test hooks reach the running application through this.
struct StartedHook {
  std::function<void(GtkApp&)> fn;
};

class GtkApp final : public AppHandle {
 public:
  GtkApp(Builder&& builder, ApplicationContext context);
  ~GtkApp() override;

  Status start();  // menu, icon, the window "main"
  void quit();

  // AppHandle
  WindowRef get_window(const std::string& label) override;
  std::map<std::string, WindowRef> windows() override;
  Result<WindowRef> create_window(const WindowConfig& config) override;
  Status emit_to(const std::string& label, const std::string& event, const Json& payload) override;
  Result<std::vector<Display>> displays() override;
  Result<MenuItem> make_item(const OwnItem& item) override;
  Result<MenuItem> make_predefined(PredefinedKind kind) override;
  Result<Submenu> make_submenu(const std::string& title, bool enabled,
                               std::vector<MenuItem> items) override;
  Status append(Submenu& submenu, MenuItem item) override;
  Result<Menu> make_menu(std::vector<Submenu> submenus) override;
  const StateStore& states() const override { return builder_.states_; }
  Status start_program(const std::string& program, const std::vector<std::string>& args) override;

  Status emit_all(const std::string& event, const Json& payload);

  const ApplicationContext& context() const { return context_; }
  WebKitWebContext* web_context() const { return web_context_.get(); }
  std::shared_ptr<GtkWin> window_of(WebKitWebView* view);
  // The web view of a live window ("main" first), if any.
  WebKitWebView* any_web_view();
  std::shared_ptr<GtkWin> find(const std::string& label);

  // Called by the windows.
  void window_event(GtkWin& win, WindowEventKind kind);
  void window_destroyed(GtkWin& win);
  GtkWidget* build_menu_bar(GtkWin& win, GtkAccelGroup* accels);
  // A key that `win`'s page had and left alone: an Edit item's shortcut
  // (true) runs that item's editing command when a text field has focus.
  bool edit_key_left_by_page(GtkWin& win, const GdkEventKey& event);
  void handle_message(GtkWin& win, JSCValue* value, WebKitScriptMessageReply* reply);
  void handle_download(WebKitDownload* download);
  // Downloads `url`, the page's own data, under the page's name `name`.
  Status start_page_download(GtkWin& win, const std::string& url, const std::string& name);
  void decide_download_destination(WebKitDownload* download, const std::string& suggested);
  void download_failed(WebKitDownload* download, const GError* error);
  void download_finished(WebKitDownload* download);
  // Shows the photo chooser for a page's file input.
  void run_file_chooser(GtkWin& win, WebKitFileChooserRequest* request);
  // The regular files of `paths`; each other one is reported as refused to
  // the page of `window`.
  std::vector<std::string> readable_files(const std::string& window, const std::vector<std::string>& paths);
  // Files dragged onto a window: only regular ones reach its page, and the
  // others are reported once they are dropped.
  void filter_drop(WebKitWebView* view, GdkDragContext* context, GtkSelectionData* selection);
  void report_drop(GdkDragContext* context);
  // The page of `win` has taken the drop just made on it: its file input
  // opens, and its chooser is answered with the drop's files.
  Status hand_over_drop(GtkWin& win);
  // The user pressed a key or a button: a drop not yet handed over is not.
  void end_drop_handover() { handover_.reset(); }

  const std::vector<Menu>& menu() const { return menu_; }
  void activate_menu_id(const std::string& id);

  StartedHook started;

 private:
  Result<Json> builtin(GtkWin& win, const std::string& command, const Arguments& args);
  Result<Json> window_query(GtkWin& win, const std::string& name, const Arguments& args);
  void answer(GtkWin& win, JSCValue* value, Responder& responder);

  Builder builder_;
  ApplicationContext context_;
  GPtr<WebKitWebContext> web_context_;
  std::vector<Menu> menu_;  // none, or the one application menu
  std::map<std::string, std::shared_ptr<GtkWin>> windows_;
  uint64_t next_listener_ = 1;
  // A download is written to a temporary file in its folder and renamed to
  // its name once complete, so no half-written file ever carries that name.
  struct PendingDownload {
    std::string window;
    std::string folder;
    std::string base;  // the page's name made plain, before numbering
    std::string name;  // reserved while the download runs
    std::string temp;  // the temporary file, while it exists
    bool reported = false;
  };
  void report_download_failure(PendingDownload& pending, const std::string& reason);
  void remove_download_temp(PendingDownload& pending);
  void watch_drops();
  void unwatch_drops();
  // The signals drag-data-received, drag-drop, button-press-event and key-press-event.
  std::array<guint, 4> drop_hooks_{0, 0, 0, 0};
  std::array<gulong, 4> drop_hook_ids_{0, 0, 0, 0};
  // The refusals and kept files of the drag of `context` over `window`,
  // held for its drop until the drag is gone.
  void hold_drop(GdkDragContext* context, const std::string& window, std::vector<FileRefusal> refused,
                 std::vector<std::string> kept);
  void release_drop();
  static void on_drop_context_gone(gpointer app, GObject* context);
  GdkDragContext* drop_context_ = nullptr;    // the drag the refusals below belong to
  std::vector<FileRefusal> drop_refused_;
  bool drop_told_ = false;                    // its drop has come and they were told
  std::string drop_window_;
  std::vector<std::string> drop_kept_;        // its regular files, by path
  // The engine gives a page no file of a drop, but gives its file input the
  // files a chooser answers: the files of a drop just made are the answer to
  // the one chooser the page opens for it while it is being dropped.
  struct DropHandover {
    std::string window;
    std::vector<std::string> paths;
    gint64 at;  // monotonic time of the drop
    bool asked = false;  // the page asked for it, and its file input was opened
    bool fresh_for(const std::string& label) const;
  };
  std::optional<DropHandover> handover_;
  // The files of the drop handed to `window`'s chooser, if it has one to hand over.
  std::optional<std::vector<std::string>> take_drop(const std::string& window);
  std::set<std::string> reserved_downloads_;
  std::map<WebKitDownload*, PendingDownload> downloads_;
  bool quitting_ = false;
  bool loop_running_ = false;
  friend class GtkPlatform;
  friend class GtkWin;
};

Json display_json(const Display& d);
Display display_of(GdkMonitor* monitor, int index);
bool valid_label(const std::string& label);
bool valid_event_name(const std::string& name);

}  // namespace tonalith::platform::gtk
