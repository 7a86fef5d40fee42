// The application menu: its structure and texts, the short-name rule, the
// order in which its parts are made, and the first refused step ending the build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "fake/shell_fixture.h"
#include "shell/menu.h"
#include "shell/startup.h"

namespace tonalith {
namespace {

using fake::FakePlatform;
using fake::kind_name;
using platform::Menu;
using platform::MenuItem;
using platform::OwnItem;
using platform::PredefinedItem;

// One line per submenu title and item: "[title]", "id 'text' <accelerator>",
// a predefined kind in parentheses. Disabled entries are marked.
std::vector<std::string> render(const Menu& menu) {
  std::vector<std::string> lines;
  for (const auto& sub : menu.submenus) {
    lines.push_back("[" + sub.title + "]" + (sub.enabled ? "" : " disabled"));
    for (const MenuItem& item : sub.items) {
      if (const auto* own = std::get_if<OwnItem>(&item)) {
        std::string line = own->id + " '" + own->text + "'";
        if (own->accelerator) line += " <" + *own->accelerator + ">";
        if (!own->enabled) line += " disabled";
        lines.push_back(line);
      } else {
        lines.push_back("(" + kind_name(std::get<PredefinedItem>(item).kind) + ")");
      }
    }
  }
  return lines;
}

platform::Result<Menu> build(FakePlatform& fake, const std::string& name,
                             const shell::MenuConfig& menu) {
  return shell::build_menu(fake, shell::ProductConfig{name}, menu);
}

TEST(ApplicationMenu, ShippedConfigurationGivesTheFourSubmenus) {
  FakePlatform fake;
  auto menu = build(fake, "QRVN Tonalith", fake::shipped_menu());
  ASSERT_TRUE(menu) << menu.error().message;
  const std::vector<std::string> expected = {
      "[QRVN Tonalith]",
      "about 'About QRVN Tonalith'",
      "(Separator)",
      "(Services)",
      "(Separator)",
      "(Hide)",
      "(HideOthers)",
      "(ShowAll)",
      "(Separator)",
      "(Quit)",
      "[Edit]",
      "(Undo)",
      "(Redo)",
      "(Separator)",
      "(Cut)",
      "(Copy)",
      "(Paste)",
      "(SelectAll)",
      "[Window]",
      "(Minimize)",
      "(Zoom)",
      "(Fullscreen)",
      "detach-looks 'Detach Look Library'",
      "detach-develop 'Detach Develop Controls'",
      "(Separator)",
      "span 'Span All Displays / Restore' <CmdOrCtrl+Shift+D>",
      "(Separator)",
      "(CloseWindow)",
      "[Help]",
      "help 'Tonalith Help'",
      "(Separator)",
      "site 'Quorvane website'",
  };
  EXPECT_EQ(render(menu.value()), expected);
}

TEST(ApplicationMenu, WindowMenuIsMadeWithThreeItemsAndTheRestAppendedOneAtATime) {
  FakePlatform fake;
  ASSERT_TRUE(build(fake, "QRVN Tonalith", fake::shipped_menu()));
  const std::vector<std::string> expected = {
      "item about",           "predefined Separator", "predefined Services",
      "predefined Separator", "predefined Hide",      "predefined HideOthers",
      "predefined ShowAll",   "predefined Separator", "predefined Quit",
      "submenu QRVN Tonalith", "predefined Undo",     "predefined Redo",
      "predefined Separator", "predefined Cut",       "predefined Copy",
      "predefined Paste",     "predefined SelectAll", "submenu Edit",
      "predefined Minimize",  "predefined Zoom",      "predefined Fullscreen",
      "submenu Window",       "item detach-looks",    "append Window",
      "item detach-develop",  "append Window",        "predefined Separator",
      "append Window",        "item span",            "append Window",
      "predefined Separator", "append Window",        "predefined CloseWindow",
      "append Window",        "item help",            "predefined Separator",
      "item site",            "submenu Help",         "menu",
  };
  EXPECT_EQ(fake.menu_steps, expected);
}

TEST(ApplicationMenu, WithoutPanelsAndSpanTheWindowMenuKeepsOnlyThePredefinedItems) {
  FakePlatform fake;
  auto menu = build(fake, "QRVN Tonalith", shell::MenuConfig{{}, false});
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu.value().submenus.size(), 4u);
  Menu window_only{{menu.value().submenus[2]}};
  EXPECT_EQ(render(window_only),
            (std::vector<std::string>{"[Window]", "(Minimize)", "(Zoom)", "(Fullscreen)",
                                      "(Separator)", "(CloseWindow)"}));
}

TEST(ApplicationMenu, PanelsFollowTheirListOrderWithTheirOwnLabels) {
  FakePlatform fake;
  shell::MenuConfig config{{{"develop", "Develop first"}, {"x", "Third panel"}, {"looks", "L"}},
                           false};
  auto menu = build(fake, "QRVN Tonalith", config);
  ASSERT_TRUE(menu);
  Menu window_only{{menu.value().submenus[2]}};
  EXPECT_EQ(render(window_only),
            (std::vector<std::string>{"[Window]", "(Minimize)", "(Zoom)", "(Fullscreen)",
                                      "detach-develop 'Develop first'", "detach-x 'Third panel'",
                                      "detach-looks 'L'", "(Separator)", "(CloseWindow)"}));
}

struct NameCase {
  std::string display_name;
  std::string help_text;
  friend void PrintTo(const NameCase& c, std::ostream* os) { *os << "'" << c.display_name << "'"; }
};

class ShortName : public testing::TestWithParam<NameCase> {};

TEST_P(ShortName, HelpUsesTheShortNameWhileTitleAndAboutKeepTheWholeName) {
  const NameCase& c = GetParam();
  FakePlatform fake;
  auto menu = build(fake, c.display_name, fake::shipped_menu());
  ASSERT_TRUE(menu);
  const auto lines = render(menu.value());
  EXPECT_EQ(lines[0], "[" + c.display_name + "]");
  EXPECT_EQ(lines[1], "about 'About " + c.display_name + "'");
  const auto& help = menu.value().submenus[3];
  EXPECT_EQ(std::get<OwnItem>(help.items[0]).text, c.help_text);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ShortName,
    testing::Values(NameCase{"QRVN Tonalith", "Tonalith Help"},
                    NameCase{"QRVN QRVN X", "X Help"},
                    NameCase{"QRVN ", " Help"},
                    NameCase{"Tonalith", "Tonalith Help"},
                    NameCase{"QRVNTonalith", "QRVNTonalith Help"},
                    NameCase{"qrvn Tonalith", "qrvn Tonalith Help"},
                    NameCase{"X QRVN Y", "X QRVN Y Help"},
                    NameCase{"QRVN  Two blanks", " Two blanks Help"}));

TEST(ApplicationMenu, TheFirstRefusedStepEndsTheBuildWithItsError) {
  // Every step of the shipped build is refused in turn.
  FakePlatform reference;
  ASSERT_TRUE(build(reference, "QRVN Tonalith", fake::shipped_menu()));
  const std::vector<std::string> steps = reference.menu_steps;

  for (std::size_t k = 0; k < steps.size(); ++k) {
    SCOPED_TRACE("refused step " + std::to_string(k) + ": " + steps[k]);
    FakePlatform fake;
    fake.fail_menu_step = k;
    fake.menu_failure = "refused: " + steps[k];
    auto menu = build(fake, "QRVN Tonalith", fake::shipped_menu());
    ASSERT_FALSE(menu);
    EXPECT_EQ(menu.error().message, "refused: " + steps[k]);
    // Nothing is asked of the platform after the refusal.
    EXPECT_EQ(fake.menu_steps, std::vector<std::string>(steps.begin(), steps.begin() + k + 1));
  }
}

}  // namespace
}  // namespace tonalith
