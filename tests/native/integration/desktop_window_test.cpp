// The application's windows as a Linux desktop sees them and a keyboard
// drives them, with keys that the X server itself presses: the icon the task
// bar shows, the Edit menu's shortcuts in a text field, the menus' mnemonics,
// and a sheet asked for from a panel window's menu. These also run under a
// window manager (openbox).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "integration/harness.h"

namespace {

using namespace tonalith::integration;
using tonalith::platform::PredefinedKind;
using tonalith::platform::testing::IconSize;

bool under_window_manager() {
  const char* wm = std::getenv("TONALITH_WINDOW_MANAGER");
  return wm && *wm;
}

bool focused(const std::string& label) {
  const auto w = driver().window(label);
  return w && w->focused;
}

std::string search_value() { return eval("main", "return document.querySelector('.search').value;").get<std::string>(); }

bool search_reads(const std::string& text) {
  return wait_for_page("main", "document.querySelector('.search').value === " + Json(text).dump(), 5000);
}

// The items of the one menu that is open.
std::vector<std::string> open_menu() {
  std::vector<std::string> items;
  wait_for([&] {
    const auto shown = driver().popups();
    if (shown.size() == 1 && !shown[0].items.empty()) items = shown[0].items;
    return !items.empty();
  }, 5000);
  return items;
}

class LinuxDesktopWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wait_for_page("main", "document.readyState === 'complete' && document.querySelector('.search')"));
    ASSERT_TRUE(close_panel_windows());
  }
  void TearDown() override {
    driver().close_popups();
    (void)close_panel_windows();
    (void)try_eval("main", "const s = document.querySelector('.search');"
                           "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(s, '');"
                           "s.dispatchEvent(new Event('input', {bubbles: true})); s.blur(); return null;");
  }

  static bool open_looks_panel() {
    eval("main", "await invoke('open_panel', {which: 'looks'}); return null;");
    return wait_for([] { return driver().window("panel-looks").has_value(); }) &&
           wait_for_page("panel-looks", "document.readyState === 'complete' && document.querySelector('.search')");
  }
};

TEST_F(LinuxDesktopWindow, EveryWindowCarriesTheIconInTheSizesDesktopsAskFor) {
  const std::vector<IconSize> sizes{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}};
  EXPECT_EQ(driver().icon_sizes("main"), sizes);
  ASSERT_TRUE(open_looks_panel());
  EXPECT_TRUE(wait_for([&] { return driver().icon_sizes("panel-looks") == sizes; }));
}

TEST_F(LinuxDesktopWindow, TheEditShortcutsActOnTheFocusedTextField) {
  const Json c = eval("main", "const r = document.querySelector('.search').getBoundingClientRect();"
                              "return [r.left + r.width / 2, r.top + r.height / 2];");
  ASSERT_TRUE(driver().click("main", c[0].get<double>(), c[1].get<double>(), 1).ok());
  ASSERT_TRUE(wait_for_page("main", "document.activeElement === document.querySelector('.search')", 5000));

  ASSERT_TRUE(driver().type_text("main", "gold").ok());
  ASSERT_TRUE(search_reads("gold")) << search_value();
  ASSERT_TRUE(driver().press_keys("main", "Ctrl+Z").ok());
  EXPECT_TRUE(search_reads("")) << search_value();
  ASSERT_TRUE(driver().press_keys("main", "Ctrl+Shift+Z").ok());
  EXPECT_TRUE(search_reads("gold")) << search_value();

  // Select All and Copy, then Paste at the end; Cut empties the field, Paste
  // brings the text back.
  ASSERT_TRUE(driver().press_keys("main", "Ctrl+A").ok());
  EXPECT_TRUE(wait_for_page("main", "(() => { const s = document.querySelector('.search');"
                                    "return s.selectionStart === 0 && s.selectionEnd === 4; })()", 5000));
  ASSERT_TRUE(driver().press_keys("main", "Ctrl+C").ok());
  ASSERT_TRUE(driver().press_keys("main", "End").ok());
  ASSERT_TRUE(driver().press_keys("main", "Ctrl+V").ok());
  EXPECT_TRUE(search_reads("goldgold")) << search_value();
  ASSERT_TRUE(driver().press_keys("main", "Ctrl+A").ok());
  ASSERT_TRUE(driver().press_keys("main", "Ctrl+X").ok());
  EXPECT_TRUE(search_reads("")) << search_value();
  ASSERT_TRUE(driver().press_keys("main", "Ctrl+V").ok());
  EXPECT_TRUE(search_reads("goldgold")) << search_value();

  // Outside a text field Undo is left alone: the field keeps the paste, and
  // back in the field one Undo takes exactly that paste away.
  eval("main", "window.__undoKeys = 0; addEventListener('keydown', (e) => {"
               " if (e.ctrlKey && e.key.toLowerCase() === 'z') window.__undoKeys++; }, true);"
               "document.querySelector('.search').blur(); return null;");
  ASSERT_TRUE(wait_for_page("main", "document.activeElement === document.body", 5000));
  ASSERT_TRUE(driver().press_keys("main", "Ctrl+Z").ok());
  ASSERT_TRUE(wait_for_page("main", "window.__undoKeys === 1", 5000));
  ASSERT_TRUE(driver().click("main", c[0].get<double>(), c[1].get<double>(), 1).ok());
  ASSERT_TRUE(wait_for_page("main", "document.activeElement === document.querySelector('.search')", 5000));
  EXPECT_EQ(search_value(), "goldgold");
  ASSERT_TRUE(driver().press_keys("main", "Ctrl+Z").ok());
  EXPECT_TRUE(search_reads("")) << search_value();
  ASSERT_TRUE(driver().press_keys("main", "Ctrl+Z").ok());
  EXPECT_TRUE(search_reads("goldgold")) << search_value();
}

