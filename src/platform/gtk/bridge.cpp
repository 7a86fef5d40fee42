// The native end of the page's bridge: every message is checked against the
// calling view's current page, built-in commands against the access tables,
// and everything else goes to the application's command handler.
#include <cmath>

#include "platform/gtk/app.h"

namespace tonalith::platform::gtk {

namespace {

// Far more than any message of the application nests; a deeper one is refused
// before anything reads it.
constexpr int max_message_depth = 64;

// One reply to one page call, sent at most once. The page's script unwraps
// the envelope into a resolved or rejected promise.
class ReplyResponder final : public Responder {
 public:
  // Takes its own reference on the reply and retains the context, so both stay alive for as long
  // as the responder does, whatever the signal emission does with its own references.
  ReplyResponder(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(GPtr<JSCContext>::retain(context)) {}
  // If the responder is destroyed without an answer, the page's promise is rejected rather than
  // left pending. A command handler that claims a command but never resolves it ends up here when
  // `handle_message` returns.
  ~ReplyResponder() override {
    if (!done_) send(Json{{"ok", false}, {"error", "the command gave no answer"}});
  }

  void resolve(const Json& value) override { send(Json{{"ok", true}, {"value", value}}); }
  void reject(const Json& error) override { send(Json{{"ok", false}, {"error", error}}); }
  bool done() const { return done_; }

 private:
  // `done_` is set before sending, so only the first `resolve` or `reject` reaches the page; later
  // calls and the destructor's fallback do nothing.
  void send(const Json& envelope) {
    if (done_) return;
    done_ = true;
    // Compact output with non-ASCII left as is; the replace handler turns invalid UTF-8 in any
    // string into U+FFFD instead of throwing, so a bad byte in a command's result cannot turn the
    // answer into an exception.
    const std::string text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
    // The JSON text is parsed back into a value inside the page's own script context. Adopted,
    // because the call returns a new reference.
    GPtr<JSCValue> value = GPtr<JSCValue>::adopt(jsc_value_new_from_json(context_.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
  }

  ReplyPtr reply_;
  GPtr<JSCContext> context_;
  bool done_ = false;
};

Json size_json(PhysicalSize s) { return Json{{"width", s.width}, {"height", s.height}}; }
Json position_json(PhysicalPosition p) { return Json{{"x", p.x}, {"y", p.y}}; }

// An error passes through unchanged; a value is mapped by `f`. For example, an inner size of
// 800×600 becomes {"width":800,"height":600}.
template <class T>
Result<Json> as_json(const Result<T>& r, Json (*f)(T)) {
  if (!r) return r.error();
  return f(r.value());
}

}  // namespace

// The responder is a local: whatever path `answer` takes, the page gets exactly one envelope by
// the time this returns.
void GtkApp::handle_message(GtkWin& win, JSCValue* value, WebKitScriptMessageReply* reply) {
  ReplyResponder responder(reply, jsc_value_get_context(value));
  // This runs inside a GObject signal emission, where an exception would end
  // the program: whatever a command does, the page gets an answer instead.
  try {
    answer(win, value, responder);
  } catch (const std::exception& e) {
    responder.reject(std::string("the command failed: ") + e.what());
  } catch (...) {
    responder.reject("the command failed");
  }
}

// Checks run in a fixed order: origin, nesting depth, view key, then download, drop, built-in
// command and application command. Each branch answers once and returns, so a message carrying
// both "download" and "cmd" only starts the download.
void GtkApp::answer(GtkWin& win, JSCValue* value, Responder& responder) {
  // Only the application's own pages get an answer: a page of any other
  // origin that somehow reached the channel gets a refusal and nothing runs.
  const Origin origin = win.page_origin();
  if (!origin.local) {
    responder.reject("this page may not call the application");
    return;
  }

  // Stays null when the value cannot be turned into JSON text. A null message then fails the key
  // check below.
  Json message;
  bool too_deep = false;
  {
    GChars text(jsc_value_to_json(value, 0));
    if (text) {
      // The callback sees every nesting level. Once any level passes the limit, the flag stays set
      // and every later element is discarded. With exceptions off, malformed text yields a
      // discarded value rather than a throw, and that value is refused as having no key.
      message = Json::parse(
          text.get(),
          [&](int depth, Json::parse_event_t, Json&) {
            if (depth > max_message_depth) too_deep = true;
            return !too_deep;
          },
          false);
    }
  }
  if (too_deep) {
    responder.reject("a bridge message may nest at most " + std::to_string(max_message_depth) + " levels");
    return;
  }
  // WebKitGTK does not say which frame posted a message; only the script in
  // the top-level document knows the view's key.
  const auto key = message.is_object() ? message.find("key") : message.end();
  // A key of the wrong type is treated like a missing or wrong one: the same refusal, and nothing
  // runs.
  if (!message.is_object() || key == message.end() || !key->is_string() ||
      key->get_ref<const std::string&>() != win.bridge_key()) {
    responder.reject("only the application's own page may call it");
    return;
  }
  if (const auto download = message.find("download"); download != message.end()) {
    const Json& d = *download;
    // Both fields must be strings; a download with a missing field or a field of another type is
    // refused before anything is started.
    if (!d.is_object() || !d.contains("url") || !d["url"].is_string() || !d.contains("name") ||
        !d["name"].is_string()) {
      responder.reject("a download needs an address and a name");
      return;
    }
    const Status started = start_page_download(win, d["url"].get<std::string>(), d["name"].get<std::string>());
    if (started) {
      responder.resolve(nullptr);
    } else {
      responder.reject(started.error().message);
    }
    return;
  }
  // Only the presence of "drop" matters, not its value. `hand_over_drop` refuses if the handover
  // was already asked for, or if no drop landed on this window recently. Otherwise it has the
  // page's file input clicked, so the drop's files reach the next chooser.
  if (message.contains("drop")) {
    const Status handed = hand_over_drop(win);
    if (handed) {
      responder.resolve(nullptr);
    } else {
      responder.reject(handed.error().message);
    }
    return;
  }
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    responder.reject("a bridge message needs a command name");
    return;
  }
  const std::string command = message["cmd"].get<std::string>();
  // Missing or non-object "args" become an empty object instead of a refusal. The message is moved
  // from here and not read again.
  Json args = Json::object();
  if (const auto it = message.find("args"); it != message.end() && it->is_object()) args = std::move(*it);

  // `rfind` from position 0 is a prefix test. The window label is passed for both the window and
  // the web view, because each window's one view carries the window's label.
  if (command.rfind("plugin:", 0) == 0) {
    if (!access_allowed(context_.access, command, win.label(), win.label(), origin)) {
      responder.reject(command + " not allowed in window " + win.label() + " by the access rules");
      return;
    }
    auto result = builtin(win, command, Arguments(command, args));
    if (result) {
      responder.resolve(result.value());
    } else {
      responder.reject(result.error().message);
    }
    return;
  }

  // The handler returns whether it knows the command. It may answer now or later through the
  // responder. With no handler installed, every non-built-in command is reported as not found.
  Invocation invocation{command, args, *this, responder};
  const bool handled = builder_.command_handler_ && builder_.command_handler_(invocation);
  if (!handled) responder.reject(command_not_found(command).message);
}

// "plugin:" is 7 characters. For "plugin:event|listen", `bar` is 12, so `group` is "event" and
// `name` is "listen". Without a bar, both are empty and the command falls through to the final
// error.
Result<Json> GtkApp::builtin(GtkWin& win, const std::string& command, const Arguments& args) {
  const size_t bar = command.find('|');
  const std::string group = command.substr(7, bar == std::string::npos ? 0 : bar - 7);
  const std::string name = bar == std::string::npos ? "" : command.substr(bar + 1);

  if (group == "event") {
    if (name == "listen") {
      auto event = args.string("event");
      if (!event) return event.error();
      if (!valid_event_name(event.value())) return Error{"invalid event name: " + event.value()};
      // The handle names a function in the page; the shell only checks its form.
      auto handler = args.unsigned_integer("handler", "a callback handle");
      if (!handler) return handler.error();
      return Json(win.add_listener(event.value()));
    }
    if (name == "unlisten") {
      auto event = args.string("event");
      if (!event) return event.error();
      auto id = args.unsigned_integer("eventId", "a listener id");
      if (!id) return id.error();
      // Answers null whether or not a listener with that id existed.
      win.remove_listener(event.value(), id.value());
      return Json(nullptr);
    }
    if (name == "emit" || name == "emit_to") {
      auto event = args.string("event");
      if (!event) return event.error();
      const Json payload = args.any("payload");
      Status sent = ok();
      if (name == "emit") {
        sent = emit_all(event.value(), payload);
      } else {
        auto target = args.object("target");
        if (!target) return target.error();
        // A missing "kind" defaults to the empty string, which is not "Any". Such a target must
        // name a label.
        auto kind = target.value().optional_string("kind", "");
        if (!kind) return kind.error();
        if (kind.value() == "Any") {
          sent = emit_all(event.value(), payload);
        } else {
          auto label = target.value().string("label");
          if (!label) return label.error();
          sent = emit_to(label.value(), event.value(), payload);
        }
      }
      if (!sent) return sent.error();
      return Json(nullptr);
    }
  }

  if (group == "app") {
    if (name == "name") return Json(context_.package_info.name);
    if (name == "version") return Json(context_.package_info.version.to_string());
    if (name == "identifier") return Json(context_.config.identifier);
    if (name == "bundle_type") return Json(nullptr);  // not run from an installed package
    if (name == "supports_multiple_windows") return Json(true);
    if (name == "platform_version") {
      return Json("GTK " + toolkit_version() + ", WebKitGTK " + web_engine_version());
    }
  }

  if (group == "window") return window_query(win, name, args);

  if (group == "webview") {
    // Every window is listed with its web view under the same label.
    if (name == "get_all_webviews") {
      Json list = Json::array();
      for (const auto& [label, w] : windows()) {
        list.push_back(Json{{"label", label}, {"windowLabel", label}});
      }
      return list;
    }
    // The allocation is in logical pixels and is multiplied by the scale factor. For example, a
    // 400-pixel-wide view at scale 2 reports a width of 800. The position is the one GTK allocated
    // to the view.
    if (name == "webview_position" || name == "webview_size") {
      auto label = args.optional_string("label", win.label());
      if (!label) return label.error();
      auto target = find(label.value());
      if (!target || !target->web_view()) return Error{"no web view with that label"};
      GtkAllocation a;
      gtk_widget_get_allocation(GTK_WIDGET(target->web_view()), &a);
      const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(target->web_view()));
      if (name == "webview_position") return Json{{"x", a.x * scale}, {"y", a.y * scale}};
      return Json{{"width", a.width * scale}, {"height", a.height * scale}};
    }
    if (name == "internal_toggle_devtools") {
      return Error{"the web inspector is turned off in this application"};
    }
  }

