// The application on GTK: windows by label, events, displays, the asset
// scheme, downloads and the run of the main loop.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "platform/download_name.h"
#include "platform/gtk/app.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/gtk/testing.h"

namespace tonalith::platform::gtk {

namespace {

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::vector<uint8_t>> bytes;
  if (path && app->context().assets) bytes = app->context().assets->get(path);

  std::string type;
  guint status = 200;
  const char* reason = "OK";
  std::vector<uint8_t> body;
  if (bytes) {
    body = std::move(*bytes);
    type = std::string(content_type_for(path));
  } else {
    status = 404;
    reason = "Not Found";
    const std::string text = std::string("404 Not Found: ") + (path ? path : "") + "\n";
    body.assign(text.begin(), text.end());
    type = "text/plain";
  }
  const gsize size = body.size();
  auto* owned = new std::vector<uint8_t>(std::move(body));
  GBytesPtr gbytes(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); },
      owned));
  GPtr<GInputStream> stream = GPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(gbytes.get()));
  GPtr<WebKitURISchemeResponse> response =
      GPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // The page's own fetches read the type from the headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  soup_message_headers_replace(headers, "Content-Length", std::to_string(size).c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  static_cast<GtkApp*>(data)->handle_download(download);
}

// The download callbacks run inside GObject signal emissions, where an
// exception would end the program; the names they handle come from the page.
template <class F>
void guarded(F&& body) {
  try {
    body();
  } catch (...) {
  }
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer data) {
  guarded([&] { static_cast<GtkApp*>(data)->decide_download_destination(download, suggested ? suggested : ""); });
  return TRUE;
}

void on_download_finished(WebKitDownload* download, gpointer data) {
  guarded([&] { static_cast<GtkApp*>(data)->download_finished(download); });
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer data) {
  guarded([&] { static_cast<GtkApp*>(data)->download_failed(download, error); });
}

std::string downloads_folder() {
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (special && *special) {
    std::error_code ec;
    std::filesystem::create_directories(special, ec);
    return special;
  }
  GChars cwd(g_get_current_dir());
  return cwd.get();
}

std::size_t name_max(const std::string& folder) {
  const long max = pathconf(folder.c_str(), _PC_NAME_MAX);
  return max > 0 ? static_cast<std::size_t>(max) : default_name_max;
}

// Moves `from` to `to` unless `to` exists; errno on failure.
bool rename_no_replace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link fails as well on an existing name.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

// The sizes desktops ask for, from task bars and title bars to Alt+Tab and
// docks. GDK leaves out every picture that would make the window's icon
// property larger than 256 K values, and a single 512 x 512 one is just over.
constexpr int icon_sizes[] = {16, 24, 32, 48, 64, 128, 256};

void set_default_icons(const WindowIcon& icon) {
  if (icon.width == 0 || icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4) return;
  // The pixels stay in the program's read-only data; the picture only refers to them.
  GPtr<GdkPixbuf> source = GPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
      icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
  std::vector<GPtr<GdkPixbuf>> scaled;
  GList* list = nullptr;
  for (const int size : icon_sizes) {
    if (static_cast<uint32_t>(size) > icon.width || static_cast<uint32_t>(size) > icon.height) break;
    const int height = static_cast<int>(std::lround(static_cast<double>(size) * icon.height / icon.width));
    scaled.push_back(GPtr<GdkPixbuf>::adopt(
        gdk_pixbuf_scale_simple(source.get(), size, std::max(1, height), GDK_INTERP_HYPER)));
    if (scaled.back()) list = g_list_append(list, scaled.back().get());
  }
  // An icon smaller than the smallest size is shown as it is.
  if (!list) list = g_list_append(list, source.get());
  gtk_window_set_default_icon_list(list);  // takes references of its own
  g_list_free(list);
}

}  // namespace

