// The application menu as a GtkMenuBar in every window. Own items report
// their id to the menu-event handlers; predefined items do their job here.
#include <memory>
#include <set>

#include "platform/accelerator.h"
#include "platform/gtk/app.h"

namespace tonalith::platform::gtk {

namespace {

constexpr const char* id_key = menu_id_key;
constexpr const char* kind_key = menu_kind_key;

GdkModifierType gdk_modifiers(uint32_t mods) {
  int out = 0;
  if (mods & ModControl) out |= GDK_CONTROL_MASK;
  if (mods & ModShift) out |= GDK_SHIFT_MASK;
  if (mods & ModAlt) out |= GDK_MOD1_MASK;
  if (mods & ModSuper) out |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(out);
}

struct Binding {
  guint key = 0;
  GdkModifierType mods = static_cast<GdkModifierType>(0);
};

std::optional<Binding> binding_of(const std::string& text) {
  const auto acc = parse_accelerator(text);
  if (!acc) return std::nullopt;
  const guint key = gdk_keyval_from_name(acc->key.c_str());
  if (key == GDK_KEY_VoidSymbol || key == 0) return std::nullopt;
  return Binding{key, gdk_modifiers(acc->modifiers)};
}

struct Predefined {
  const char* label;        // nullptr: the item has no Linux form and is left out
  const char* accelerator;  // nullptr: none
  bool bound;               // false: the shortcut is only shown; the web view handles the key itself
};

Predefined predefined_of(PredefinedKind kind) {
  switch (kind) {
    case PredefinedKind::Separator: return {"", nullptr, false};
    case PredefinedKind::Services: return {nullptr, nullptr, false};
    case PredefinedKind::Hide: return {"Hide", nullptr, false};
    case PredefinedKind::HideOthers: return {nullptr, nullptr, false};
    case PredefinedKind::ShowAll: return {"Show All", nullptr, false};
    case PredefinedKind::Quit: return {"Quit", "Ctrl+Q", true};
    case PredefinedKind::Undo: return {"Undo", "Ctrl+Z", false};
    case PredefinedKind::Redo: return {"Redo", "Ctrl+Shift+Z", false};
    case PredefinedKind::Cut: return {"Cut", "Ctrl+X", false};
    case PredefinedKind::Copy: return {"Copy", "Ctrl+C", false};
    case PredefinedKind::Paste: return {"Paste", "Ctrl+V", false};
    case PredefinedKind::SelectAll: return {"Select All", "Ctrl+A", false};
    case PredefinedKind::Minimize: return {"Minimize", "Ctrl+M", true};
    // GTK's name for the window's maximise toggle; "Zoom" would read as the photo's zoom.
    case PredefinedKind::Zoom: return {"Maximize", nullptr, false};
    case PredefinedKind::Fullscreen: return {"Toggle Full Screen", "F11", true};
    case PredefinedKind::CloseWindow: return {"Close Window", "Ctrl+W", true};
  }
  return {nullptr, nullptr, false};
}

// The web view's editing command of an Edit item; none for the others.
const char* editing_command(PredefinedKind kind) {
  switch (kind) {
    case PredefinedKind::Undo: return WEBKIT_EDITING_COMMAND_UNDO;
    case PredefinedKind::Redo: return WEBKIT_EDITING_COMMAND_REDO;
    case PredefinedKind::Cut: return WEBKIT_EDITING_COMMAND_CUT;
    case PredefinedKind::Copy: return WEBKIT_EDITING_COMMAND_COPY;
    case PredefinedKind::Paste: return WEBKIT_EDITING_COMMAND_PASTE;
    case PredefinedKind::SelectAll: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    default: return nullptr;
  }
}

// True when the page's focus is in a field the user types text into. Run in
// a world of its own, so nothing the page defines changes the answer.
constexpr const char* text_field_focused = R"JS((() => {
  let e = document.activeElement;
  while (e && e.shadowRoot && e.shadowRoot.activeElement) e = e.shadowRoot.activeElement;
  if (!e) return false;
  if (e.isContentEditable) return true;
  const tag = e.tagName;
  if (tag === 'TEXTAREA') return !e.readOnly && !e.disabled;
  if (tag !== 'INPUT') return false;
  const typed = ['text', 'search', 'email', 'url', 'tel', 'password', 'number'];
  return typed.includes(e.type) && !e.readOnly && !e.disabled;
})())JS";
constexpr const char* editing_world = "tonalith-editing";

