// One application window: a GtkWindow with the application menu bar over a
// web view that shows a page of the application's own assets.
#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "platform/bridge_script.h"
#include "platform/gtk/app.h"
#include "platform/url.h"

namespace tonalith::platform::gtk {

namespace {

GtkWin* self(gpointer data) { return static_cast<GtkWin*>(data); }

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkApp&>(self(data)->app_handle()).window_event(*self(data), WindowEventKind::CloseRequested);
  return FALSE;  // go on closing
}

void on_destroy(GtkWidget*, gpointer data) {
  GtkWin* win = self(data);
  static_cast<GtkApp&>(win->app_handle()).window_destroyed(*win);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data);

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  GtkWin* win = self(data);
  win->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  win->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  win->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  self(data)->focused = true;
  static_cast<GtkApp&>(self(data)->app_handle()).window_event(*self(data), WindowEventKind::Focused);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  self(data)->focused = false;
  return FALSE;
}

void on_scale(GObject*, GParamSpec*, gpointer data) {
  static_cast<GtkApp&>(self(data)->app_handle())
      .window_event(*self(data), WindowEventKind::ScaleFactorChanged);
}

// The page may not open windows of its own: a popup would share this view's
// message handlers, so none is ever made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// An editor page has no use for the browser's own menu: Back, Reload and
// the like would throw the whole session away without a question, and the
// image items mean nothing here. A text field keeps its editing items; a
// secondary click anywhere else shows no menu at all.
bool editing_item(WebKitContextMenuItem* item) {
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return !webkit_context_menu_item_is_separator(item);
    default:
      return false;
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;  // no menu
  std::vector<WebKitContextMenuItem*> dropped;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    if (!editing_item(item)) dropped.push_back(item);
  }
  for (WebKitContextMenuItem* item : dropped) webkit_context_menu_remove(menu, item);
  return webkit_context_menu_get_n_items(menu) == 0;
}

bool own_page(const char* uri) {
  if (!uri) return false;
  const auto url = parse_url(uri);
  return url && url->scheme == asset_scheme && url->host == asset_host;
}

bool is_local_data(const char* uri) {
  return uri && (g_str_has_prefix(uri, "blob:") || g_str_has_prefix(uri, "data:"));
}

// An application window only ever shows the application's own pages. A
// download the page starts (an anchor on a blob or data address) is let
// through in a window that takes downloads and always ends as a download.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  GtkWin* win = self(data);
  const bool downloads = win->config().accept_downloads;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (own_page(uri) || (downloads && is_local_data(uri))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (own_page(uri)) {
        webkit_policy_decision_use(decision);
      } else if (downloads && is_local_data(uri)) {
        webkit_policy_decision_download(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    default:
      webkit_policy_decision_ignore(decision);
      return TRUE;
  }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  GtkWin* win = self(data);
  static_cast<GtkApp&>(win->app_handle()).handle_message(*win, value, reply);
  return TRUE;
}

// The panels' lists scroll inside rounded bezels that clip them. Scrolled on
// the compositor's thread, each list is a layer of its own, and the
// compositor clips every such layer to its rounded corners through the
// stencil buffer on every frame it draws; where OpenGL is Mesa's software
// renderer (remote and virtual desktops, X servers without a GPU) that took
// about half of a slider step's CPU time (under Xvfb 160-300 ms of a step's
// 350-480 ms, spread over eight threads). Scrolled by the page's own
// thread, a list is painted into the window's layer and clipped as it is
// painted, once, where it changed.
void scroll_lists_on_page_thread(WebKitSettings* settings) {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    if (std::string_view(webkit_feature_get_identifier(feature)) == "AsyncOverflowScrolling") {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(all);
#else
  (void)settings;
#endif
}

gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  GtkWin* win = self(data);
  static_cast<GtkApp&>(win->app_handle()).run_file_chooser(*win, request);
  return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  self(data)->page_ended();
}

// Runs only for a key the page left alone: the web view passes those on to
// its parents after the page has had them.
gboolean on_key_left_by_page(GtkWidget*, GdkEventKey* event, gpointer data) {
  GtkWin* win = self(data);
  return static_cast<GtkApp&>(win->app_handle()).edit_key_left_by_page(*win, *event);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  self(data)->configured(event->x, event->y, event->width, event->height);
  return FALSE;
}

}  // namespace

GtkWin::GtkWin(GtkApp& app, WindowConfig config) : app_(app), config_(std::move(config)) {}