bool valid_label(const std::string& label) {
  if (label.empty()) return false;
  for (char c : label) {
    if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

Display display_of(GdkMonitor* monitor, int index) {
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  Display d;
  const char* model = gdk_monitor_get_model(monitor);
  d.name = model && *model ? model : "Display " + std::to_string(index + 1);
  d.position = PhysicalPosition{geometry.x * scale, geometry.y * scale};
  d.size = PhysicalSize{static_cast<uint32_t>(geometry.width * scale),
                        static_cast<uint32_t>(geometry.height * scale)};
  d.scale_factor = scale;
  GdkRectangle work;
  gdk_monitor_get_workarea(monitor, &work);
  d.work_area = PhysicalArea{PhysicalPosition{work.x * scale, work.y * scale},
                             PhysicalSize{static_cast<uint32_t>(work.width * scale),
                                          static_cast<uint32_t>(work.height * scale)}};
  return d;
}

Json display_json(const Display& d) {
  return Json{{"name", d.name},
              {"position", {{"x", d.position.x}, {"y", d.position.y}}},
              {"size", {{"width", d.size.width}, {"height", d.size.height}}},
              {"scaleFactor", d.scale_factor}};
}

GtkApp::GtkApp(Builder&& builder, ApplicationContext context)
    : builder_(std::move(builder)), context_(std::move(context)) {}

GtkApp::~GtkApp() {
  quitting_ = true;
  // Windows go before the web context they use.
  auto remaining = std::move(windows_);
  remaining.clear();
  if (web_context_) g_signal_handlers_disconnect_by_data(web_context_.get(), this);
}

Status GtkApp::start() {
  // Nothing of a run is kept: no cache, storage or cookies on disk. The
  // desktop's recently-used list is the toolkit's business and is left as it
  // keeps it: turning it off makes the file chooser save it back empty, which
  // would erase every other application's entries.
  web_context_ = GPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context_.get(), asset_scheme, serve_asset, this, nullptr);
  g_signal_connect(web_context_.get(), "download-started", G_CALLBACK(on_download_started), this);

  set_default_icons(context_.default_window_icon);

  if (builder_.menu_builder_) {
    auto menu = builder_.menu_builder_(*this);
    if (!menu) return Error{"the application menu could not be built: " + menu.error().message};
    menu_.push_back(std::move(menu).value());
  }

  for (const auto& config : context_.config.windows) {
    if (!config) continue;
    auto made = create_window(*config);
    if (!made) return made.error();
  }
  if (windows_.empty()) return Error{"the configuration names no window"};
  return ok();
}

void GtkApp::quit() {
  if (quitting_) return;
  quitting_ = true;
  if (loop_running_) gtk_main_quit();
}

WindowRef GtkApp::get_window(const std::string& label) { return find(label); }

std::shared_ptr<GtkWin> GtkApp::find(const std::string& label) {
  const auto it = windows_.find(label);
  if (it == windows_.end() || !it->second->alive()) return nullptr;
  return it->second;
}

std::map<std::string, WindowRef> GtkApp::windows() {
  std::map<std::string, WindowRef> out;
  for (const auto& [label, win] : windows_) {
    if (win->alive()) out.emplace(label, win);
  }
  return out;
}

WebKitWebView* GtkApp::any_web_view() {
  if (auto main = find("main"); main && main->web_view()) return main->web_view();
  for (const auto& [label, win] : windows_) {
    if (win->alive() && win->web_view()) return win->web_view();
  }
  return nullptr;
}

std::shared_ptr<GtkWin> GtkApp::window_of(WebKitWebView* view) {
  for (const auto& [label, win] : windows_) {
    if (win->alive() && win->web_view() == view) return win;
  }
  return nullptr;
}

Result<WindowRef> GtkApp::create_window(const WindowConfig& config) {
  if (!valid_label(config.label)) {
    return Error{"a window label may hold only letters, digits, '-', '/', ':' and '_': " + config.label};
  }
  if (find(config.label)) return Error{"a window labelled " + config.label + " already exists"};
  if (config.inner_size.width < 1 || config.inner_size.height < 1) {
    return Error{"a window size must be at least 1 x 1"};
  }
  auto win = std::make_shared<GtkWin>(*this, config);
  windows_[config.label] = win;
  if (auto built = win->build(); !built) {
    windows_.erase(config.label);
    return built.error();
  }
  return WindowRef(win);
}

Status GtkApp::emit_to(const std::string& label, const std::string& event, const Json& payload) {
  if (!valid_event_name(event)) {
    return Error{"an event name may hold only letters, digits, '-', '/', ':' and '_': " + event};
  }
  for (const auto& [l, win] : windows_) {
    if (l == label) win->deliver(event, payload);
  }
  return ok();
}

Status GtkApp::emit_all(const std::string& event, const Json& payload) {
  if (!valid_event_name(event)) {
    return Error{"an event name may hold only letters, digits, '-', '/', ':' and '_': " + event};
  }
  for (const auto& [l, win] : windows_) win->deliver(event, payload);
  return ok();
}

Result<std::vector<Display>> GtkApp::displays() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return Error{"no display is open"};
  std::vector<Display> out;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    out.push_back(display_of(gdk_display_get_monitor(display, i), i));
  }
  return out;
}

