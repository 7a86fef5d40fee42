// Panel windows: the window made for each panel, its place beside the main
// window and inside main's display, and bringing back one that exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "fake/shell_fixture.h"
#include "shell/panels.h"

namespace tonalith {
namespace {

using fake::display;
using fake::FakePlatform;
using fake::FakeWindow;
using platform::Error;
using platform::Json;
using platform::PhysicalPosition;
using platform::PhysicalSize;

const shell::ProductConfig product{"QRVN Tonalith"};
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The worked main window: physical (200, 100), 2000 wide, scale 2, on a
// display at (0, 0) of 2880 x 1800 with scale 2.
std::shared_ptr<FakeWindow> worked_main(FakePlatform& fake) {
  auto main = fake.add_window("main");
  main->position = PhysicalPosition{200, 100};
  main->outer = PhysicalSize{2000, 1400};
  main->scale = 2.0;
  main->display = std::optional<platform::Display>(display(0, 0, 2880, 1800, 2));
  return main;
}

struct WorkedCase {
  std::string which;
  std::string title;
  double x, y, width, height;
  friend void PrintTo(const WorkedCase& c, std::ostream* os) { *os << "'" << c.which << "'"; }
};

class PanelWindowWorkedExample : public testing::TestWithParam<WorkedCase> {};

TEST_P(PanelWindowWorkedExample, IsPlacedBesideMainInsideItsDisplay) {
  const WorkedCase& c = GetParam();
  FakePlatform fake;
  worked_main(fake);
  ASSERT_TRUE(shell::open_panel_window(fake, c.which, product));

  ASSERT_EQ(fake.created.size(), 1u);
  const platform::WindowConfig& w = fake.created[0];
  EXPECT_EQ(w.label, "panel-" + c.which);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, c.title);
  ASSERT_TRUE(w.position.has_value());
  EXPECT_EQ(w.position->x, c.x);
  EXPECT_EQ(w.position->y, c.y);
  EXPECT_EQ(w.inner_size.width, c.width);
  EXPECT_EQ(w.inner_size.height, c.height);
  ASSERT_TRUE(w.min_inner_size.has_value());
  EXPECT_EQ(w.min_inner_size->width, 280);
  EXPECT_EQ(w.min_inner_size->height, 420);
  EXPECT_EQ(std::vector<int>({w.background.r, w.background.g, w.background.b, w.background.a}),
            std::vector<int>({18, 21, 26, 255}));

  // Everything else stays at the platform's defaults.
  const platform::WindowConfig d;
  EXPECT_FALSE(w.max_inner_size.has_value());
  EXPECT_EQ(w.accept_downloads, d.accept_downloads);
  EXPECT_EQ(w.drag_drop_enabled, d.drag_drop_enabled);
  EXPECT_EQ(w.zoom_hotkeys_enabled, d.zoom_hotkeys_enabled);
  EXPECT_EQ(w.resizable, d.resizable);
  EXPECT_EQ(w.decorations, d.decorations);
  EXPECT_EQ(w.visible, d.visible);
  EXPECT_EQ(w.focus, d.focus);
  EXPECT_EQ(w.fullscreen, d.fullscreen);
  EXPECT_EQ(w.maximized, d.maximized);

  ASSERT_EQ(fake.emitted.size(), 1u);
  EXPECT_EQ(fake.emitted[0], (fake::Emitted{"main", "qrvn-panel-opened", c.which, true}));
  // The window exists before the page hears about it.
  EXPECT_LT(std::find(fake.calls.begin(), fake.calls.end(), "create_window panel-" + c.which),
            std::find(fake.calls.begin(), fake.calls.end(), "emit_to main qrvn-panel-opened"));
}

INSTANTIATE_TEST_SUITE_P(
    Panels, PanelWindowWorkedExample,
    testing::Values(
        WorkedCase{"develop", "Develop Controls \u2014 QRVN Tonalith", 1100, 50, 340, 820},
        WorkedCase{"looks", "Look Library \u2014 QRVN Tonalith", 0, 50, 320, 820}));

// Every window is a whole editor: an id of no panel opens nothing, through
// the command, the menu or the opener itself, and closing one is refused too.
TEST(PanelWindow, AnIdOfNoPanelIsRefusedAndOpensNothing) {
  fake::ShellOnFake s;
  worked_main(s.fake);
  for (const std::string which : {"inspector", "Looks", "", "looks ", "develop/x", "panel-looks"}) {
    SCOPED_TRACE("'" + which + "'");
    const std::string error = "\"" + which + "\" is not a panel: a panel is \"looks\" or \"develop\".";
    auto opened = s.fake.invoke("open_panel", {{"which", which}});
    EXPECT_EQ(opened.replies, 1);
    EXPECT_FALSE(opened.resolved);
    EXPECT_EQ(opened.value, error);
    auto direct = shell::open_panel_window(s.fake, which, product);
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().message, error);
    s.fake.activate_menu("detach-" + which);
    auto closed = s.fake.invoke("close_panel", {{"which", which}});
    EXPECT_FALSE(closed.resolved);
    EXPECT_EQ(closed.value, error);
  }
  EXPECT_TRUE(s.fake.created.empty());
  EXPECT_TRUE(s.fake.emitted.empty());
  EXPECT_EQ(s.fake.windows().size(), 1u);
}

