// The application's menu and window handling in the real windows: panel
// windows detached from the Window menu and placed beside the main window,
// the About and Help sheets, spreading over the displays, and closing windows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "integration/harness.h"

extern char** environ;

namespace {

using namespace tonalith::integration;
namespace fs = std::filesystem;
using tonalith::platform::testing::WindowInfo;

bool page_ready(const std::string& label) {
  return wait_for_page(label, "document.readyState === 'complete' && window.__QRVN_SHELL__ && "
                              "document.querySelector('#root') && document.querySelector('#root').childElementCount > 0");
}

// Records, in the main page, every shell event of these names in arrival
// order from now on; the listeners are registered once per page.
void record_shell_events() {
  eval("main", R"JS(
    window.__shellEvents = [];
    if (window.__shellRecorder) return null;
    window.__shellRecorder = true;
    for (const event of ['qrvn-menu', 'qrvn-notice', 'qrvn-panel-opened', 'qrvn-panel-closed']) {
      const handle = window.__QRVN_SHELL__.registerCallback((e) => window.__shellEvents.push([e.event, e.payload]));
      await invoke('plugin:event|listen', {event, target: {kind: 'Any'}, handler: handle});
    }
    return null;
  )JS");
}

Json shell_events() { return eval("main", "return window.__shellEvents;"); }

Json layout_class() { return eval("main", "return document.querySelector('.layout').className;"); }

// `screen`: the window as the display shows it (under Xvfb the web view's
// content reaches the screen only when the window is redrawn, so for the
// page's state the page's own picture is taken).
void snapshot(const std::string& label, const std::string& name, bool screen = false) {
  EXPECT_TRUE(driver().snapshot_png(label, (artifacts_dir() / name).string(), screen).ok()) << name;
}

// Where a new panel window must go, worked out from what the platform
// reports for the main window and its display.
struct Place {
  double x, y, width, height;
};

Place expected_place(const std::string& which) {
  auto main = driver().app().get_window("main");
  const double w = which == "looks" ? 320 : 340;
  const auto pos = main->outer_position();
  const auto size = main->outer_size();
  const auto scale = main->scale_factor();
  const auto display = main->current_display();
  EXPECT_TRUE(pos && size && scale && display && display.value().has_value());
  if (!(pos && size && scale && display && display.value().has_value())) return {60, 60, w, 860};
  const double s = scale.value();
  const double mx = pos.value().x / s, my = pos.value().y / s, mw = size.value().width / s;
  double x = which == "looks" ? mx - (w + 10) : mx + mw + 10;
  double y = my;
  const auto& d = *display.value();
  const double ds = d.scale_factor;
  const double dx = d.position.x / ds, dy = d.position.y / ds;
  const double dw = d.size.width / ds, dh = d.size.height / ds;
  const double h = std::max(std::min(dh - 80, 860.0), 420.0);
  x = std::min(std::max(x, dx), dx + dw - w);
  y = std::min(std::max(y, dy + 25), dy + dh - h - 10);
  return {x, y, w, h};
}

bool placed_at(const std::string& label, const Place& p) {
  const auto w = driver().window(label);
  return w && w->mapped && w->x == std::lround(p.x) && w->y == std::lround(p.y) &&
         w->width == std::lround(p.width) && w->height == std::lround(p.height);
}

std::string describe(const std::optional<WindowInfo>& w) {
  if (!w) return "absent";
  std::ostringstream out;
  out << w->label << " at (" << w->x << ", " << w->y << ") " << w->width << " x " << w->height
      << (w->mapped ? " mapped" : " unmapped");
  return out.str();
}

bool move_main_to(int x, int y) {
  auto main = driver().app().get_window("main");
  if (!main || !main->set_position({static_cast<double>(x), static_cast<double>(y)}).ok()) return false;
  return wait_for([&] {
    const auto w = driver().window("main");
    return w && w->x == x && w->y == y;
  });
}

// ---------------------------------------------------------------------------

struct MainPlace {
  const char* name;
  int x, y;
};

void PrintTo(const MainPlace& p, std::ostream* out) { *out << p.name << " (" << p.x << ", " << p.y << ")"; }

class DetachFromWindowMenu : public ::testing::TestWithParam<MainPlace> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(page_ready("main"));
    ASSERT_TRUE(close_panel_windows());
    start_ = driver().window("main");
  }
  void TearDown() override {
    EXPECT_TRUE(close_panel_windows());
    if (start_) move_main_to(start_->x, start_->y);
  }
  std::optional<WindowInfo> start_;
};

