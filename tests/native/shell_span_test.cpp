// Spreading the main window over all displays and restoring it.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "fake/shell_fixture.h"
#include "shell/span.h"

namespace tonalith {
namespace {

using fake::display;
using fake::FakePlatform;
using fake::FakeWindow;
using fake::with_work_area;
using platform::Display;
using platform::Error;
using platform::PhysicalPosition;
using platform::PhysicalSize;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

std::string spread_text(int n) {
  return "Window spread across " + std::to_string(n) +
         " display(s). Choose the command again to return.";
}
const std::string restored_text = "Window returned to its previous size.";

struct Fixture {
  FakePlatform fake;
  shell::Saved saved;
  std::shared_ptr<FakeWindow> main = fake.add_window("main");

  Fixture() {
    // Logical (100, 50), inner 1200 x 800 at scale 2.
    main->scale = 2.0;
    main->position = PhysicalPosition{200, 100};
    main->inner = PhysicalSize{2400, 1600};
    main->outer = PhysicalSize{2400, 1656};
  }

  std::string span() {
    auto r = shell::span_displays(fake, saved);
    return r ? r.value() : "error: " + r.error().message;
  }
  std::vector<std::string> main_calls() const {
    std::vector<std::string> out;
    for (const auto& c : fake.calls) {
      if (c.starts_with("main.")) out.push_back(c.substr(5));
    }
    return out;
  }
};

struct UnionCase {
  std::string name;
  std::vector<Display> displays;
  double x, y, width, height;
  int counted;
  friend void PrintTo(const UnionCase& c, std::ostream* os) { *os << c.name; }
};

class SpreadUnion : public testing::TestWithParam<UnionCase> {};

TEST_P(SpreadUnion, MovesAndSizesMainOverTheUnionInLogicalPixels) {
  const UnionCase& c = GetParam();
  Fixture f;
  f.fake.display_list = c.displays;
  EXPECT_EQ(f.span(), spread_text(c.counted));
  ASSERT_EQ(f.main->positions_set.size(), 1u);
  ASSERT_EQ(f.main->sizes_set.size(), 1u);
  EXPECT_EQ(f.main->positions_set[0].x, c.x);
  EXPECT_EQ(f.main->positions_set[0].y, c.y);
  EXPECT_EQ(f.main->sizes_set[0].width, c.width);
  EXPECT_EQ(f.main->sizes_set[0].height, c.height);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpreadUnion,
    testing::Values(
        UnionCase{"two_retina_displays",
                  {display(0, 0, 2880, 1800, 2), display(2880, 0, 3840, 2160, 2)},
                  0, 25, 3360, 1027, 2},
        UnionCase{"first_display_alone", {display(0, 0, 2880, 1800, 2)}, 0, 25, 1440, 847, 1},
        UnionCase{"display_left_of_and_above_the_primary",
                  {display(0, 0, 1920, 1080, 1), display(-1280, -200, 1280, 1024, 1)},
                  -1280, -175, 3200, 1227, 2},
        UnionCase{"union_653_high_gives_exactly_600", {display(0, 0, 800, 653, 1)}, 0, 25, 800,
                  600, 1},
        UnionCase{"union_654_high_gives_601", {display(0, 0, 800, 654, 1)}, 0, 25, 800, 601, 1},
        UnionCase{"union_lower_than_653_gives_600", {display(0, 0, 1024, 480, 1)}, 0, 25, 1024,
                  600, 1},
        UnionCase{"nan_displays_are_skipped_but_counted",
                  {display(500, 500, 100, 100, nan), display(0, 0, 1440, 900, 1),
                   display(-7, -7, 9, 9, nan)},
                  0, 25, 1440, 847, 3}),
    [](const testing::TestParamInfo<UnionCase>& info) { return info.param.name; });

// The frame around the inner size (the menu bar, a window manager's title bar
// and borders) is taken off the spread size, so the whole frame fits.
struct FrameCase {
  std::string name;
  platform::Result<PhysicalSize> outer;  // physical, at scale 2; inner is 2400 x 1600
  double width, height;
  friend void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }
};

class SpreadFrame : public testing::TestWithParam<FrameCase> {};

TEST_P(SpreadFrame, LeavesRoomForTheFrameAroundTheInnerSize) {
  const FrameCase& c = GetParam();
  Fixture f;
  f.main->outer = c.outer;
  f.fake.display_list = std::vector<Display>{display(0, 0, 3840, 2160, 2)};
  EXPECT_EQ(f.span(), spread_text(1));
  ASSERT_EQ(f.main->sizes_set.size(), 1u);
  EXPECT_EQ(f.main->positions_set.at(0).y, 25);
  EXPECT_EQ(f.main->sizes_set[0].width, c.width);
  EXPECT_EQ(f.main->sizes_set[0].height, c.height);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, SpreadFrame,
    testing::Values(
        // A menu bar of 25 and no window manager: 1080 - 25 - 25.
        FrameCase{"menu_bar_alone", PhysicalSize{2400, 1650}, 1920, 1030},
        // Openbox's title bar and 1 px borders over the menu bar.
        FrameCase{"window_manager_frame", PhysicalSize{2404, 1700}, 1918, 1005},
        FrameCase{"no_frame", PhysicalSize{2400, 1600}, 1920, 1055},
        // Where the frame cannot be told, a title bar of 28 is assumed.
        FrameCase{"outer_size_unreadable", Error{"no outer size"}, 1920, 1027},
        FrameCase{"outer_smaller_than_inner", PhysicalSize{2300, 1500}, 1920, 1027}),
    [](const testing::TestParamInfo<FrameCase>& info) { return info.param.name; });

// Without a menu bar across the top of the displays the spread frame starts
// at their top; a panel there, or a display that cannot tell, keeps the room.
struct TopCase {
  std::string name;
  std::vector<Display> displays;
  double y, height;
  friend void PrintTo(const TopCase& c, std::ostream* os) { *os << c.name; }
};

class SpreadTop : public testing::TestWithParam<TopCase> {};

TEST_P(SpreadTop, StartsAtTheTopWhereTheWorkAreaDoes) {
  const TopCase& c = GetParam();
  Fixture f;
  f.main->outer = PhysicalSize{2400, 1650};  // a menu bar of 25 logical pixels
  f.fake.display_list = c.displays;
  EXPECT_EQ(f.span(), spread_text(static_cast<int>(c.displays.size())));
  ASSERT_EQ(f.main->positions_set.size(), 1u);
  EXPECT_EQ(f.main->positions_set[0].x, 0);
  EXPECT_EQ(f.main->positions_set[0].y, c.y);
  EXPECT_EQ(f.main->sizes_set.at(0).height, c.height);

  // The restore is the same whichever way the window was spread.
  EXPECT_EQ(f.span(), restored_text);
  EXPECT_EQ(f.main->positions_set.back().x, 100);
  EXPECT_EQ(f.main->positions_set.back().y, 50);
  EXPECT_EQ(f.main->sizes_set.back().width, 1200);
  EXPECT_EQ(f.main->sizes_set.back().height, 800);
}

INSTANTIATE_TEST_SUITE_P(
    Tops, SpreadTop,
    testing::Values(
        TopCase{"whole_display_is_work_area", {with_work_area(display(0, 0, 3840, 2160, 2), 0)}, 0,
                1055},
        TopCase{"panel_along_the_bottom_only",
                {with_work_area(display(0, 0, 3840, 2160, 2), 0, 96)}, 0, 1055},
        TopCase{"panel_along_the_top", {with_work_area(display(0, 0, 3840, 2160, 2), 64)}, 25,
                1030},
        TopCase{"work_area_unknown", {display(0, 0, 3840, 2160, 2)}, 25, 1030},
        TopCase{"two_displays_without_a_top_bar",
                {with_work_area(display(0, 0, 3840, 2160, 2), 0),
                 with_work_area(display(3840, 0, 1920, 1080, 1), 0)},
                0, 1055},
        TopCase{"a_top_bar_on_one_of_the_top_displays",
                {with_work_area(display(0, 0, 3840, 2160, 2), 0),
                 with_work_area(display(3840, 0, 1920, 1080, 1), 27)},
                25, 1030},
        // Only the displays along the union's top edge decide.
        TopCase{"a_top_bar_on_a_lower_display",
                {with_work_area(display(0, 0, 3840, 2160, 2), 0),
                 with_work_area(display(3840, 200, 1920, 1080, 1), 27)},
                0, 1255}),
    [](const testing::TestParamInfo<TopCase>& info) { return info.param.name; });

TEST(SpanDisplays, SpreadSavesTheFrameThenLeavesFullScreenUnmaximisesMovesAndSizes) {
  Fixture f;
  f.main->fullscreen = true;
  f.main->maximized = true;
  f.fake.display_list = std::vector<Display>{display(0, 0, 2880, 1800, 2)};
  EXPECT_EQ(f.span(), spread_text(1));

  EXPECT_EQ(f.main_calls(),
            (std::vector<std::string>{"scale_factor", "outer_position", "inner_size", "outer_size",
                                      "set_fullscreen(false)", "unmaximize", "set_position",
                                      "set_inner_size"}));
  EXPECT_EQ(f.fake.calls.front(), "displays");
  EXPECT_FALSE(f.main->fullscreen);
  EXPECT_FALSE(f.main->maximized);
  ASSERT_TRUE(f.saved.frame.has_value());
  EXPECT_EQ(f.saved.frame->x, 100);
  EXPECT_EQ(f.saved.frame->y, 50);
  EXPECT_EQ(f.saved.frame->width, 1200);
  EXPECT_EQ(f.saved.frame->height, 800);
}

TEST(SpanDisplays, ThreeCallsSpreadRestoreAndSpreadAgain) {
  Fixture f;
  f.fake.display_list = std::vector<Display>{display(0, 0, 2880, 1800, 2),
                                             display(2880, 0, 3840, 2160, 2)};
  EXPECT_EQ(f.span(), spread_text(2));
  f.main->fullscreen = true;  // whatever happens in between is left alone by the restore
  f.fake.calls.clear();

  EXPECT_EQ(f.span(), restored_text);
  EXPECT_FALSE(f.saved.frame.has_value());
  EXPECT_EQ(f.fake.calls, (std::vector<std::string>{"main.set_position", "main.set_inner_size"}));
  EXPECT_TRUE(f.main->fullscreen);
  EXPECT_EQ(f.main->positions_set.back().x, 100);
  EXPECT_EQ(f.main->positions_set.back().y, 50);
  EXPECT_EQ(f.main->sizes_set.back().width, 1200);
  EXPECT_EQ(f.main->sizes_set.back().height, 800);

  EXPECT_EQ(f.span(), spread_text(2));
  EXPECT_EQ(f.main->positions_set.back().y, 25);
  EXPECT_EQ(f.main->sizes_set.back().width, 3360);
  ASSERT_TRUE(f.saved.frame.has_value());
  // The frame saved by the second spread is the restored one, read back from the window.
  EXPECT_EQ(f.saved.frame->x, 100);
  EXPECT_EQ(f.saved.frame->height, 800);
}

TEST(SpanDisplays, WithoutAMainWindowFailsAndKeepsTheSavedFrame) {
  Fixture f;
  f.fake.display_list = std::vector<Display>{display(0, 0, 1440, 900, 1)};
  EXPECT_EQ(f.span(), spread_text(1));
  f.fake.destroy_window("main");
  EXPECT_EQ(f.span(), "error: No main window");
  EXPECT_TRUE(f.saved.frame.has_value());

  auto again = f.fake.add_window("main");
  EXPECT_EQ(f.span(), restored_text);
  EXPECT_EQ(again->positions_set.at(0).x, 100);
}

struct FailureCase {
  std::string name;
  std::function<void(Fixture&)> script;
  std::string text;
  bool frame_saved;
  bool window_changed;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class SpanDisplaysFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(SpanDisplaysFailures, GiveTheirTextAndLeaveTheStateAsGiven) {
  const FailureCase& c = GetParam();
  Fixture f;
  f.fake.display_list = std::vector<Display>{display(0, 0, 1440, 900, 1)};
  c.script(f);
  EXPECT_EQ(f.span(), c.text);
  EXPECT_EQ(f.saved.frame.has_value(), c.frame_saved);
  EXPECT_EQ(!f.main->positions_set.empty(), c.window_changed);
  // The lock is released whichever way the operation ended.
  EXPECT_TRUE(f.saved.mutex.try_lock());
  f.saved.mutex.unlock();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpanDisplaysFailures,
    testing::Values(
        FailureCase{"no_displays",
                    [](Fixture& f) { f.fake.display_list = std::vector<Display>{}; },
                    "error: No displays found.", false, false},
        FailureCase{"display_list_unreadable",
                    [](Fixture& f) { f.fake.display_list = Error{"monitor query failed"}; },
                    "error: monitor query failed", false, false},
        FailureCase{"outer_position_unreadable_spreads_without_saving",
                    [](Fixture& f) { f.main->position = Error{"no position"}; }, spread_text(1),
                    false, true},
        FailureCase{"inner_size_unreadable_spreads_without_saving",
                    [](Fixture& f) { f.main->inner = Error{"no size"}; }, spread_text(1), false,
                    true},
        FailureCase{"window_changes_failing_are_dropped",
                    [](Fixture& f) {
                      f.main->fail_fullscreen = "a";
                      f.main->fail_unmaximize = "b";
                      f.main->fail_set_position = "c";
                      f.main->fail_set_inner_size = "d";
                    },
                    spread_text(1), true, false}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(SpanDisplays, AnUnreadablePositionMeansTheNextCallSpreadsAgain) {
  Fixture f;
  f.fake.display_list = std::vector<Display>{display(0, 0, 1440, 900, 1)};
  f.main->position = Error{"no position"};
  EXPECT_EQ(f.span(), spread_text(1));
  EXPECT_EQ(f.span(), spread_text(1));
  EXPECT_EQ(f.main->positions_set.size(), 2u);
}

TEST(SpanDisplays, AnUnreadableScaleSavesThePhysicalValuesUnchanged) {
  Fixture f;
  f.fake.display_list = std::vector<Display>{display(0, 0, 1440, 900, 1)};
  f.main->scale = Error{"no scale"};
  EXPECT_EQ(f.span(), spread_text(1));
  ASSERT_TRUE(f.saved.frame.has_value());
  EXPECT_EQ(f.saved.frame->x, 200);
  EXPECT_EQ(f.saved.frame->y, 100);
  EXPECT_EQ(f.saved.frame->width, 2400);
  EXPECT_EQ(f.saved.frame->height, 1600);
}

TEST(SpanDisplays, HoldsTheLockWhileItChangesTheWindow) {
  Fixture f;
  f.fake.display_list = std::vector<Display>{display(0, 0, 1440, 900, 1)};
  std::vector<std::string> unlocked_during;
  f.fake.observer = [&](const std::string& call) {
    if (f.saved.mutex.try_lock()) {
      unlocked_during.push_back(call);
      f.saved.mutex.unlock();
    }
  };
  EXPECT_EQ(f.span(), spread_text(1));
  EXPECT_EQ(f.span(), restored_text);
  EXPECT_EQ(f.fake.calls.size(), 11u);  // nine for the spread, two for the restore
  EXPECT_TRUE(unlocked_during.empty()) << unlocked_during.front();
}

}  // namespace
}  // namespace tonalith