struct PlacementCase {
  std::string name;
  std::string which;
  std::function<void(FakePlatform&)> script;
  double x, y, height;
  friend void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }
};

class PanelWindowPlacement : public testing::TestWithParam<PlacementCase> {};

TEST_P(PanelWindowPlacement, FollowsTheFittingRules) {
  const PlacementCase& c = GetParam();
  FakePlatform fake;
  fake.display_list = std::vector<platform::Display>{display(0, 0, 4000, 4000, 1)};
  c.script(fake);
  ASSERT_TRUE(shell::open_panel_window(fake, c.which, product));
  ASSERT_EQ(fake.created.size(), 1u);
  const auto& w = fake.created[0];
  EXPECT_EQ(w.position->x, c.x);
  EXPECT_EQ(w.position->y, c.y);
  EXPECT_EQ(w.inner_size.height, c.height);
}

// A main window at logical (100, 50), 1000 wide, scale 1.
std::shared_ptr<FakeWindow> plain_main(FakePlatform& fake, int32_t x = 100, int32_t y = 50) {
  auto main = fake.add_window("main");
  main->position = PhysicalPosition{x, y};
  main->outer = PhysicalSize{1000, 700};
  main->scale = 1.0;
  return main;
}

void on_display(FakePlatform& fake, platform::Display d) {
  fake.window("main")->display = std::optional<platform::Display>(d);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PanelWindowPlacement,
    testing::Values(
        PlacementCase{"no_main_window_whatever_the_displays", "develop", [](FakePlatform&) {},
                      60, 60, 860},
        PlacementCase{"main_position_unreadable_still_fits_the_fallback", "develop",
                      [](FakePlatform& f) {
                        plain_main(f)->position = Error{"gone"};
                        on_display(f, display(2000, 100, 1000, 700, 1));
                      },
                      2000, 125, 620},
        PlacementCase{"main_scale_unreadable", "looks",
                      [](FakePlatform& f) { plain_main(f)->scale = Error{"no scale"}; }, 60, 60,
                      860},
        PlacementCase{"main_width_unreadable", "develop",
                      [](FakePlatform& f) { plain_main(f)->outer = Error{"no size"}; }, 60, 60,
                      860},
        PlacementCase{"display_unreadable_keeps_the_candidate", "develop",
                      [](FakePlatform& f) {
                        plain_main(f)->display = Error{"no display"};
                      },
                      1110, 50, 860},
        PlacementCase{"main_on_no_display_keeps_the_candidate", "looks",
                      [](FakePlatform& f) { plain_main(f); }, -230, 50, 860},
        PlacementCase{"display_480_high_gives_420_and_y_at_most_dy_plus_50", "develop",
                      [](FakePlatform& f) {
                        plain_main(f, 100, 200);
                        on_display(f, display(0, 0, 1440, 480, 1));
                      },
                      1100, 50, 420},
        PlacementCase{"display_1000_high_gives_860", "develop",
                      [](FakePlatform& f) {
                        plain_main(f);
                        on_display(f, display(0, 0, 1440, 1000, 1));
                      },
                      1100, 50, 860},
        PlacementCase{"top_is_kept_25_below_the_display_top", "develop",
                      [](FakePlatform& f) {
                        plain_main(f, 100, 0);
                        on_display(f, display(0, 0, 3000, 1000, 1));
                      },
                      1110, 25, 860},
        PlacementCase{"display_narrower_than_the_panel_puts_it_left_of_the_display", "develop",
                      [](FakePlatform& f) {
                        plain_main(f);
                        on_display(f, display(100, 0, 300, 900, 1));
                      },
                      60, 50, 820},
        PlacementCase{"display_lower_than_the_panel_lets_the_bottom_bound_win", "develop",
                      [](FakePlatform& f) {
                        plain_main(f);
                        on_display(f, display(0, 100, 3000, 400, 1));
                      },
                      1110, 70, 420},
        PlacementCase{"looks_beside_main_at_the_display_left_edge_is_pushed_right", "looks",
                      [](FakePlatform& f) {
                        plain_main(f, 0, 50);
                        on_display(f, display(0, 0, 1440, 900, 1));
                      },
                      0, 50, 820},
        PlacementCase{"second_display_with_its_own_scale", "looks",
                      [](FakePlatform& f) {
                        // main at logical (1700, 100) on a display at logical (1440, 0),
                        // 1280 x 800.
                        auto m = plain_main(f, 3400, 200);
                        m->scale = 2.0;
                        on_display(f, display(2880, 0, 2560, 1600, 2));
                      },
                      1440, 70, 720},
        PlacementCase{"main_scale_zero_ignores_the_nan_candidate", "develop",
                      [](FakePlatform& f) {
                        auto m = plain_main(f, 0, 0);
                        m->scale = 0.0;
                        on_display(f, display(0, 0, 1440, 900, 1));
                      },
                      0, 25, 820},
        PlacementCase{"display_scale_nan_leaves_the_candidate_and_860", "develop",
                      [](FakePlatform& f) {
                        plain_main(f);
                        on_display(f, display(0, 0, 1440, 900, nan));
                      },
                      1110, 50, 860},
        PlacementCase{"display_scale_zero_bounds_nothing", "develop",
                      [](FakePlatform& f) {
                        plain_main(f);
                        on_display(f, display(0, 0, 1440, 900, 0));
                      },
                      1110, 50, 860}),
    [](const testing::TestParamInfo<PlacementCase>& info) { return info.param.name; });