struct PendingEdit {
  std::weak_ptr<GtkWin> win;
  const char* command;
};

void on_focus_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingEdit> edit(static_cast<PendingEdit*>(data));
  GError* raw = nullptr;
  GPtr<JSCValue> value =
      GPtr<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw));
  GErrorPtr error(raw);
  if (error || !value || !jsc_value_is_boolean(value.get()) || !jsc_value_to_boolean(value.get())) return;
  auto win = edit->win.lock();
  if (win && win->web_view() == WEBKIT_WEB_VIEW(source)) {
    webkit_web_view_execute_editing_command(win->web_view(), edit->command);
  }
}

bool matches(const GdkEventKey& event, const Binding& b) {
  const guint mods = event.state & gtk_accelerator_get_default_mod_mask();
  return gdk_keyval_to_lower(event.keyval) == gdk_keyval_to_lower(b.key) && mods == static_cast<guint>(b.mods);
}

void on_own_item(GtkMenuItem* item, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), id_key));
  if (id) app->activate_menu_id(id);
}

void on_predefined_item(GtkMenuItem* item, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  auto& app = static_cast<GtkApp&>(win->app_handle());
  const auto kind = static_cast<PredefinedKind>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kind_key)));
  GtkWindow* w = win->gtk_window();
  WebKitWebView* view = win->web_view();
  if (const char* editing = editing_command(kind)) {
    if (view) webkit_web_view_execute_editing_command(view, editing);
    return;
  }
  switch (kind) {
    case PredefinedKind::Quit: app.quit(); return;
    case PredefinedKind::Minimize:
      if (w) gtk_window_iconify(w);
      return;
    case PredefinedKind::Zoom:
      if (w && win->maximized) gtk_window_unmaximize(w);
      else if (w) gtk_window_maximize(w);
      return;
    case PredefinedKind::Fullscreen:
      if (w && win->fullscreen) gtk_window_unfullscreen(w);
      else if (w) gtk_window_fullscreen(w);
      return;
    case PredefinedKind::CloseWindow:
      if (w) gtk_window_close(w);
      return;
    case PredefinedKind::Hide:
      for (auto& [label, other] : app.windows()) {
        if (auto* g = static_cast<GtkWin&>(*other).gtk_window()) gtk_window_iconify(g);
      }
      return;
    case PredefinedKind::ShowAll:
      for (auto& [label, other] : app.windows()) {
        if (auto* g = static_cast<GtkWin&>(*other).gtk_window()) {
          gtk_window_deiconify(g);
          gtk_window_present(g);
        }
      }
      return;
    default: return;
  }
}

void show_accelerator(GtkWidget* item, const Binding& b) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
  if (child && GTK_IS_ACCEL_LABEL(child)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), b.key, b.mods);
}

// A title as a menu bar label with its mnemonic: the first letter or digit
// that no title before it took, so that Alt and that letter open the menu.
std::string with_mnemonic(const std::string& title, std::set<gunichar>& taken) {
  std::string out;
  bool marked = false;
  for (const char* p = title.c_str(); *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    const char* next = g_utf8_next_char(p);
    if (c == '_') {
      out += "__";
      continue;
    }
    if (!marked && g_unichar_isalnum(c) && taken.insert(g_unichar_tolower(c)).second) {
      out += '_';
      marked = true;
    }
    out.append(p, next);
  }
  return out;
}

}  // namespace

bool GtkApp::edit_key_left_by_page(GtkWin& win, const GdkEventKey& event) {
  WebKitWebView* view = win.web_view();
  if (!view || menu_.empty()) return false;
  for (const Submenu& sub : menu_.front().submenus) {
    for (const MenuItem& entry : sub.items) {
      const auto* item = std::get_if<PredefinedItem>(&entry);
      const char* command = item ? editing_command(item->kind) : nullptr;
      const Predefined p = item ? predefined_of(item->kind) : Predefined{};
      if (!command || !p.accelerator) continue;
      const auto b = binding_of(p.accelerator);
      if (!b || !matches(event, *b)) continue;
      // The page has had the key and left it: the editing command runs as
      // the menu item runs it, but only on a text field, so elsewhere the
      // key does no more than the page made of it.
      auto* pending = new PendingEdit{win.weak_from_this(), command};
      webkit_web_view_evaluate_javascript(view, text_field_focused, -1, editing_world, nullptr, nullptr,
                                          on_focus_answer, pending);
      return true;
    }
  }
  return false;
}