  // Unknown groups, and unknown names within known groups, both end here.
  return Error{command + " is not available on this platform"};
}

// Queries that need no window come first. Everything after them resolves a target window from
// "label", defaulting to the caller.
Result<Json> GtkApp::window_query(GtkWin& caller, const std::string& name, const Arguments& args) {
  if (name == "get_all_windows") {
    Json list = Json::array();
    for (const auto& [label, w] : windows()) list.push_back(label);
    return list;
  }
  if (name == "available_monitors" || name == "primary_monitor" || name == "monitor_from_point") {
    auto all = displays();
    if (!all) return all.error();
    if (name == "available_monitors") {
      Json list = Json::array();
      for (const auto& d : all.value()) list.push_back(display_json(d));
      return list;
    }
    if (name == "primary_monitor") {
      GdkDisplay* display = gdk_display_get_default();
      // GTK may report no primary monitor; the first monitor stands in. The loop finds that
      // monitor's index, which `display_of` needs.
      GdkMonitor* primary = display ? gdk_display_get_primary_monitor(display) : nullptr;
      if (!primary && display && gdk_display_get_n_monitors(display) > 0) {
        primary = gdk_display_get_monitor(display, 0);
      }
      if (!primary) return Json(nullptr);
      for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        if (gdk_display_get_monitor(display, i) == primary) return display_json(display_of(primary, i));
      }
      return Json(nullptr);
    }
    auto px = args.number("x");
    if (!px) return px.error();
    auto py = args.number("y");
    if (!py) return py.error();
    const double x = px.value(), y = py.value();
    // Monitor bounds are half-open, and the first match wins. A monitor at x=0 with width 1920
    // holds x=1919 but not x=1920. A point on no monitor answers null.
    for (const auto& d : all.value()) {
      if (x >= d.position.x && y >= d.position.y && x < d.position.x + static_cast<double>(d.size.width) &&
          y < d.position.y + static_cast<double>(d.size.height)) {
        return display_json(d);
      }
    }
    return Json(nullptr);
  }
  if (name == "cursor_position") {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return Error{"no pointer device"};
    int x = 0, y = 0;
    // The pointer's position is returned as GDK gives it. Unlike `inner_position`, no scale factor
    // is applied.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return Json{{"x", x}, {"y", y}};
  }