GtkWin::~GtkWin() {
  if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_.get(), this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    if (!destroyed_) gtk_widget_destroy(window_.get());
  }
}

void GtkWin::on_realize(GtkWidget*, gpointer self) {
  static_cast<GtkWin*>(self)->apply_sizes();
}

void GtkWin::apply_sizes() {
  GtkWindow* w = gtk_window();
  const int bar = menu_bar_height();
  GdkGeometry geometry{};
  int hints = 0;
  if (config_.min_inner_size) {
    geometry.min_width = static_cast<int>(std::lround(config_.min_inner_size->width));
    geometry.min_height = static_cast<int>(std::lround(config_.min_inner_size->height)) + bar;
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config_.max_inner_size) {
    geometry.max_width = static_cast<int>(std::lround(config_.max_inner_size->width));
    geometry.max_height = static_cast<int>(std::lround(config_.max_inner_size->height)) + bar;
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(w, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  gtk_window_resize(w, static_cast<int>(std::lround(config_.inner_size.width)),
                    static_cast<int>(std::lround(config_.inner_size.height)) + bar);
}

AppHandle& GtkWin::app_handle() { return app_; }

Status GtkWin::build() {
  window_ = GPtr<GtkWidget>::retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* w = GTK_WINDOW(window_.get());
  gtk_window_set_title(w, config_.title.c_str());
  gtk_window_set_resizable(w, config_.resizable);
  gtk_window_set_decorated(w, config_.decorations);
  gtk_window_set_focus_on_map(w, config_.focus);
  if (config_.position) {
    gtk_window_move(w, static_cast<int>(std::lround(config_.position->x)),
                    static_cast<int>(std::lround(config_.position->y)));
  }

  // The window's own colour shows until the page paints.
  const Rgba& bg = config_.background;
  const std::string name = "tonalith-window-" + config_.label;
  gtk_widget_set_name(window_.get(), name.c_str());
  css_ = GPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  const std::string css = "#" + name + " { background-color: rgba(" + std::to_string(bg.r) + "," +
                          std::to_string(bg.g) + "," + std::to_string(bg.b) + "," +
                          std::to_string(bg.a / 255.0) + "); }";
  gtk_css_provider_load_from_data(css_.get(), css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_.get()),
                                 GTK_STYLE_PROVIDER(css_.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  accels_ = GPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
  gtk_window_add_accel_group(w, accels_.get());

  // The bridge: its script runs before the page's, its channel answers.
  content_ = GPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  const std::string signal = std::string("script-message-with-reply-received::") + bridge_channel;
  g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(on_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(),
                                                                              bridge_channel, nullptr)) {
    return Error{"the bridge channel could not be registered"};
  }

  GPtr<WebKitSettings> settings = GPtr<WebKitSettings>::adopt(webkit_settings_new());
  // The inspector (a secondary click's "Inspect Element") is for development
  // builds alone, and there only when TONALITH_INSPECTOR=1 asks for it; the
  // shipped program reads no environment and keeps it off.
  gboolean inspector = FALSE;
#ifdef TONALITH_DEVELOPMENT_BUILD
  const char* asked = g_getenv("TONALITH_INSPECTOR");
  inspector = asked != nullptr && std::string_view(asked) == "1";
#endif
  webkit_settings_set_enable_developer_extras(settings.get(), inspector);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_enable_javascript(settings.get(), TRUE);
  webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
  scroll_lists_on_page_thread(settings.get());

  // Every window shows the same application, so every view after the first
  // shares its web process (a process of its own costs some 170 MB); each
  // keeps its own bridge script and channel. A related view takes its
  // context from the view it is related to.
  if (WebKitWebView* related = app_.any_web_view()) {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                         content_.get(), "settings", settings.get(), nullptr));
  } else {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(),
                                         "user-content-manager", content_.get(), "settings", settings.get(),
                                         nullptr));
  }
  const GdkRGBA view_bg{bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, bg.a / 255.0};
  webkit_web_view_set_background_color(view_, &view_bg);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "run-file-chooser", G_CALLBACK(on_run_file_chooser), this);
  g_signal_connect_after(view_, "key-press-event", G_CALLBACK(on_key_left_by_page), this);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  menu_bar_ = app_.build_menu_bar(*this, accels_.get());
  if (menu_bar_) {
    // The bar keeps the theme's own background rather than the window's dark
    // one, so it reads in light and dark themes alike.
    GPtr<GtkCssProvider> bar_css = GPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(bar_css.get(), "menubar { background-color: @theme_bg_color; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(menu_bar_), GTK_STYLE_PROVIDER(bar_css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_box_pack_start(GTK_BOX(box), menu_bar_, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_.get()), box);

  // Sizes given and read as inner sizes are the web view's area; the menu bar
  // above it comes on top. Its height is known only once the window has its
  // style, so the window's own sizes are set when it is realised.
  g_signal_connect(window_.get(), "realize", G_CALLBACK(on_realize), this);
  gtk_window_set_default_size(w, static_cast<int>(std::lround(config_.inner_size.width)),
                              static_cast<int>(std::lround(config_.inner_size.height)));

  g_signal_connect(window_.get(), "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_.get(), "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_.get(), "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_.get(), "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window_.get(), "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_.get(), "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_.get(), "notify::scale-factor", G_CALLBACK(on_scale), this);

  load_page(false);
  gtk_widget_grab_focus(GTK_WIDGET(view_));

  if (config_.maximized) gtk_window_maximize(w);
  if (config_.fullscreen) gtk_window_fullscreen(w);
  if (config_.visible) {
    gtk_widget_show_all(window_.get());
    if (config_.focus) gtk_window_present(w);
  }
  return ok();
}

void GtkWin::load_page(bool restarted) {
  webkit_user_content_manager_remove_all_scripts(content_.get());
  UserScriptPtr script(webkit_user_script_new(
      bridge_script(config_.label, bridge_key_, restarted).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content_.get(), script.get());
  const std::string page = std::string(asset_scheme) + "://" + asset_host + "/" + config_.url;
  webkit_web_view_load_uri(view_, page.c_str());
}

void GtkWin::page_ended() {
  if (!alive() || app_.quitting_) return;
  // The old page's listeners went with it; the new page registers its own.
  listeners_.clear();
  // A page that brings its process down every time it starts would otherwise
  // be restarted for ever: after a few restarts in a short time it stays down.
  const gint64 now = g_get_monotonic_time();
  constexpr gint64 window_us = 60 * G_USEC_PER_SEC;
  std::erase_if(restarts_, [&](gint64 t) { return now - t > window_us; });
  if (restarts_.size() >= 3) {
    const std::string base = std::string(asset_scheme) + "://" + asset_host + "/";
    webkit_web_view_load_alternate_html(
        view_,
        "<!doctype html><meta charset=utf-8><body style='background:#111;color:#ddd;font:15px sans-serif;"
        "padding:40px'>The editor stopped unexpectedly several times and was not restarted again. "
        "Quit the application and start it again.",
        base.c_str(), nullptr);
    return;
  }
  restarts_.push_back(now);
  load_page(true);
}

void GtkWin::configured(int x, int y, int width, int height) {
  const bool moved = x != last_x_ || y != last_y_;
  const bool resized = width != last_w_ || height != last_h_;
  last_x_ = x;
  last_y_ = y;
  last_w_ = width;
  last_h_ = height;
  if (resized) app_.window_event(*this, WindowEventKind::Resized);
  if (moved && alive()) app_.window_event(*this, WindowEventKind::Moved);
}

void GtkWin::on_destroyed() {
  destroyed_ = true;
  if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
  menu_bar_ = nullptr;
  view_ = nullptr;
}

Status GtkWin::require_alive() const {
  if (!alive()) return Error{"the window " + config_.label + " is closed"};
  return ok();
}

Origin GtkWin::page_origin() const {
  const char* uri = view_ && alive() ? webkit_web_view_get_uri(view_) : nullptr;
  if (own_page(uri)) return Origin{true, ""};
  return Origin{false, uri ? uri : ""};
}

void GtkWin::deliver(const std::string& event, const Json& payload) {
  if (!alive()) return;
  const auto it = listeners_.find(event);
  if (it == listeners_.end() || it->second.empty()) return;
  const std::string call = delivery_call(event, payload);
  webkit_web_view_evaluate_javascript(view_, call.c_str(), static_cast<gssize>(call.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

uint64_t GtkWin::add_listener(const std::string& event) {
  const uint64_t id = app_.next_listener_++;
  listeners_[event].insert(id);
  return id;
}

void GtkWin::remove_listener(const std::string& event, uint64_t id) {
  const auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  it->second.erase(id);
  if (it->second.empty()) listeners_.erase(it);
}

Status GtkWin::unminimize() {
  if (auto s = require_alive(); !s) return s;
  gtk_window_deiconify(gtk_window());
  return ok();
}

Status GtkWin::set_focus() {
  if (auto s = require_alive(); !s) return s;
  gtk_window_present(gtk_window());
  return ok();
}

Status GtkWin::close() {
  if (auto s = require_alive(); !s) return s;
  // Posted: the caller (a handler or a command) returns before the window goes.
  auto* keep = new std::weak_ptr<GtkWin>(weak_from_this());
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto* weak = static_cast<std::weak_ptr<GtkWin>*>(data);
        if (auto win = weak->lock(); win && win->alive()) gtk_window_close(win->gtk_window());
        return G_SOURCE_REMOVE;
      },
      keep, [](gpointer data) { delete static_cast<std::weak_ptr<GtkWin>*>(data); });
  return ok();
}

Result<PhysicalPosition> GtkWin::outer_position() const {
  if (auto s = require_alive(); !s) return s.error();
  const int scale = gtk_widget_get_scale_factor(window_.get());
  GdkWindow* gdk = gtk_widget_get_window(window_.get());
  int x = 0, y = 0;
  if (gdk) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    x = frame.x;
    y = frame.y;
  } else {
    gtk_window_get_position(GTK_WINDOW(window_.get()), &x, &y);
  }
  return PhysicalPosition{x * scale, y * scale};
}

Result<PhysicalSize> GtkWin::outer_size() const {
  if (auto s = require_alive(); !s) return s.error();
  const int scale = gtk_widget_get_scale_factor(window_.get());
  GdkWindow* gdk = gtk_widget_get_window(window_.get());
  int w = 0, h = 0;
  if (gdk) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    w = frame.width;
    h = frame.height;
  } else {
    gtk_window_get_size(GTK_WINDOW(window_.get()), &w, &h);
  }
  return PhysicalSize{static_cast<uint32_t>(w * scale), static_cast<uint32_t>(h * scale)};
}

Result<PhysicalSize> GtkWin::inner_size() const {
  if (auto s = require_alive(); !s) return s.error();
  const int scale = gtk_widget_get_scale_factor(window_.get());
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_.get()), &w, &h);
  h = std::max(0, h - menu_bar_height());
  return PhysicalSize{static_cast<uint32_t>(w * scale), static_cast<uint32_t>(h * scale)};
}

