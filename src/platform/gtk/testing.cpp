#include "platform/gtk/testing.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>

#include "platform/accelerator.h"
#include "platform/gtk/app.h"

namespace tonalith::platform::testing {

namespace {

using namespace tonalith::platform::gtk;

struct GListDeleter {
  void operator()(GList* l) const { g_list_free(l); }
};
using GListPtr = std::unique_ptr<GList, GListDeleter>;

std::vector<GtkWidget*> children(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  if (!container || !GTK_IS_CONTAINER(container)) return out;
  GListPtr list(gtk_container_get_children(GTK_CONTAINER(container)));
  for (GList* l = list.get(); l; l = l->next) out.push_back(GTK_WIDGET(l->data));
  return out;
}

std::string item_text(GtkWidget* item) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
  if (child && GTK_IS_LABEL(child)) return gtk_label_get_text(GTK_LABEL(child));
  return "";
}

struct ScriptState {
  bool done = false;
  Result<Json> result = Error{"no result"};
};

struct SnapshotState {
  bool done = false;
  CairoSurfacePtr surface;
  std::string error;
};

// Runs xdotool with `args` and waits for it.
Status xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GError* raw = nullptr;
  gint status = 0;
  const gboolean ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                    nullptr, nullptr, &status, &raw);
  GErrorPtr error(raw);
  if (!ran) return Error{std::string("xdotool could not run: ") + (error ? error->message : "")};
  if (!g_spawn_check_wait_status(status, nullptr)) return Error{"xdotool failed"};
  return ok();
}

struct RootPoint {
  int x = 0, y = 0;
};

// The point (x, y) of `widget`, drawn in `gdk`, on the screen.
RootPoint root_point(GdkWindow* gdk, GtkWidget* widget, double x, double y) {
  double wx = x, wy = y;
  if (!gtk_widget_get_has_window(widget)) {
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    wx += a.x;
    wy += a.y;
  }
  int ox = 0, oy = 0;
  gdk_window_get_origin(gdk, &ox, &oy);
  return {static_cast<int>(std::lround(ox + wx)), static_cast<int>(std::lround(oy + wy))};
}

Status move_pointer(RootPoint p) {
  return xdotool({"mousemove", "--sync", std::to_string(p.x), std::to_string(p.y)});
}

// A press and a release of `button` at (x, y) of `widget`, made by the X
// server itself (XTest, through xdotool), so that every part of GTK and
// WebKit sees a real click, grabs and popups included.
Status send_click(GdkWindow* gdk, GtkWidget* widget, double x, double y, int button) {
  const RootPoint p = root_point(gdk, widget, x, y);
  return xdotool({"mousemove", "--sync", std::to_string(p.x), std::to_string(p.y), "click", std::to_string(button)});
}

bool drag_icon_shown() {
  GListPtr tops(gtk_window_list_toplevels());
  for (GList* l = tops.get(); l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (gtk_widget_get_mapped(w) && gtk_window_get_type_hint(GTK_WINDOW(w)) == GDK_WINDOW_TYPE_HINT_DND) return true;
  }
  return false;
}

// What a drag from the driver's own source window went through.
struct DragRun {
  std::vector<std::string> uris;
  bool began = false, ended = false, failed = false;
};

void on_source_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer data) {
  auto* run = static_cast<DragRun*>(data);
  std::vector<gchar*> uris;
  for (auto& u : run->uris) uris.push_back(u.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(selection, uris.data());
}

// GTK's own popup windows that are on screen.
std::vector<GtkWidget*> shown_popups() {
  std::vector<GtkWidget*> out;
  GListPtr tops(gtk_window_list_toplevels());
  for (GList* l = tops.get(); l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    // A tooltip (a cut name's whole text) is not a popup anyone opened.
    if (gtk_widget_get_mapped(w) && gtk_window_get_window_type(GTK_WINDOW(w)) == GTK_WINDOW_POPUP &&
        gtk_window_get_type_hint(GTK_WINDOW(w)) != GDK_WINDOW_TYPE_HINT_TOOLTIP && gtk_widget_get_window(w)) {
      out.push_back(w);
    }
  }
  return out;
}

// The labels of a popup's menu items, or of the rows of its list.
void collect_items(GtkWidget* widget, std::vector<std::string>& out) {
  if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) return;
  if (GTK_IS_MENU_ITEM(widget)) {
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
    out.push_back(text ? text : item_text(widget));
    return;
  }
  if (GTK_IS_TREE_VIEW(widget)) {
    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(widget));
    int column = -1;
    for (int c = 0; model && c < gtk_tree_model_get_n_columns(model); ++c) {
      if (gtk_tree_model_get_column_type(model, c) == G_TYPE_STRING) {
        column = c;
        break;
      }
    }
    GtkTreeIter iter;
    for (bool more = column >= 0 && gtk_tree_model_get_iter_first(model, &iter); more;
         more = gtk_tree_model_iter_next(model, &iter)) {
      gchar* text = nullptr;
      gtk_tree_model_get(model, &iter, column, &text, -1);
      GChars owned(text);
      out.push_back(text ? text : "");
    }
    return;
  }
  for (GtkWidget* child : children(widget)) collect_items(child, out);
}