TEST_F(LinuxDesktopWindow, AltAndAMenusFirstLetterOpenThatMenu) {
  struct Case {
    const char* keys;
    const char* first_item;
  };
  for (const Case& c : {Case{"Alt+e", "Undo"}, Case{"Alt+w", "Minimize"}, Case{"Alt+h", "Tonalith Help"},
                        Case{"Alt+q", "About QRVN Tonalith"}}) {
    SCOPED_TRACE(c.keys);
    ASSERT_TRUE(driver().press_keys("main", c.keys).ok());
    const auto items = open_menu();
    ASSERT_FALSE(items.empty()) << "no menu opened";
    EXPECT_EQ(items.front(), c.first_item);
    if (std::string(c.keys) == "Alt+e") {
      driver().pump(300);  // drawn, for the picture
      const std::string file = std::string("desktop-edit-menu") + (under_window_manager() ? "-wm" : "") + ".png";
      EXPECT_TRUE(driver().snapshot_png("main", (artifacts_dir() / file).string(), true).ok()) << file;
    }
    if (std::string(c.keys) == "Alt+w") {
      EXPECT_NE(std::find(items.begin(), items.end(), "Maximize"), items.end());
      EXPECT_EQ(std::find(items.begin(), items.end(), "Zoom"), items.end());
    }
    driver().close_popups();
    ASSERT_TRUE(wait_for([] { return driver().popups().empty(); }, 3000));
  }
}

TEST_F(LinuxDesktopWindow, HelpOrAboutFromAPanelsMenuBringsMainForwardWithTheSheet) {
  ASSERT_TRUE(open_looks_panel());
  for (const char* id : {"help", "about"}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(driver().focus_window("panel-looks").ok());
    if (under_window_manager()) {
      // Only a window manager minimises a window.
      ASSERT_TRUE(driver().activate_predefined("main", PredefinedKind::Minimize).ok());
      ASSERT_TRUE(wait_for([] { return driver().window("main")->minimized; })) << "main was not minimised";
    }
    ASSERT_TRUE(driver().activate_menu_item("panel-looks", id).ok());
    EXPECT_TRUE(wait_for([] { return focused("main") && !driver().window("main")->minimized; }))
        << "main did not come forward";
    EXPECT_FALSE(focused("panel-looks"));
    EXPECT_TRUE(wait_for_page("main", "document.querySelectorAll('.qrvn-sheet').length === 1", 5000));
    ASSERT_TRUE(driver().press_keys("main", "Escape").ok());
    ASSERT_TRUE(wait_for_page("main", "document.querySelectorAll('.qrvn-sheet').length === 0", 5000));
  }
}

// The panels' lists are scrolled by the page itself inside their rounded
// bezels: a turn of the X server's wheel over each scrolls it, and a turn back
// scrolls it home.
TEST_F(LinuxDesktopWindow, TheWheelScrollsThePanelsLists) {
  for (const std::string list : {".presets", ".scrollcontrol"}) {
    const std::string q = "document.querySelector('" + list + "')";
    const Json c = eval("main", "const r = " + q + ".getBoundingClientRect();"
                                "return [r.left + r.width / 2, r.top + r.height / 2, " + q + ".scrollTop];");
    ASSERT_EQ(c[2].get<double>(), 0) << list;
    // The pointer moves a little for every turn: a move to where it already is never ends.
    const auto turn = [&](int i, int button) { return driver().click("main", c[0].get<double>() + i, c[1].get<double>(), button).ok(); };
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(turn(i, 5));
    EXPECT_TRUE(wait_for_page("main", q + ".scrollTop > 0", 5000)) << list;
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(turn(10 + i, 4));
    EXPECT_TRUE(wait_for_page("main", q + ".scrollTop === 0", 5000)) << list;
  }
}

}  // namespace