Status GtkApp::start_program(const std::string& program, const std::vector<std::string>& args) {
  auto pid = spawn_program(program, args);
  if (!pid) return pid.error();
  // The main loop's child watch reaps it when it ends: no thread of ours and
  // no signal handler besides the one the toolkit already keeps.
  g_child_watch_add(pid.value(), [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
  return ok();
}

void GtkApp::window_event(GtkWin& win, WindowEventKind kind) {
  if (quitting_) return;
  const WindowEvent event{kind};
  for (const auto& handler : builder_.window_event_handlers_) handler(win, event);
}

void GtkApp::window_destroyed(GtkWin& win) {
  // Keeps the window object alive through its last event.
  std::shared_ptr<GtkWin> keep = win.shared_from_this();
  win.on_destroyed();
  const auto it = windows_.find(win.label());
  if (it != windows_.end() && it->second.get() == &win) windows_.erase(it);
  window_event(win, WindowEventKind::Destroyed);
  if (windows_.empty()) quit();
}

void GtkApp::handle_download(WebKitDownload* download) {
  auto win = window_of(webkit_download_get_web_view(download));
  if (!win || !win->config().accept_downloads) {
    webkit_download_cancel(download);
    return;
  }
  downloads_[download] = PendingDownload{win->label(), "", "", "", "", false};
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), this);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), this);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), this);
}

void GtkApp::decide_download_destination(WebKitDownload* download, const std::string& suggested) {
  const auto it = downloads_.find(download);
  if (it == downloads_.end()) return;
  PendingDownload& pending = it->second;
  namespace fs = std::filesystem;
  pending.folder = downloads_folder();
  const fs::path folder = pending.folder;
  pending.base = plain_download_name(suggested);
  pending.name = free_download_name(
      pending.base,
      [&](const std::string& n) {
        const fs::path candidate = folder / n;
        std::error_code ec;
        return fs::exists(fs::symlink_status(candidate, ec)) || reserved_downloads_.count(candidate.string()) > 0;
      },
      name_max(pending.folder));
  reserved_downloads_.insert((folder / pending.name).string());

  std::string temp = (folder / ".tonalith-download-XXXXXX").string();
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    report_download_failure(pending, std::strerror(errno));
    webkit_download_cancel(download);
    return;
  }
  close(fd);
  pending.temp = temp;
  // The temporary file is ours and empty: the download writes into it.
  webkit_download_set_allow_overwrite(download, TRUE);
  set_download_destination(download, temp.c_str());
}

void GtkApp::report_download_failure(PendingDownload& pending, const std::string& reason) {
  remove_download_temp(pending);
  if (pending.reported) return;
  pending.reported = true;
  const DownloadFailure failure{pending.window, pending.name.empty() ? "the download" : pending.name, reason};
  for (const auto& handler : builder_.download_failed_handlers_) handler(*this, failure);
}

void GtkApp::remove_download_temp(PendingDownload& pending) {
  if (pending.temp.empty()) return;
  unlink(pending.temp.c_str());
  // The web engine may have written beside it while it ran.
  unlink((pending.temp + ".wkdownload").c_str());
  pending.temp.clear();
}

