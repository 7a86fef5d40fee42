// The command dispatcher as the page reaches it, and link opening through a
// recording opener program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "fake/fake_platform.h"
#include "fake/shell_fixture.h"
#include "shell/links.h"

namespace tonalith {
namespace {

using fake::display;
using fake::RecordingOpener;
using fake::ShellOnFake;
using platform::Json;

TEST(Dispatch, NamesMatchOnlyExactly) {
  for (const std::string name : {"Open_url", "open_url ", " open_url", "OPEN_PANEL", "closePanel",
                                 "span_display", "span_displayss", "", "plugin:event|listen"}) {
    SCOPED_TRACE("command '" + name + "'");
    ShellOnFake s;
    auto reply = s.fake.invoke(name, {{"url", "https://x"}, {"which", "looks"}});
    EXPECT_FALSE(reply.handled);
    // Only the platform's own rejection reaches the page.
    EXPECT_EQ(reply.replies, 1);
    EXPECT_FALSE(reply.resolved);
    EXPECT_EQ(reply.value, "command `" + name + "` not found");
    EXPECT_TRUE(s.fake.created.empty());
  }
}

struct ArgumentCase {
  std::string command;
  Json args;
  std::string error;
  friend void PrintTo(const ArgumentCase& c, std::ostream* os) {
    *os << c.command << " " << c.args.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
};

class DispatchArguments : public testing::TestWithParam<ArgumentCase> {};

TEST_P(DispatchArguments, ThatCannotBeReadRejectTheCallWithoutRunningIt) {
  const ArgumentCase& c = GetParam();
  RecordingOpener opener;
  ShellOnFake s;
  s.fake.add_window("panel-looks");
  auto reply = s.fake.invoke(c.command, c.args);
  EXPECT_TRUE(reply.handled);
  EXPECT_EQ(reply.replies, 1);
  EXPECT_FALSE(reply.resolved);
  EXPECT_EQ(reply.value, c.error);
  EXPECT_TRUE(s.fake.created.empty());
  EXPECT_EQ(s.fake.window("panel-looks")->close_requests, 0);
  EXPECT_EQ(opener.recorded(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchArguments,
    testing::Values(
        ArgumentCase{"open_url", Json::object(),
                     "invalid argument `url` of command `open_url`: the key `url` is missing"},
        ArgumentCase{"open_url", {{"url", 42}},
                     "invalid argument `url` of command `open_url`: expected a string, found a "
                     "number 42"},
        ArgumentCase{"open_url", {{"URL", "https://x"}},
                     "invalid argument `url` of command `open_url`: the key `url` is missing"},
        ArgumentCase{"open_panel", {{"url", "looks"}},
                     "invalid argument `which` of command `open_panel`: the key `which` is "
                     "missing"},
        ArgumentCase{"open_panel", {{"which", nullptr}},
                     "invalid argument `which` of command `open_panel`: expected a string, found "
                     "null null"},
        ArgumentCase{"close_panel", {{"which", {"looks"}}},
                     "invalid argument `which` of command `close_panel`: expected a string, "
                     "found an array [\"looks\"]"},
        ArgumentCase{"close_panel", {{"which", {{"id", "looks"}}}},
                     "invalid argument `which` of command `close_panel`: expected a string, "
                     "found an object {\"id\":\"looks\"}"},
        ArgumentCase{"open_url", {{"url", true}},
                     "invalid argument `url` of command `open_url`: expected a string, found a "
                     "boolean true"},
        ArgumentCase{"open_url", Json::parse(R"({"url": 1e308})"),
                     "invalid argument `url` of command `open_url`: expected a string, found a "
                     "number 1e+308"},
        ArgumentCase{"open_panel", Json::parse(R"({"which": 123456789012345678901234567890})"),
                     "invalid argument `which` of command `open_panel`: expected a string, found "
                     "a number 1.2345678901234568e+29"},
        // Text that is not UTF-8 is shown with replacement characters.
        ArgumentCase{"open_panel", {{"which", Json::array({std::string("lo\xffks")})}},
                     "invalid argument `which` of command `open_panel`: expected a string, found "
                     "an array [\"lo\xEF\xBF\xBDks\"]"},
        ArgumentCase{"close_panel", {{"which", Json::parse(std::string(40, '[') + std::string(40, ']'))}},
                     "invalid argument `which` of command `close_panel`: expected a string, "
                     "found an array " + std::string(40, '[') + std::string(40, ']')}));

TEST(Dispatch, OpenPanelResolvesWithNullAndRejectsWithTheCreationError) {
  ShellOnFake s;
  s.fake.add_window("main");
  auto opened = s.fake.invoke("open_panel", {{"which", "develop"}, {"extra", 1}});
  EXPECT_TRUE(opened.resolved);
  EXPECT_EQ(opened.value, nullptr);
  ASSERT_EQ(s.fake.created.size(), 1u);
  EXPECT_EQ(s.fake.created[0].title, "Develop Controls \u2014 QRVN Tonalith");

  s.fake.fail_create = "out of windows";
  auto refused = s.fake.invoke("open_panel", {{"which", "looks"}});
  EXPECT_EQ(refused.replies, 1);
  EXPECT_FALSE(refused.resolved);
  EXPECT_EQ(refused.value, "out of windows");
}

TEST(Dispatch, ClosePanelResolvesWithNullWithOrWithoutAWindow) {
  ShellOnFake s;
  s.fake.add_window("main");
  auto none = s.fake.invoke("close_panel", {{"which", "looks"}});
  EXPECT_TRUE(none.resolved);
  EXPECT_EQ(none.value, nullptr);
  EXPECT_TRUE(s.fake.emitted.empty());

  s.fake.add_window("panel-looks");
  auto closed = s.fake.invoke("close_panel", {{"which", "looks"}});
  EXPECT_TRUE(closed.resolved);
  EXPECT_EQ(closed.value, nullptr);
  EXPECT_FALSE(s.fake.window("panel-looks"));
  EXPECT_EQ(fake::payloads(s.fake, "qrvn-panel-closed"), (std::vector<Json>{"looks"}));
}

TEST(Dispatch, SpanDisplaysResolvesWithItsNoticeAndRejectsWithItsError) {
  ShellOnFake s;
  auto no_main = s.fake.invoke("span_displays");
  EXPECT_EQ(no_main.replies, 1);
  EXPECT_FALSE(no_main.resolved);
  EXPECT_EQ(no_main.value, "No main window");

  s.fake.add_window("main");
  s.fake.display_list = std::vector<platform::Display>{display(0, 0, 1440, 900, 1)};
  auto spread = s.fake.invoke("span_displays");
  EXPECT_TRUE(spread.resolved);
  EXPECT_EQ(spread.value,
            "Window spread across 1 display(s). Choose the command again to return.");
}

TEST(Dispatch, SpanDisplaysIgnoresWhateverArgumentsThePageSends) {
  for (const Json& args : {Json::object(), Json{{"which", "looks"}}, Json{{"url", 5}, {"x", {}}}}) {
    SCOPED_TRACE(args.dump());
    ShellOnFake s;
    auto main = s.fake.add_window("main");
    s.fake.display_list = std::vector<platform::Display>{display(0, 0, 1440, 900, 1)};
    auto reply = s.fake.invoke("span_displays", args);
    EXPECT_TRUE(reply.resolved);
    ASSERT_EQ(main->sizes_set.size(), 1u);
    EXPECT_EQ(main->sizes_set[0].width, 1440);
    EXPECT_EQ(main->sizes_set[0].height, 847);
  }
}

// --- open_url

TEST(OpenUrl, RefusesEverythingButTheThreePrefixes) {
  RecordingOpener opener;
  ShellOnFake s;
  for (const std::string url :
       {"HTTPS://example.com", "Http://example.com", "MAILTO:a@b", "http:/example.com",
        "https:/", "http:", " https://example.com", "\thttp://x", "", "ftp://example.com",
        "file:///etc/passwd", "javascript:alert(1)", "mailto", "https:\\\\example.com"}) {
    SCOPED_TRACE("url '" + url + "'");
    auto reply = s.fake.invoke("open_url", {{"url", url}});
    EXPECT_EQ(reply.replies, 1);
    EXPECT_FALSE(reply.resolved);
    EXPECT_EQ(reply.value, "Only web links can be opened.");
  }
  EXPECT_EQ(opener.recorded(), 0u);
}

class OpenUrlAccepted : public testing::TestWithParam<std::string> {};

TEST_P(OpenUrlAccepted, HandsTheLinkUnchangedAsTheOnlyArgument) {
  RecordingOpener opener;
  ShellOnFake s;
  auto reply = s.fake.invoke("open_url", {{"url", GetParam()}});
  EXPECT_TRUE(reply.resolved);
  EXPECT_EQ(reply.value, nullptr);
  EXPECT_EQ(opener.wait_for(1), (std::vector<std::vector<std::string>>{{GetParam()}}));
}

INSTANTIATE_TEST_SUITE_P(
    Links, OpenUrlAccepted,
    testing::Values("https://", "http://", "mailto:", "https://www.quorvane.com",
                    "mailto:hello@quorvane.com?subject=A photo&body=Hi there",
                    "https://example.com/a b  c?q=1&r=2;echo pwned|cat>/tmp/x",
                    "http://x/$(touch /tmp/tonalith-should-not-exist)`id`$HOME*?[a]~",
                    "https://x/'single' \"double\" \\back\\slash",
                    "https://x/\nnew line\tand tab", "https://caf\xc3\xa9.example/\xe2\x80\x94",
                    "https://-not-an-option --help"));

TEST(OpenUrl, ReportsTheSystemsTextWhenTheOpenerCannotStart) {
  ShellOnFake s;
  const std::string previous = shell::set_link_opener("/nonexistent/tonalith-opener");
  auto missing = s.fake.invoke("open_url", {{"url", "https://example.com"}});
  EXPECT_FALSE(missing.resolved);
  EXPECT_EQ(missing.value, "No such file or directory");

  const std::string plain_file =
      (std::filesystem::temp_directory_path() / ("tonalith-not-executable-" +
                                                  std::to_string(getpid())))
          .string();
  std::ofstream(plain_file) << "not a program\n";
  chmod(plain_file.c_str(), 0644);
  shell::set_link_opener(plain_file);
  auto denied = s.fake.invoke("open_url", {{"url", "https://example.com"}});
  EXPECT_FALSE(denied.resolved);
  EXPECT_EQ(denied.value, "Permission denied");

  shell::set_link_opener(previous);
  std::filesystem::remove(plain_file);
}

TEST(OpenUrl, TheOpenerIsStartedThroughThePlatformWhichReapsIt) {
  RecordingOpener opener;
  ShellOnFake s;
  ASSERT_TRUE(s.fake.invoke("open_url", {{"url", "https://one"}}).resolved);
  EXPECT_EQ(s.fake.started, (std::vector<std::vector<std::string>>{{opener.path(), "https://one"}}));
  opener.wait_for(1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!s.fake.unreaped.empty() && std::chrono::steady_clock::now() < deadline) {
    s.fake.flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(s.fake.unreaped.empty());
}

}  // namespace
}  // namespace tonalith