TEST_P(DetachFromWindowMenu, OpensEachPanelBesideMainOnceAndClosingItReturnsTheColumn) {
  const MainPlace where = GetParam();
  ASSERT_TRUE(move_main_to(where.x, where.y)) << describe(driver().window("main"));
  record_shell_events();

  struct Panel {
    std::string which, label, title, column_gone;
  };
  const std::vector<Panel> panels = {
      {"looks", "panel-looks", "Look Library \u2014 QRVN Tonalith", "no-looks"},
      {"develop", "panel-develop", "Develop Controls \u2014 QRVN Tonalith", "no-develop"},
  };
  for (const auto& p : panels) {
    SCOPED_TRACE(p.label);
    const Place place = expected_place(p.which);
    ASSERT_TRUE(driver().activate_menu_item("main", "detach-" + p.which).ok());
    EXPECT_TRUE(wait_for([&] { return placed_at(p.label, place); }))
        << describe(driver().window(p.label)) << ", expected (" << place.x << ", " << place.y << ") "
        << place.width << " x " << place.height;
    const auto info = driver().window(p.label);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->title, p.title);
    EXPECT_EQ(info->page, "tonalith://localhost/index.html");
    ASSERT_TRUE(wait_for_page("main", "document.querySelector('.layout').classList.contains('" + p.column_gone + "')"));
  }
  // Both opened: the work area alone is left in the grid.
  EXPECT_EQ(layout_class(), "layout no-looks no-develop");
  EXPECT_EQ(eval("main", "return [!!document.querySelector('.layout > .looks'), "
                         "!!document.querySelector('.layout > .adjust'), !!document.querySelector('.layout > .work')];"),
            Json::array({false, false, true}));
  for (const auto& p : panels) {
    EXPECT_TRUE(wait_for_page(p.label, "document.querySelector('.detached.detached-" + p.which + "')")) << p.label;
  }
  snapshot("main", std::string("detached-both-main-") + where.name + ".png", true);
  snapshot("panel-looks", std::string("detached-looks-") + where.name + ".png");

  // A window the user has moved stays where it is when the item is chosen again.
  auto looks = driver().app().get_window("panel-looks");
  const auto before = driver().window("panel-looks");
  ASSERT_TRUE(looks->set_position({before->x + 17.0, before->y + 9.0}).ok());
  ASSERT_TRUE(wait_for([&] { return driver().window("panel-looks")->x == before->x + 17; }));
  const auto moved = driver().window("panel-looks");
  for (const auto& p : panels) ASSERT_TRUE(driver().activate_menu_item("main", "detach-" + p.which).ok());
  driver().pump(600);
  EXPECT_EQ(driver().windows().size(), 3u);
  EXPECT_EQ(describe(driver().window("panel-looks")), describe(moved));
  EXPECT_TRUE(placed_at("panel-develop", expected_place("develop"))) << describe(driver().window("panel-develop"));
  EXPECT_EQ(shell_events(), Json::array({Json::array({"qrvn-panel-opened", "looks"}),
                                         Json::array({"qrvn-panel-opened", "develop"})}));

  // Closed by the user, one at a time: each column comes back as its window goes.
  for (const auto& p : panels) {
    SCOPED_TRACE(p.label);
    ASSERT_TRUE(driver().app().get_window(p.label)->close().ok());
    ASSERT_TRUE(wait_for([&] { return !driver().window(p.label); }));
    EXPECT_TRUE(wait_for_page("main", "!document.querySelector('.layout').classList.contains('" + p.column_gone + "')"));
  }
  EXPECT_EQ(layout_class(), "layout");
  EXPECT_TRUE(wait_for_page("main", "document.querySelector('.layout > .looks') && document.querySelector('.layout > .adjust')"));
  EXPECT_EQ(shell_events(), Json::array({Json::array({"qrvn-panel-opened", "looks"}),
                                         Json::array({"qrvn-panel-opened", "develop"}),
                                         Json::array({"qrvn-panel-closed", "looks"}),
                                         Json::array({"qrvn-panel-closed", "develop"})}));
  EXPECT_EQ(driver().windows().size(), 1u);
}