Result<MenuItem> GtkApp::make_item(const OwnItem& item) {
  if (item.id.empty()) return Error{"a menu item needs an id"};
  if (item.accelerator && !binding_of(*item.accelerator)) {
    return Error{"the accelerator " + *item.accelerator + " of menu item " + item.id + " cannot be read"};
  }
  return MenuItem{item};
}

Result<MenuItem> GtkApp::make_predefined(PredefinedKind kind) { return MenuItem{PredefinedItem{kind}}; }

Result<Submenu> GtkApp::make_submenu(const std::string& title, bool enabled, std::vector<MenuItem> items) {
  return Submenu{title, enabled, std::move(items)};
}

Status GtkApp::append(Submenu& submenu, MenuItem item) {
  submenu.items.push_back(std::move(item));
  return ok();
}

Result<Menu> GtkApp::make_menu(std::vector<Submenu> submenus) { return Menu{std::move(submenus)}; }

void GtkApp::activate_menu_id(const std::string& id) {
  for (const auto& handler : builder_.menu_event_handlers_) handler(*this, id);
}

GtkWidget* GtkApp::build_menu_bar(GtkWin& win, GtkAccelGroup* accels) {
  if (menu_.empty()) return nullptr;
  GtkWidget* bar = gtk_menu_bar_new();
  std::set<gunichar> taken;
  for (const Submenu& sub : menu_.front().submenus) {
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(with_mnemonic(sub.title, taken).c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accels);
    gtk_widget_set_sensitive(top, sub.enabled);
    // Items without a Linux form leave their separators behind: no separator
    // opens or closes a menu, and none follows another.
    bool last_was_separator = true;
    bool pending_separator = false;
    for (const MenuItem& entry : sub.items) {
      GtkWidget* item = nullptr;
      if (const auto* own = std::get_if<OwnItem>(&entry)) {
        item = gtk_menu_item_new_with_label(own->text.c_str());
        g_object_set_data_full(G_OBJECT(item), id_key, g_strdup(own->id.c_str()), g_free);
        gtk_widget_set_sensitive(item, own->enabled);
        if (own->accelerator) {
          if (const auto b = binding_of(*own->accelerator)) {
            gtk_widget_add_accelerator(item, "activate", accels, b->key, b->mods, GTK_ACCEL_VISIBLE);
          }
        }
        g_signal_connect(item, "activate", G_CALLBACK(on_own_item), this);
      } else {
        const PredefinedKind kind = std::get<PredefinedItem>(entry).kind;
        const Predefined p = predefined_of(kind);
        if (!p.label) continue;
        if (kind == PredefinedKind::Separator) {
          if (!last_was_separator) {
            pending_separator = true;
            last_was_separator = true;
          }
          continue;
        }
        std::string label = p.label;
        if (kind == PredefinedKind::Quit || kind == PredefinedKind::Hide) {
          label += " " + context_.config.product_name;
        }
        item = gtk_menu_item_new_with_label(label.c_str());
        g_object_set_data(G_OBJECT(item), kind_key, GINT_TO_POINTER(static_cast<int>(kind)));
        if (p.accelerator) {
          if (const auto b = binding_of(p.accelerator)) {
            if (p.bound) {
              gtk_widget_add_accelerator(item, "activate", accels, b->key, b->mods, GTK_ACCEL_VISIBLE);
            } else {
              show_accelerator(item, *b);
            }
          }
        }
        g_signal_connect(item, "activate", G_CALLBACK(on_predefined_item), &win);
      }
      if (pending_separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        pending_separator = false;
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
      last_was_separator = false;
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  return bar;
}

}  // namespace tonalith::platform::gtk