// The mean brightness of a region of the screen.
double screen_brightness(const GdkRectangle& r) {
  if (r.width <= 0 || r.height <= 0) return 0;
  GPtr<GdkPixbuf> pixbuf =
      GPtr<GdkPixbuf>::adopt(gdk_pixbuf_get_from_window(gdk_get_default_root_window(), r.x, r.y, r.width, r.height));
  if (!pixbuf) return 0;
  const int w = gdk_pixbuf_get_width(pixbuf.get());
  const int h = gdk_pixbuf_get_height(pixbuf.get());
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const int channels = gdk_pixbuf_get_n_channels(pixbuf.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  double sum = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      sum += (p[0] + p[1] + p[2]) / 3.0;
    }
  }
  return sum / (static_cast<double>(w) * h);
}

class GtkDriver final : public Driver {
 public:
  explicit GtkDriver(GtkApp& app) : app_(app) {}

  AppHandle& app() override { return app_; }

  bool wait_until(const std::function<bool()>& done, int timeout_ms) override {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
    return true;
  }

  void pump(int ms) override {
    wait_until([] { return false; }, ms);
  }

  Result<Json> run_script(const std::string& label, const std::string& body, int timeout_ms) override {
    auto win = app_.find(label);
    if (!win || !win->web_view()) return Error{"no window " + label};
    auto* state = new std::shared_ptr<ScriptState>(std::make_shared<ScriptState>());
    std::shared_ptr<ScriptState> mine = *state;
    webkit_web_view_call_async_javascript_function(
        win->web_view(), body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<ScriptState>> holder(static_cast<std::shared_ptr<ScriptState>*>(data));
          ScriptState& s = **holder;
          GError* raw = nullptr;
          GPtr<JSCValue> value = GPtr<JSCValue>::adopt(
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw));
          GErrorPtr error(raw);
          if (error) {
            s.result = Error{error->message};
          } else if (!value || jsc_value_is_undefined(value.get())) {
            s.result = Json(nullptr);
          } else {
            GChars text(jsc_value_to_json(value.get(), 0));
            s.result = text ? Json::parse(text.get(), nullptr, false) : Json(nullptr);
          }
          s.done = true;
        },
        state);
    if (!wait_until([&] { return mine->done; }, timeout_ms)) return Error{"the script did not finish in time"};
    return mine->result;
  }

  std::optional<WindowInfo> window(const std::string& label) override {
    auto win = app_.find(label);
    if (!win) return std::nullopt;
    WindowInfo info;
    GtkWindow* w = win->gtk_window();
    info.label = label;
    info.title = gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
    info.mapped = gtk_widget_get_mapped(GTK_WIDGET(w));
    const double scale = win->scale_factor().ok() ? win->scale_factor().value() : 1.0;
    if (auto p = win->outer_position()) {
      info.x = static_cast<int>(p.value().x / scale);
      info.y = static_cast<int>(p.value().y / scale);
    }
    if (auto s = win->inner_size()) {
      info.width = static_cast<int>(s.value().width / scale);
      info.height = static_cast<int>(s.value().height / scale);
    }
    const char* uri = win->web_view() ? webkit_web_view_get_uri(win->web_view()) : nullptr;
    info.page = uri ? uri : "";
    info.focused = win->focused;
    info.minimized = win->minimized;
    return info;
  }

  std::vector<WindowInfo> windows() override {
    std::vector<WindowInfo> out;
    for (const auto& [label, w] : app_.windows()) {
      if (auto info = window(label)) out.push_back(*info);
    }
    return out;
  }

  std::vector<std::string> menu_lines(const std::string& label) override {
    std::vector<std::string> out;
    auto win = app_.find(label);
    if (!win) return out;
    for (GtkWidget* top : children(win->menu_bar())) {
      const std::string title = item_text(top);
      out.push_back(title);
      for (GtkWidget* item : children(gtk_menu_item_get_submenu(GTK_MENU_ITEM(top)))) {
        if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
          out.push_back(title + " > ---");
          continue;
        }
        std::string line = title + " > " + item_text(item);
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
        guint key = 0;
        GdkModifierType mods{};
        if (child && GTK_IS_ACCEL_LABEL(child)) {
          gtk_accel_label_get_accel(GTK_ACCEL_LABEL(child), &key, &mods);
        }
        if (key == 0) {
          // An accelerator bound through the window's accel group.
          GListPtr closures(gtk_widget_list_accel_closures(item));
          for (GList* l = closures.get(); l && key == 0; l = l->next) {
            auto* closure = static_cast<GClosure*>(l->data);
            GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
            GtkAccelKey* found = group ? gtk_accel_group_find(
                                             group,
                                             [](GtkAccelKey*, GClosure* c, gpointer data) -> gboolean {
                                               return c == data;
                                             },
                                             closure)
                                       : nullptr;
            if (found) {
              key = found->accel_key;
              mods = found->accel_mods;
            }
          }
        }
        if (key != 0) {
          GChars shown(gtk_accelerator_get_label(key, mods));
          line += std::string("\t") + shown.get();
        }
        out.push_back(line);
      }
    }
    return out;
  }

  GtkWidget* find_item(const std::string& label, const std::function<bool(GtkWidget*)>& match) {
    auto win = app_.find(label);
    if (!win) return nullptr;
    for (GtkWidget* top : children(win->menu_bar())) {
      for (GtkWidget* item : children(gtk_menu_item_get_submenu(GTK_MENU_ITEM(top)))) {
        if (match(item)) return item;
      }
    }
    return nullptr;
  }

  Status activate_menu_item(const std::string& label, const std::string& id) override {
    GtkWidget* item = find_item(label, [&](GtkWidget* w) {
      const char* data = static_cast<const char*>(g_object_get_data(G_OBJECT(w), menu_id_key));
      return data && id == data;
    });
    if (!item) return Error{"no menu item " + id + " in window " + label};
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    return ok();
  }

  Status activate_predefined(const std::string& label, PredefinedKind kind) override {
    GtkWidget* item = find_item(label, [&](GtkWidget* w) {
      return !GTK_IS_SEPARATOR_MENU_ITEM(w) && g_object_get_data(G_OBJECT(w), menu_kind_key) ==
                                                    GINT_TO_POINTER(static_cast<int>(kind)) &&
             g_object_get_data(G_OBJECT(w), menu_id_key) == nullptr &&
             g_object_get_data(G_OBJECT(w), menu_kind_key) != nullptr;
    });
    if (!item) return Error{"no such predefined item in window " + label};
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    return ok();
  }

  Status send_key(const std::string& label, const std::string& accelerator) override {
    auto win = app_.find(label);
    if (!win) return Error{"no window " + label};
    const auto acc = parse_accelerator(accelerator);
    if (!acc) return Error{"unreadable accelerator " + accelerator};
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win->gtk_window()));
    if (!gdk) return Error{"the window is not realised"};
    const guint keyval = gdk_keyval_from_name(acc->key.c_str());
    int mods = 0;
    if (acc->modifiers & ModControl) mods |= GDK_CONTROL_MASK;
    if (acc->modifiers & ModShift) mods |= GDK_SHIFT_MASK;
    if (acc->modifiers & ModAlt) mods |= GDK_MOD1_MASK;
    if (acc->modifiers & ModSuper) mods |= GDK_SUPER_MASK;
    press(gdk, keyval, mods);
    return ok();
  }

  Status press_keys(const std::string& label, const std::string& accelerator) override {
    const auto acc = parse_accelerator(accelerator);
    if (!acc) return Error{"unreadable accelerator " + accelerator};
    std::string chord;
    for (const auto& [bit, name] : {std::pair{ModControl, "ctrl+"}, std::pair{ModShift, "shift+"},
                                    std::pair{ModAlt, "alt+"}, std::pair{ModSuper, "super+"}}) {
      if (acc->modifiers & bit) chord += name;
    }
    chord += acc->key;
    if (auto s = focus_window(label); !s) return s;
    return xdotool({"key", chord});
  }

  Status type_text(const std::string& label, const std::string& text) override {
    if (auto s = focus_window(label); !s) return s;
    return xdotool({"type", "--delay", "30", text});
  }

  std::vector<IconSize> icon_sizes(const std::string& label) override {
    std::vector<IconSize> out;
    auto win = app_.find(label);
    GdkWindow* gdk = win ? gtk_widget_get_window(GTK_WIDGET(win->gtk_window())) : nullptr;
    if (!gdk) return out;
    GdkAtom type = nullptr;
    gint format = 0, length = 0;
    guchar* raw = nullptr;
    if (!gdk_property_get(gdk, gdk_atom_intern_static_string("_NET_WM_ICON"), gdk_atom_intern_static_string("CARDINAL"),
                          0, 64 << 20, FALSE, &type, &format, &length, &raw)) {
      return out;
    }
    std::unique_ptr<guchar, GFreeDeleter> data(raw);
    if (format != 32) return out;
    // Format 32 comes as longs: width, height, then that many pixels, again and again.
    const auto* values = reinterpret_cast<const long*>(data.get());
    const size_t n = static_cast<size_t>(length) / sizeof(long);
    for (size_t i = 0; i + 2 <= n;) {
      const long w = values[i], h = values[i + 1];
      if (w <= 0 || h <= 0 || i + 2 + static_cast<size_t>(w * h) > n) break;
      out.push_back(IconSize{static_cast<int>(w), static_cast<int>(h)});
      i += 2 + static_cast<size_t>(w * h);
    }
    return out;
  }

  Status answer_file_chooser(const std::string& path, int timeout_ms) override {
    GtkWidget* dialog = nullptr;
    const bool shown = wait_until(
        [&] {
          GListPtr list(gtk_window_list_toplevels());
          for (GList* l = list.get(); l; l = l->next) {
            GtkWidget* w = GTK_WIDGET(l->data);
            if (GTK_IS_FILE_CHOOSER_DIALOG(w) && gtk_widget_get_mapped(w)) dialog = w;
          }
          return dialog != nullptr;
        },
        timeout_ms);
    if (!shown) return Error{"no file chooser was shown"};
    GdkWindow* gdk = gtk_widget_get_window(dialog);
    if (!gdk) return Error{"the file chooser is not realised"};
    // As a user does: Control+L for the location entry, the path, Return.
    press(gdk, GDK_KEY_l, GDK_CONTROL_MASK);
    pump(200);
    for (gunichar c : std::u32string(path.begin(), path.end())) press(gdk, gdk_unicode_to_keyval(c), 0);
    pump(200);
    press(gdk, GDK_KEY_Return, 0);
    const bool closed = wait_until(
        [&] {
          GListPtr list(gtk_window_list_toplevels());
          for (GList* l = list.get(); l; l = l->next) {
            if (l->data == dialog && gtk_widget_get_mapped(GTK_WIDGET(l->data))) return false;
          }
          return true;
        },
        timeout_ms);
    if (!closed) return Error{"the file chooser did not take " + path};
    return ok();
  }

  Status focus_window(const std::string& label) override {
    auto win = app_.find(label);
    if (!win) return Error{"no window " + label};
    if (!win->focused) gtk_window_present(win->gtk_window());
    if (!wait_until([&] { return win->alive() && win->focused; }, 10000)) {
      return Error{"the window " + label + " did not get the keyboard focus"};
    }
    return ok();
  }

 private:

  // One key press and release delivered to `gdk`'s toplevel, as from the keyboard.
  void press(GdkWindow* gdk, guint keyval, int mods) {
    GdkDisplay* display = gdk_window_get_display(gdk);
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    guint16 code = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) && n > 0) {
      code = static_cast<guint16>(keys[0].keycode);
    }
    g_free(keys);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      // A press may have closed the window (Return in a dialog).
      if (type == GDK_KEY_RELEASE && !gdk_window_is_viewable(gdk)) break;
      GdkEventPtr event(gdk_event_new(type));
      event->key.window = GDK_WINDOW(g_object_ref(gdk));
      event->key.send_event = TRUE;
      event->key.time = GDK_CURRENT_TIME;
      event->key.state = static_cast<guint>(mods);
      event->key.keyval = keyval;
      event->key.hardware_keycode = code;
      if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
        gdk_event_set_device(event.get(), gdk_seat_get_keyboard(seat));
      }
      gtk_main_do_event(event.get());
    }
  }

 public:
  Status click(const std::string& label, double x, double y, int button) override {
    auto win = app_.find(label);
    if (!win || !win->web_view()) return Error{"no window " + label};
    GtkWidget* view = GTK_WIDGET(win->web_view());
    GdkWindow* gdk = gtk_widget_get_window(view);
    if (!gdk) return Error{"the window is not realised"};
    return send_click(gdk, view, x, y, button);
  }

  Result<bool> drag_files(const std::string& label, const std::vector<std::string>& paths, double x,
                          double y, bool drop) override {
    auto win = app_.find(label);
    if (!win || !win->web_view()) return Error{"no window " + label};
    GtkWidget* view = GTK_WIDGET(win->web_view());
    GdkWindow* gdk = gtk_widget_get_window(view);
    if (!gdk) return Error{"the window is not realised"};
    const RootPoint target = root_point(gdk, view, x, y);

    DragRun run;
    for (const auto& path : paths) {
      GChars uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
      if (!uri) return Error{"no file address for " + path};
      run.uris.emplace_back(uri.get());
    }
    // The source lies beside the target point, never over it.
    constexpr int side = 96, gap = 160;
    GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(source), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(source), side, side);
    gtk_window_move(GTK_WINDOW(source), target.x >= gap + side ? target.x - gap - side : target.x + gap,
                    std::max(0, target.y - side / 2));
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("files"));
    gtk_container_add(GTK_CONTAINER(source), box);
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_add_uri_targets(box);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_source_data_get), &run);
    g_signal_connect(box, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer d) {
                       static_cast<DragRun*>(d)->began = true;
                     }), &run);
    g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer d) {
                       static_cast<DragRun*>(d)->ended = true;
                     }), &run);
    g_signal_connect(box, "drag-failed", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult, gpointer d) {
                       static_cast<DragRun*>(d)->failed = true;
                       return FALSE;
                     }), &run);
    gtk_widget_show_all(source);
    const auto done = [&](Result<bool> result) {
      g_signal_handlers_disconnect_by_data(box, &run);
      gtk_widget_destroy(source);
      return result;
    };
    GdkWindow* box_gdk = nullptr;
    if (!wait_until(
            [&] {
              box_gdk = gtk_widget_get_window(box);
              return gtk_widget_get_mapped(box) && box_gdk && gdk_window_is_viewable(box_gdk);
            },
            5000)) {
      return done(Error{"the drag's source window was never shown"});
    }
    pump(100);
    const RootPoint start = root_point(box_gdk, box, side / 2.0, side / 2.0);

    // A hand's drag: onto the source from beside it (the press follows the
    // pointer's entry), press, a few steps to the target with the loop
    // turning between them, so that the engine answers each position, a rest
    // there, and the release.
    if (auto moved = move_pointer({start.x - 4, start.y - 4}); !moved) return done(moved.error());
    pump(30);
    if (auto moved = move_pointer(start); !moved) return done(moved.error());
    pump(50);
    if (auto pressed = xdotool({"mousedown", "1"}); !pressed) return done(pressed.error());
    pump(50);
    const auto glide = [&](RootPoint from, RootPoint to) -> Status {
      constexpr int steps = 12;
      for (int i = 1; i <= steps; ++i) {
        if (auto moved = move_pointer({from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
            !moved) {
          (void)xdotool({"mouseup", "1"});
          return moved;
        }
        pump(40);
      }
      return ok();
    };
    if (auto glided = glide(start, target); !glided) return done(glided.error());
    // A last small move on the target: the engine's answer to the entry may
    // still be on its way when the pointer stops.
    (void)move_pointer({target.x + 1, target.y});
    pump(300);
    if (!drop) {
      if (auto glided = glide(target, start); !glided) return done(glided.error());
      pump(100);
    }
    if (auto released = xdotool({"mouseup", "1"}); !released) return done(released.error());
    if (!wait_until([&] { return run.ended; }, 5000)) {
      return done(Error{run.began ? "the drag did not end after the release" : "no drag began on the source"});
    }
    // A drag that found no target has its icon slide back to where it
    // began, over the pointer: until it is gone, it would take the next press.
    if (!wait_until([] { return !drag_icon_shown(); }, 3000)) return done(Error{"the drag's icon stayed on screen"});
    return done(!run.failed);
  }

  std::vector<PopupInfo> popups() override {
    std::vector<PopupInfo> out;
    for (GtkWidget* w : shown_popups()) {
      PopupInfo info;
      collect_items(w, info.items);
      GdkRectangle frame;
      gdk_window_get_frame_extents(gtk_widget_get_window(w), &frame);
      info.x = frame.x;
      info.y = frame.y;
      info.width = frame.width;
      info.height = frame.height;
      info.brightness = screen_brightness(frame);
      out.push_back(std::move(info));
    }
    return out;
  }

  void close_popups() override {
    for (GtkWidget* w : shown_popups()) {
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
      if (child && GTK_IS_MENU_SHELL(child)) {
        gtk_menu_shell_cancel(GTK_MENU_SHELL(child));
      } else {
        press(gtk_widget_get_window(w), GDK_KEY_Escape, 0);
      }
    }
    pump(200);
  }

  int menu_bar_height(const std::string& label) override {
    auto win = app_.find(label);
    return win ? win->menu_bar_height() : 0;
  }

  double menu_bar_brightness(const std::string& label) override {
    auto win = app_.find(label);
    GtkWidget* bar = win ? win->menu_bar() : nullptr;
    GdkWindow* gdk = win ? gtk_widget_get_window(GTK_WIDGET(win->gtk_window())) : nullptr;
    if (!bar || !gdk) return 0;
    int x = 0, y = 0, ox = 0, oy = 0;
    gtk_widget_translate_coordinates(bar, GTK_WIDGET(win->gtk_window()), 0, 0, &x, &y);
    gdk_window_get_origin(gdk, &ox, &oy);
    GtkAllocation a;
    gtk_widget_get_allocation(bar, &a);
    return screen_brightness(GdkRectangle{ox + x, oy + y, a.width, a.height});
  }

  Status snapshot_png(const std::string& label, const std::string& path, bool whole_window) override {
    auto win = app_.find(label);
    if (!win) return Error{"no window " + label};
    if (whole_window) {
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win->gtk_window()));
      if (!gdk) return Error{"the window is not realised"};
      // Read from the screen, not from the window: the web view's composited
      // content is only there.
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      GPtr<GdkPixbuf> pixbuf = GPtr<GdkPixbuf>::adopt(gdk_pixbuf_get_from_window(
          gdk_get_default_root_window(), frame.x, frame.y, frame.width, frame.height));
      if (!pixbuf) return Error{"the window could not be read"};
      GError* raw = nullptr;
      gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", &raw, nullptr);
      GErrorPtr error(raw);
      if (error) return Error{error->message};
      return ok();
    }
    auto* state = new std::shared_ptr<SnapshotState>(std::make_shared<SnapshotState>());
    std::shared_ptr<SnapshotState> mine = *state;
    webkit_web_view_get_snapshot(
        win->web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<SnapshotState>> holder(static_cast<std::shared_ptr<SnapshotState>*>(data));
          GError* raw = nullptr;
          (*holder)->surface.reset(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &raw));
          GErrorPtr error(raw);
          if (error) (*holder)->error = error->message;
          (*holder)->done = true;
        },
        state);
    if (!wait_until([&] { return mine->done; }, 10000)) return Error{"the snapshot did not finish in time"};
    if (!mine->surface) return Error{"no snapshot: " + mine->error};
    if (cairo_surface_write_to_png(mine->surface.get(), path.c_str()) != CAIRO_STATUS_SUCCESS) {
      return Error{"cannot write " + path};
    }
    return ok();
  }

  void quit() override { app_.quit(); }

 private:
  GtkApp& app_;
};

}  // namespace

std::unique_ptr<Driver> make_driver(gtk::GtkApp& app) { return std::make_unique<GtkDriver>(app); }

std::filesystem::path make_temporary_home(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  const char* made = mkdtemp(pattern.data());
  if (!made) return {};
  const std::filesystem::path home = made;
  std::filesystem::create_directories(home / ".config");
  std::filesystem::create_directories(home / "Downloads");
  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
  // The file chooser keeps its own settings (its size, the last folder) in
  // the desktop's settings store; under test they stay in memory.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  // No accessibility bus under Xvfb; without this GTK waits for it.
  setenv("NO_AT_BRIDGE", "1", 1);
  return home;
}

bool wait_for_page(Driver& driver, const std::string& label, const std::string& condition,
                   int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    auto r = driver.run_script(label, "return Boolean(" + condition + ");", 2000);
    if (r && r.value() == Json(true)) return true;
    driver.pump(50);
  }
  return false;
}

}  // namespace tonalith::platform::testing