// Under plain Xvfb there is no window manager: a window's outer corner is its
// inner corner, so the places below are exact. The display is 1920 x 1080,
// main is 1450 wide, a panel 860 high.
INSTANTIATE_TEST_SUITE_P(
    MainWindowPlaces, DetachFromWindowMenu,
    ::testing::Values(
        // Develop fits on the right; the library is pushed onto the display's left edge.
        MainPlace{"near_left_edge", 100, 60},
        // The library fits on the left; develop is held inside the display's right edge.
        MainPlace{"near_right_edge", 460, 120},
        // Too low for a panel: both are lifted to keep 10 px above the display's bottom.
        MainPlace{"low", 300, 400},
        // At the very top: both are kept 25 px below the display's top edge.
        MainPlace{"top_left_corner", 0, 0}),
    [](const ::testing::TestParamInfo<MainPlace>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

TEST(MenuSheets, AboutAndHelpReachThePageAndOpenItsSheets) {
  ASSERT_TRUE(page_ready("main"));
  // An earlier test may have left a sheet open.
  eval("main", "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})); return null;");
  ASSERT_TRUE(wait_for_page("main", "!document.querySelector('.qrvn-sheet')"));
  record_shell_events();
  struct Case {
    std::string id, body, heading;
  };
  const std::vector<Case> cases = {
      {"about", ".qrvn-about", "QRVN Tonalith"},
      {"help", ".qrvn-help", "QRVN Tonalith Help"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_EQ(eval("main", "return document.querySelectorAll('.qrvn-sheet').length;"), Json(0));
    ASSERT_TRUE(driver().activate_menu_item("main", c.id).ok());
    ASSERT_TRUE(wait_for_page("main", "document.querySelector('.qrvn-sheet " + c.body + "')"));
    EXPECT_EQ(eval("main", "return document.querySelector('.qrvn-sheet h2').textContent;"), Json(c.heading));
    if (c.id == "about") {
      EXPECT_EQ(eval("main", "return document.querySelector('.qrvn-about-ver').textContent;"), Json("Version 1.0.0"));
    }
    // The shell opens no window of its own for either.
    EXPECT_EQ(driver().windows().size(), 1u);
    snapshot("main", "sheet-" + c.id + ".png");
    // Escape closes the sheet again.
    eval("main", "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})); return null;");
    EXPECT_TRUE(wait_for_page("main", "!document.querySelector('.qrvn-sheet')"));
  }
  EXPECT_EQ(shell_events(), Json::array({Json::array({"qrvn-menu", "about"}), Json::array({"qrvn-menu", "help"})}));
}

// ---------------------------------------------------------------------------

class SpanShortcut : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(page_ready("main"));
    ASSERT_TRUE(close_panel_windows());
  }
  void TearDown() override { EXPECT_TRUE(close_panel_windows()); }
};

TEST_F(SpanShortcut, SpreadsFromMainAndRestoresFromAPanelWindowWithTheNoticesInTheToast) {
  const auto displays = driver().app().displays();
  ASSERT_TRUE(displays.ok() && !displays.value().empty());
  double left = 1e300, top = 1e300, right = -1e300, bottom = -1e300;
  for (const auto& d : displays.value()) {
    const double s = d.scale_factor;
    left = std::min(left, d.position.x / s);
    top = std::min(top, d.position.y / s);
    right = std::max(right, d.position.x / s + d.size.width / s);
    bottom = std::max(bottom, d.position.y / s + d.size.height / s);
  }
  // The whole frame fits: what it adds to the inner size (here the menu bar)
  // is taken off the spread size.
  auto main = driver().app().get_window("main");
  ASSERT_TRUE(main);
  const auto outer = main->outer_size();
  const auto inner = main->inner_size();
  ASSERT_TRUE(outer.ok() && inner.ok());
  const double extra_w = static_cast<double>(outer.value().width) - inner.value().width;
  const double extra_h = static_cast<double>(outer.value().height) - inner.value().height;
  // Nothing takes the top of the displays here (no menu bar across them), so
  // the spread frame starts at their top.
  for (const auto& d : displays.value()) {
    ASSERT_TRUE(d.work_area.has_value());
    EXPECT_EQ(d.work_area->position.y, d.position.y) << d.name;
  }
  const int spread_x = static_cast<int>(left), spread_y = static_cast<int>(top);
  const int spread_w = static_cast<int>(right - left - extra_w);
  const int spread_h = static_cast<int>(std::max(bottom - top - extra_h, 600.0));
  const std::string spread_notice = "Window spread across " + std::to_string(displays.value().size()) +
                                    " display(s). Choose the command again to return.";

  record_shell_events();
  // A panel window holds the same menu and shortcut.
  ASSERT_TRUE(driver().activate_menu_item("main", "detach-develop").ok());
  ASSERT_TRUE(wait_for([] { return placed_at("panel-develop", expected_place("develop")); }));
  const auto before = driver().window("main");
  const auto panel_before = driver().window("panel-develop");

  ASSERT_TRUE(driver().send_key("main", "CmdOrCtrl+Shift+D").ok());
  EXPECT_TRUE(wait_for([&] {
    auto w = driver().window("main");
    return w->x == spread_x && w->y == spread_y && w->width == spread_w && w->height == spread_h;
  })) << describe(driver().window("main")) << ", expected (" << spread_x << ", " << spread_y << ") "
      << spread_w << " x " << spread_h;
  EXPECT_TRUE(wait_for_page("main", "document.querySelector('.qrvn-toast') && "
                                    "document.querySelector('.qrvn-toast').textContent === " +
                                        Json(spread_notice).dump()))
      << eval("main", "return document.querySelector('.qrvn-toast') && document.querySelector('.qrvn-toast').textContent;");
  snapshot("main", "spread-main.png");

  ASSERT_TRUE(driver().send_key("panel-develop", "CmdOrCtrl+Shift+D").ok());
  EXPECT_TRUE(wait_for([&] { return describe(driver().window("main")) == describe(before); }))
      << describe(driver().window("main")) << " instead of " << describe(before);
  EXPECT_TRUE(wait_for_page("main", "document.querySelector('.qrvn-toast') && "
                                    "document.querySelector('.qrvn-toast').textContent === "
                                    "'Window returned to its previous size.'"));
  EXPECT_EQ(shell_events(), Json::array({Json::array({"qrvn-panel-opened", "develop"}),
                                         Json::array({"qrvn-notice", spread_notice}),
                                         Json::array({"qrvn-notice", "Window returned to its previous size."})}));
  // Only main is spread; the panel window stays as it was.
  EXPECT_EQ(describe(driver().window("panel-develop")), describe(panel_before));
}

// ---------------------------------------------------------------------------
// Closing the main window ends the application, so it happens in a second run
// of this program on the same display, holding only the test below.

constexpr const char* child_mode_variable = "TONALITH_INTEGRATION_CLOSE_MAIN";

class ClosingMainInAChildRun : public ::testing::Test {
 public:
  void TestBody() override {
    ASSERT_TRUE(page_ready("main"));
    record_shell_events();
    for (const char* which : {"looks", "develop"}) {
      ASSERT_TRUE(driver().activate_menu_item("main", std::string("detach-") + which).ok());
    }
    ASSERT_TRUE(wait_for([] { return driver().windows().size() == 3; }));
    ASSERT_TRUE(page_ready("panel-looks"));
    ASSERT_TRUE(page_ready("panel-develop"));
    ASSERT_TRUE(wait_for_page("main", "window.__shellEvents.length === 2"));
    // The close request the window's close button makes: only main is asked.
    ASSERT_TRUE(driver().app().get_window("main")->close().ok());
    EXPECT_TRUE(wait_for([] { return driver().windows().empty(); }))
        << driver().windows().size() << " windows left";
    std::cout << "closed with every window gone\n";
  }
};

// Registered only in the child run, so that the ordinary run never closes main.
const bool child_test_registered = [] {
  if (!std::getenv(child_mode_variable)) return false;
  ::testing::RegisterTest("ClosingMainChild", "ClosesBothPanelsAndEndsTheApplication", nullptr, nullptr,
                          __FILE__, __LINE__, []() -> ::testing::Test* { return new ClosingMainInAChildRun; });
  return true;
}();

TEST(ClosingMain, ClosesEveryPanelWindowAndTheApplicationEndsWithStatusZero) {
  const ChildRun run = run_this_program("ClosingMainChild.*", child_mode_variable, "closing-main-child.log", 60000);
  ASSERT_TRUE(run.ended) << "the application did not end after its main window closed\n" << run.output;
  EXPECT_TRUE(run.passed_one_test()) << "status " << run.status << ":\n" << run.output;
  // The child really ran its one test to its end.
  EXPECT_NE(run.output.find("closed with every window gone"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Quit did not end the application"), std::string::npos) << run.output;
}

}  // namespace