int GtkWin::menu_bar_height() const {
  if (!menu_bar_) return 0;
  int natural = 0;
  gtk_widget_get_preferred_height(menu_bar_, nullptr, &natural);
  return natural;
}

Result<double> GtkWin::scale_factor() const {
  if (auto s = require_alive(); !s) return s.error();
  return static_cast<double>(gtk_widget_get_scale_factor(window_.get()));
}

Result<std::optional<Display>> GtkWin::current_display() const {
  if (auto s = require_alive(); !s) return s.error();
  GdkWindow* gdk = gtk_widget_get_window(window_.get());
  if (!gdk) return std::optional<Display>{};
  GdkDisplay* display = gdk_window_get_display(gdk);
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
  if (!monitor) return std::optional<Display>{};
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    if (gdk_display_get_monitor(display, i) == monitor) {
      return std::optional<Display>{display_of(monitor, i)};
    }
  }
  return std::optional<Display>{display_of(monitor, 0)};
}

Status GtkWin::set_fullscreen(bool on) {
  if (auto s = require_alive(); !s) return s;
  if (on) {
    gtk_window_fullscreen(gtk_window());
  } else {
    gtk_window_unfullscreen(gtk_window());
  }
  return ok();
}

Status GtkWin::unmaximize() {
  if (auto s = require_alive(); !s) return s;
  gtk_window_unmaximize(gtk_window());
  return ok();
}

Status GtkWin::set_position(LogicalPosition position) {
  if (auto s = require_alive(); !s) return s;
  gtk_window_move(gtk_window(), static_cast<int>(std::lround(position.x)),
                  static_cast<int>(std::lround(position.y)));
  return ok();
}

Status GtkWin::set_inner_size(LogicalSize size) {
  if (auto s = require_alive(); !s) return s;
  if (size.width < 1 || size.height < 1) return Error{"a window size must be at least 1 x 1"};
  gtk_window_resize(gtk_window(), static_cast<int>(std::lround(size.width)),
                    static_cast<int>(std::lround(size.height)) + menu_bar_height());
  return ok();
}

}  // namespace tonalith::platform::gtk