  auto label = args.optional_string("label", caller.label());
  if (!label) return label.error();
  auto win = find(label.value());
  if (!win) return Error{"no window with that label"};
  GtkWindow* w = win->gtk_window();
  if (name == "inner_size") return as_json(win->inner_size(), size_json);
  if (name == "outer_size") return as_json(win->outer_size(), size_json);
  if (name == "outer_position") return as_json(win->outer_position(), position_json);
  if (name == "inner_position") {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    int x = 0, y = 0;
    // An unrealized window has no GDK window, so the origin stays 0,0.
    if (gdk) gdk_window_get_origin(gdk, &x, &y);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    return Json{{"x", x * scale}, {"y", y * scale}};
  }
  if (name == "scale_factor") {
    auto s = win->scale_factor();
    if (!s) return s.error();
    return Json(s.value());
  }
  if (name == "current_monitor") {
    auto d = win->current_display();
    if (!d) return d.error();
    return d.value() ? display_json(*d.value()) : Json(nullptr);
  }
  // A window without a title answers the empty string, not null.
  if (name == "title") return Json(std::string(gtk_window_get_title(w) ? gtk_window_get_title(w) : ""));
  // Maximized, minimized and fullscreen come from state the window object keeps, not from a fresh
  // query to GTK.
  if (name == "is_maximized") return Json(win->maximized);
  if (name == "is_minimized") return Json(win->minimized);
  if (name == "is_fullscreen") return Json(win->fullscreen);
  if (name == "is_focused") return Json(static_cast<bool>(gtk_window_is_active(w)));
  if (name == "is_visible") return Json(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w))));
  if (name == "is_decorated") return Json(static_cast<bool>(gtk_window_get_decorated(w)));
  if (name == "is_resizable") return Json(static_cast<bool>(gtk_window_get_resizable(w)));
  // Maximizable mirrors resizable, matching the toggle below, which does nothing on a window that
  // cannot be resized.
  if (name == "is_maximizable") return Json(static_cast<bool>(gtk_window_get_resizable(w)));
  if (name == "is_minimizable" || name == "is_closable" || name == "is_enabled") return Json(true);
  if (name == "is_always_on_top") return Json(false);
  if (name == "theme") {
    gboolean dark = FALSE;
    if (GtkSettings* s = gtk_settings_get_default()) {
      // Only the prefer-dark setting is read. Without settings, or with the setting off, the
      // answer is "light".
      g_object_get(s, "gtk-application-prefer-dark-theme", &dark, nullptr);
    }
    return Json(dark ? "dark" : "light");
  }
  if (name == "internal_toggle_maximize") {
    if (!gtk_window_get_resizable(w)) return Json(nullptr);
    // The stored maximized flag picks the direction. The actual change arrives later, through GTK.
    if (win->maximized) {
      gtk_window_unmaximize(w);
    } else {
      gtk_window_maximize(w);
    }
    return Json(nullptr);
  }
  return Error{"plugin:window|" + name + " is not available on this platform"};
}

}  // namespace tonalith::platform::gtk