TEST(PanelWindow, AllThreeMainQueriesAreMadeEvenWhenTheFirstFails) {
  FakePlatform fake;
  plain_main(fake)->position = Error{"gone"};
  ASSERT_TRUE(shell::open_panel_window(fake, "develop", product));
  EXPECT_EQ(fake.calls,
            (std::vector<std::string>{"main.outer_position", "main.outer_size",
                                      "main.scale_factor", "main.current_display",
                                      "create_window panel-develop",
                                      "emit_to main qrvn-panel-opened"}));
}

TEST(PanelWindow, AnExistingWindowIsOnlyRestoredAndFocused) {
  FakePlatform fake;
  worked_main(fake);
  auto panel = fake.add_window("panel-looks");
  panel->minimized = true;
  panel->position = PhysicalPosition{5, 6};
  ASSERT_TRUE(shell::open_panel_window(fake, "looks", product));
  EXPECT_EQ(fake.calls,
            (std::vector<std::string>{"panel-looks.unminimize", "panel-looks.set_focus"}));
  EXPECT_FALSE(panel->minimized);
  EXPECT_TRUE(panel->focused);
  EXPECT_TRUE(fake.created.empty());
  EXPECT_TRUE(fake.emitted.empty());
  EXPECT_EQ(panel->position.value().x, 5);
}

TEST(PanelWindow, FailuresToRestoreFocusOrEmitAreDropped) {
  FakePlatform fake;
  auto panel = fake.add_window("panel-develop");
  panel->fail_unminimize = "no dock";
  panel->fail_focus = "no focus";
  EXPECT_TRUE(shell::open_panel_window(fake, "develop", product));
  // Focus is still asked for after the failed un-minimise.
  EXPECT_EQ(fake.calls,
            (std::vector<std::string>{"panel-develop.unminimize", "panel-develop.set_focus"}));

  fake.fail_emit = "bad event";
  EXPECT_TRUE(shell::open_panel_window(fake, "looks", product));
  EXPECT_TRUE(fake.window("panel-looks"));
  EXPECT_EQ(fake.emit_attempts, 1);
}

TEST(PanelWindow, ACreationFailureIsReturnedAndNothingIsEmitted) {
  FakePlatform fake;
  fake.fail_create = "window system refused";
  auto opened = shell::open_panel_window(fake, "looks", product);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "window system refused");
  EXPECT_EQ(fake.emit_attempts, 0);
}

TEST(PanelWindow, OpenPanelUsesTheDisplayNameOfCfg) {
  FakePlatform fake;
  const shell::ProductConfig other{"Other Name"};
  ASSERT_TRUE(shell::open_panel(fake, "develop", shell::Cfg{other}));
  EXPECT_EQ(fake.created.at(0).title, "Develop Controls \u2014 Other Name");
}

TEST(PanelWindow, ClosePanelAsksTheWindowToCloseAndIgnoresAnAbsentOne) {
  fake::ShellOnFake shell_on_fake;
  FakePlatform& fake = shell_on_fake.fake;
  fake.add_window("main");
  auto panel = fake.add_window("panel-develop");

  EXPECT_TRUE(shell::close_panel(fake, "looks"));  // no such window
  EXPECT_EQ(panel->close_requests, 0);
  EXPECT_TRUE(fake.emitted.empty());

  EXPECT_TRUE(shell::close_panel(fake, "develop"));
  EXPECT_EQ(panel->close_requests, 1);
  // Posted: the window is still there until the loop carries the request out.
  EXPECT_TRUE(fake.window("panel-develop"));
  fake.flush();
  EXPECT_FALSE(fake.window("panel-develop"));
  EXPECT_EQ(fake.emitted,
            (std::vector<fake::Emitted>{{"main", "qrvn-panel-closed", "develop", true}}));

  // Reopening places the window afresh.
  ASSERT_TRUE(shell::open_panel_window(fake, "develop", product));
  EXPECT_EQ(fake.created.size(), 1u);
}

TEST(PanelWindow, AFailedCloseRequestIsDropped) {
  FakePlatform fake;
  fake.add_window("panel-looks")->fail_close = "busy";
  EXPECT_TRUE(shell::close_panel(fake, "looks"));
  fake.flush();
  EXPECT_TRUE(fake.window("panel-looks"));
}

}  // namespace
}  // namespace tonalith
