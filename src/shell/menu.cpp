#include "shell/menu.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tonalith::shell {

namespace {

using platform::AppHandle;
using platform::Error;
using platform::Menu;
using platform::MenuItem;
using platform::OwnItem;
using platform::PredefinedKind;
using platform::Result;
using platform::Status;
using platform::Submenu;

// Collects made items; remembers the first failure so that the build stops
// there and nothing further is asked of the platform.
class Maker {
 public:
  explicit Maker(AppHandle& app) : app_(app) {}

  bool failed() const { return error_.has_value(); }
  Error error() const { return *error_; }

  std::optional<MenuItem> own(std::string id, std::string text,
                              std::optional<std::string> accelerator = std::nullopt) {
    if (failed()) return std::nullopt;
    OwnItem item{std::move(id), std::move(text), true, std::move(accelerator)};
    return take(app_.make_item(item));
  }

  std::optional<MenuItem> predefined(PredefinedKind kind) {
    if (failed()) return std::nullopt;
    return take(app_.make_predefined(kind));
  }

  // The made items, unwrapped; meaningful only while nothing has failed.
  std::vector<MenuItem> all(std::vector<std::optional<MenuItem>> made) {
    std::vector<MenuItem> items;
    if (failed()) return items;
    for (auto& m : made) items.push_back(std::move(*m));
    return items;
  }

  std::optional<Submenu> submenu(const std::string& title, std::vector<MenuItem> items) {
    if (failed()) return std::nullopt;
    auto made = app_.make_submenu(title, true, std::move(items));
    if (!made) {
      error_ = made.error();
      return std::nullopt;
    }
    return std::move(made).value();
  }

  void append(std::optional<Submenu>& submenu, std::optional<MenuItem> item) {
    if (failed()) return;
    Status done = app_.append(*submenu, std::move(*item));
    if (!done) error_ = done.error();
  }

 private:
  std::optional<MenuItem> take(Result<MenuItem> made) {
    if (!made) {
      error_ = made.error();
      return std::nullopt;
    }
    return std::move(made).value();
  }

  AppHandle& app_;
  std::optional<Error> error_;
};

}  // namespace

std::string short_name(const std::string& display_name) {
  static constexpr std::string_view prefix = "QRVN ";
  std::string_view rest = display_name;
  while (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
  return std::string(rest);
}

Result<Menu> build_menu(AppHandle& app, const ProductConfig& product, const MenuConfig& menu) {
  const std::string short_text = short_name(product.display_name);
  Maker make(app);

  // Each step below is a no-op once an earlier one has failed.
  std::vector<std::optional<MenuItem>> app_items;
  app_items.push_back(make.own("about", "About " + product.display_name));
  app_items.push_back(make.predefined(PredefinedKind::Separator));
  app_items.push_back(make.predefined(PredefinedKind::Services));
  app_items.push_back(make.predefined(PredefinedKind::Separator));
  app_items.push_back(make.predefined(PredefinedKind::Hide));
  app_items.push_back(make.predefined(PredefinedKind::HideOthers));
  app_items.push_back(make.predefined(PredefinedKind::ShowAll));
  app_items.push_back(make.predefined(PredefinedKind::Separator));
  app_items.push_back(make.predefined(PredefinedKind::Quit));
  auto app_menu = make.submenu(product.display_name, make.all(std::move(app_items)));

  std::vector<std::optional<MenuItem>> edit_items;
  edit_items.push_back(make.predefined(PredefinedKind::Undo));
  edit_items.push_back(make.predefined(PredefinedKind::Redo));
  edit_items.push_back(make.predefined(PredefinedKind::Separator));
  edit_items.push_back(make.predefined(PredefinedKind::Cut));
  edit_items.push_back(make.predefined(PredefinedKind::Copy));
  edit_items.push_back(make.predefined(PredefinedKind::Paste));
  edit_items.push_back(make.predefined(PredefinedKind::SelectAll));
  auto edit_menu = make.submenu("Edit", make.all(std::move(edit_items)));

  std::vector<std::optional<MenuItem>> window_items;
  window_items.push_back(make.predefined(PredefinedKind::Minimize));
  window_items.push_back(make.predefined(PredefinedKind::Zoom));
  window_items.push_back(make.predefined(PredefinedKind::Fullscreen));
  auto window_menu = make.submenu("Window", make.all(std::move(window_items)));
  for (const PanelEntry& panel : menu.panels) {
    make.append(window_menu, make.own("detach-" + panel.id, panel.menu_label));
  }
  if (menu.span_item) {
    make.append(window_menu, make.predefined(PredefinedKind::Separator));
    make.append(window_menu,
                make.own("span", "Span All Displays / Restore", "CmdOrCtrl+Shift+D"));
  }
  make.append(window_menu, make.predefined(PredefinedKind::Separator));
  make.append(window_menu, make.predefined(PredefinedKind::CloseWindow));

  std::vector<std::optional<MenuItem>> help_items;
  help_items.push_back(make.own("help", short_text + " Help"));
  help_items.push_back(make.predefined(PredefinedKind::Separator));
  help_items.push_back(make.own("site", "Quorvane website"));
  auto help_menu = make.submenu("Help", make.all(std::move(help_items)));

  if (make.failed()) return make.error();
  std::vector<Submenu> submenus;
  submenus.push_back(std::move(*app_menu));
  submenus.push_back(std::move(*edit_menu));
  submenus.push_back(std::move(*window_menu));
  submenus.push_back(std::move(*help_menu));
  return app.make_menu(std::move(submenus));
}

}  // namespace tonalith::shell
