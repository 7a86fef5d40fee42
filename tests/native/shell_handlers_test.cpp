// The menu-event and window-event handlers, driven through the registrations
// that start-up makes, on the fake platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "fake/shell_fixture.h"
#include "shell/handlers.h"
#include "shell/links.h"
#include "shell/state.h"

namespace tonalith {
namespace {

using fake::display;
using fake::Emitted;
using fake::ShellOnFake;
using platform::Json;
using platform::WindowEventKind;

class MenuIdsForTheMainPage : public testing::TestWithParam<std::string> {};

TEST_P(MenuIdsForTheMainPage, AreEmittedAsQrvnMenu) {
  ShellOnFake s;
  s.fake.add_window("main");
  s.fake.activate_menu(GetParam());
  EXPECT_EQ(s.fake.emitted, (std::vector<Emitted>{{"main", "qrvn-menu", GetParam(), true}}));
  EXPECT_TRUE(s.fake.created.empty());
}

// "about" and "help" are the menu's own; the rest show that only the exact
// "site", "span" and a "detach-" prefix take another branch.
INSTANTIATE_TEST_SUITE_P(Ids, MenuIdsForTheMainPage,
                         testing::Values("about", "help", "Site", "span ", "SPAN", "detach",
                                         "Detach-looks", "detach_looks", ""));

// Chosen from a panel window's menu, a sheet still opens in main: main comes
// to the front first, out of the task bar if it was minimised.
TEST(MenuEvents, AboutAndHelpBringTheMainWindowForwardBeforeThePageHearsOfThem) {
  for (const std::string id : {"about", "help"}) {
    SCOPED_TRACE(id);
    ShellOnFake s;
    auto main = s.fake.add_window("main");
    auto panel = s.fake.add_window("panel-looks");
    main->minimized = true;
    panel->focused = true;
    s.fake.calls.clear();
    s.fake.activate_menu(id);
    EXPECT_EQ(s.fake.calls, (std::vector<std::string>{"main.unminimize", "main.set_focus",
                                                      "emit_to main qrvn-menu"}));
    EXPECT_FALSE(main->minimized);
    EXPECT_TRUE(main->focused);
    EXPECT_EQ(s.fake.emitted, (std::vector<Emitted>{{"main", "qrvn-menu", id, true}}));
  }
}

TEST(MenuEvents, AFailureToBringMainForwardStillTellsThePage) {
  ShellOnFake s;
  auto main = s.fake.add_window("main");
  main->fail_unminimize = "no";
  main->fail_focus = "no";
  s.fake.activate_menu("about");
  EXPECT_EQ(s.fake.emitted, (std::vector<Emitted>{{"main", "qrvn-menu", "about", true}}));
}

TEST(MenuEvents, DetachOpensThePanelWindowOrOnlyBringsItForward) {
  ShellOnFake s;
  auto main = s.fake.add_window("main");
  main->display = std::optional<platform::Display>(display(0, 0, 2880, 1800, 1));

  s.fake.activate_menu("detach-looks");
  ASSERT_EQ(s.fake.created.size(), 1u);
  EXPECT_EQ(s.fake.created[0].label, "panel-looks");
  EXPECT_EQ(s.fake.created[0].title, "Look Library \u2014 QRVN Tonalith");
  EXPECT_EQ(s.fake.emitted, (std::vector<Emitted>{{"main", "qrvn-panel-opened", "looks", true}}));

  auto panel = s.fake.window("panel-looks");
  panel->minimized = true;
  s.fake.emitted.clear();
  s.fake.activate_menu("detach-looks");
  EXPECT_EQ(s.fake.created.size(), 1u);
  EXPECT_FALSE(panel->minimized);
  EXPECT_TRUE(panel->focused);
  EXPECT_TRUE(s.fake.emitted.empty());
}

TEST(MenuEvents, DetachWithNothingAfterThePrefixOpensTheBarePanelLabel) {
  ShellOnFake s;
  s.fake.activate_menu("detach-");
  ASSERT_EQ(s.fake.created.size(), 1u);
  EXPECT_EQ(s.fake.created[0].label, "panel-");
}

TEST(MenuEvents, AFailedDetachIsDropped) {
  ShellOnFake s;
  s.fake.fail_create = "refused";
  s.fake.activate_menu("detach-develop");
  EXPECT_EQ(s.fake.emit_attempts, 0);
}

TEST(MenuEvents, SpanSendsEveryResultTextAsANotice) {
  ShellOnFake s;
  s.fake.display_list = std::vector<platform::Display>{display(0, 0, 1440, 900, 1)};

  s.fake.activate_menu("span");  // no main window yet
  s.fake.add_window("main");
  s.fake.activate_menu("span");
  s.fake.activate_menu("span");
  s.fake.display_list = std::vector<platform::Display>{};
  s.fake.activate_menu("span");

  EXPECT_EQ(fake::payloads(s.fake, "qrvn-notice"),
            (std::vector<Json>{"No main window",
                               "Window spread across 1 display(s). Choose the command again to "
                               "return.",
                               "Window returned to its previous size.", "No displays found."}));
  for (const Emitted& e : s.fake.emitted) EXPECT_EQ(e.label, "main");
}

TEST(MenuEvents, SpanSharesItsStateWithTheCommand) {
  ShellOnFake s;
  s.fake.display_list = std::vector<platform::Display>{display(0, 0, 1440, 900, 1)};
  s.fake.add_window("main");
  s.fake.activate_menu("span");
  EXPECT_TRUE(s.saved().frame.has_value());
  EXPECT_EQ(s.fake.invoke("span_displays").value, "Window returned to its previous size.");
}

TEST(MenuEvents, ANoticeThatCannotBeEmittedIsDroppedAfterTheWindowSpread) {
  ShellOnFake s;
  s.fake.display_list = std::vector<platform::Display>{display(0, 0, 1440, 900, 1)};
  auto main = s.fake.add_window("main");
  s.fake.fail_emit = "bad event name";
  s.fake.activate_menu("span");
  EXPECT_EQ(main->positions_set.size(), 1u);
  EXPECT_EQ(s.fake.emit_attempts, 1);
}

TEST(MenuEvents, SiteHandsTheMakersAddressToTheOpener) {
  fake::RecordingOpener opener;
  ShellOnFake s;
  s.fake.activate_menu("site");
  EXPECT_EQ(opener.wait_for(1), (std::vector<std::vector<std::string>>{{"https://www.quorvane.com"}}));
  EXPECT_TRUE(s.fake.emitted.empty());
}

TEST(MenuEvents, ASiteThatCannotBeOpenedIsDropped) {
  const std::string previous = shell::set_link_opener("/nonexistent/opener");
  ShellOnFake s;
  s.fake.activate_menu("site");
  shell::set_link_opener(previous);
  EXPECT_TRUE(s.fake.emitted.empty());
}

struct DestroyedCase {
  std::string label;
  std::vector<Json> closed_payloads;
  friend void PrintTo(const DestroyedCase& c, std::ostream* os) { *os << "'" << c.label << "'"; }
};

class DestroyedWindow : public testing::TestWithParam<DestroyedCase> {};

TEST_P(DestroyedWindow, TellsMainWhenAPanelLabelGoes) {
  const DestroyedCase& c = GetParam();
  ShellOnFake s;
  s.fake.add_window("main");
  auto other = s.fake.add_window("panel-develop");
  s.fake.add_window(c.label);
  s.fake.destroy_window(c.label);
  EXPECT_EQ(fake::payloads(s.fake, "qrvn-panel-closed"), c.closed_payloads);
  EXPECT_EQ(s.fake.emitted.size(), c.closed_payloads.size());
  EXPECT_EQ(other->close_requests, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Labels, DestroyedWindow,
    testing::Values(DestroyedCase{"panel-looks", {"looks"}}, DestroyedCase{"panel-", {""}},
                    DestroyedCase{"panel-panel-x", {"panel-x"}}, DestroyedCase{"panel", {}},
                    DestroyedCase{"Panel-x", {}}, DestroyedCase{"PANEL-looks", {}},
                    DestroyedCase{"Main", {}}, DestroyedCase{"main ", {}},
                    DestroyedCase{"inspector", {}}));

TEST(WindowEvents, DestroyingMainClosesEveryPanelWindowAndNothingElse) {
  ShellOnFake s;
  s.fake.add_window("main");
  auto looks = s.fake.add_window("panel-looks");
  auto develop = s.fake.add_window("panel-develop");
  auto bare = s.fake.add_window("panel-");
  auto cased = s.fake.add_window("Panel-x");
  auto other = s.fake.add_window("inspector");

  s.fake.destroy_window("main");

  EXPECT_EQ(looks->close_requests, 1);
  EXPECT_EQ(develop->close_requests, 1);
  EXPECT_EQ(bare->close_requests, 1);
  EXPECT_EQ(cased->close_requests, 0);
  EXPECT_EQ(other->close_requests, 0);
  EXPECT_EQ(s.fake.windows().size(), 2u);
  // Each panel's own destruction comes back as an event; main is gone and hears nothing.
  std::vector<Json> closed = fake::payloads(s.fake, "qrvn-panel-closed");
  std::sort(closed.begin(), closed.end());
  EXPECT_EQ(closed, (std::vector<Json>{"", "develop", "looks"}));
  for (const Emitted& e : s.fake.emitted) EXPECT_FALSE(e.delivered);
}

TEST(WindowEvents, AFailedCloseRequestIsDroppedAndTheOthersStillClose) {
  ShellOnFake s;
  s.fake.add_window("main");
  s.fake.add_window("panel-develop")->fail_close = "busy";
  auto looks = s.fake.add_window("panel-looks");
  s.fake.destroy_window("main");
  EXPECT_TRUE(s.fake.window("panel-develop"));
  EXPECT_FALSE(s.fake.window("panel-looks"));
  EXPECT_EQ(looks->close_requests, 1);
}

class OtherWindowEvents : public testing::TestWithParam<WindowEventKind> {};

TEST_P(OtherWindowEvents, AreIgnored) {
  ShellOnFake s;
  s.fake.add_window("main");
  auto panel = s.fake.add_window("panel-looks");
  s.fake.send_window_event("panel-looks", GetParam());
  s.fake.send_window_event("main", GetParam());
  EXPECT_TRUE(s.fake.emitted.empty());
  EXPECT_EQ(panel->close_requests, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OtherWindowEvents,
                         testing::Values(WindowEventKind::Resized, WindowEventKind::Moved,
                                         WindowEventKind::CloseRequested,
                                         WindowEventKind::Focused,
                                         WindowEventKind::ScaleFactorChanged,
                                         WindowEventKind::DragDrop,
                                         WindowEventKind::ThemeChanged));

}  // namespace
}  // namespace tonalith