void GtkApp::download_failed(WebKitDownload* download, const GError* error) {
  const auto it = downloads_.find(download);
  if (it == downloads_.end()) return;
  std::string reason = error && error->message ? error->message : "the download failed";
  // The engine's write errors carry the system's text after its own words.
  if (const size_t colon = reason.rfind(": "); colon != std::string::npos) reason = reason.substr(colon + 2);
  // A write that fails is reported by the engine as a cancelled load; the
  // folder's file system tells why.
  struct statvfs space {};
  if (!it->second.folder.empty() && statvfs(it->second.folder.c_str(), &space) == 0) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    const guint64 expected = response ? webkit_uri_response_get_content_length(response) : 0;
    const guint64 free = static_cast<guint64>(space.f_bavail) * space.f_frsize;
    if (space.f_flag & ST_RDONLY) {
      reason = std::strerror(EROFS);
    } else if (expected > free) {
      reason = std::strerror(ENOSPC);
    }
  }
  report_download_failure(it->second, reason);
}

void GtkApp::download_finished(WebKitDownload* download) {
  g_signal_handlers_disconnect_by_data(download, this);
  const auto it = downloads_.find(download);
  if (it == downloads_.end()) return;
  PendingDownload& pending = it->second;
  namespace fs = std::filesystem;
  const fs::path folder = pending.folder;
  // "finished" follows "failed" too; only a download still holding its file is complete.
  if (!pending.reported && !pending.temp.empty()) {
    reserved_downloads_.erase((folder / pending.name).string());
    // A file may have taken the name meanwhile; the next free one is used then.
    for (int attempt = 0; !pending.temp.empty(); ++attempt) {
      const std::string target = (folder / pending.name).string();
      if (rename_no_replace(pending.temp, target)) {
        pending.temp.clear();
        break;
      }
      if (errno != EEXIST || attempt == 100) {
        report_download_failure(pending, std::strerror(errno));
        break;
      }
      pending.name = free_download_name(
          pending.base,
          [&](const std::string& n) {
            std::error_code ec;
            return fs::exists(fs::symlink_status(folder / n, ec)) ||
                   reserved_downloads_.count((folder / n).string()) > 0;
          },
          name_max(pending.folder));
    }
  }
  if (!pending.name.empty()) reserved_downloads_.erase((folder / pending.name).string());
  remove_download_temp(pending);
  downloads_.erase(it);
}

namespace {

// The page has one dark theme; GTK's own parts that show with it (a select's
// open list, the menu bar, the file chooser, the context menu) take the dark
// variant of the user's theme to match it.
void prefer_dark_variant() {
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
}

}  // namespace

// ---------------------------------------------------------------------------

class GtkPlatform final : public Platform {
 public:
  explicit GtkPlatform(std::function<void(testing::Driver&)> on_started = {})
      : on_started_(std::move(on_started)) {}

  Status run(Builder&& builder, ApplicationContext context) override {
    if (!gtk_init_check(nullptr, nullptr)) return Error{"no display could be opened"};
    prefer_dark_variant();
    auto app = std::make_unique<GtkApp>(std::move(builder), std::move(context));
    if (auto started = app->start(); !started) return started;
    std::unique_ptr<testing::Driver> driver;
    if (on_started_) {
      driver = testing::make_driver(*app);
      struct Start {
        std::function<void(testing::Driver&)>* fn;
        testing::Driver* driver;
      };
      auto* start = new Start{&on_started_, driver.get()};
      g_idle_add_full(
          G_PRIORITY_DEFAULT_IDLE,
          [](gpointer data) -> gboolean {
            auto* s = static_cast<Start*>(data);
            (*s->fn)(*s->driver);
            return G_SOURCE_REMOVE;
          },
          start, [](gpointer data) { delete static_cast<Start*>(data); });
    }
    if (!app->windows_.empty() && !app->quitting_) {
      app->loop_running_ = true;
      gtk_main();
      app->loop_running_ = false;
    }
    driver.reset();
    app.reset();
    // Let the windows' last events run out before the loop is left for good.
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    return ok();
  }

 private:
  std::function<void(testing::Driver&)> on_started_;
};

}  // namespace tonalith::platform::gtk

std::unique_ptr<tonalith::platform::Platform> make_gtk_platform() {
  return std::make_unique<tonalith::platform::gtk::GtkPlatform>();
}

namespace tonalith::platform::testing {

std::unique_ptr<Platform> make_gtk_platform_for_tests(std::function<void(Driver&)> on_started) {
  return std::make_unique<gtk::GtkPlatform>(std::move(on_started));
}

}  // namespace tonalith::platform::testing
