// Start-up on the fake platform: what reaches the platform, the context
// thread, and every start-up failure ending with status 101 and its message.
#include <gtest/gtest.h>

#include <csignal>
#include <new>
#include <pthread.h>

#include <cerrno>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "fake/fake_platform.h"
#include "fake/shell_fixture.h"
#include "shell/startup.h"

namespace tonalith {
namespace {

using fake::FakePlatform;
using platform::ApplicationContext;
using platform::EmbeddedAssets;
using shell::StartupHooks;

const shell::ProductConfig product{"QRVN Tonalith"};

std::unique_ptr<ApplicationContext> context_with_main() {
  auto ctx = std::make_unique<ApplicationContext>();
  ctx->config.product_name = "QRVN Tonalith";
  auto main = std::make_shared<platform::WindowConfig>();
  main->label = "main";
  main->title = "QRVN Tonalith";
  main->inner_size = {1450, 900};
  ctx->config.windows.push_back(main);
  return ctx;
}

StartupHooks working_hooks() {
  return StartupHooks{
      [] { return EmbeddedAssets{}; },
      [](EmbeddedAssets, std::unique_ptr<ApplicationContext>& out) -> std::optional<std::string> {
        out = context_with_main();
        return std::nullopt;
      },
      shell::run_on_named_thread,
  };
}

TEST(StartUp, RegistersStateAndHandlersAndRunsThePlatformWithTheBuiltContext) {
  FakePlatform fake;
  std::ostringstream err;
  ASSERT_EQ(shell::run_with(fake, product, fake::shipped_menu(), working_hooks(), err), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(fake.ran);

  auto cfg = fake.state<shell::Cfg>();
  ASSERT_TRUE(cfg);
  EXPECT_EQ(&cfg.value()->product, &product);  // a reference, not a copy
  auto saved = fake.state<shell::Saved>();
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved.value()->frame.has_value());

  ASSERT_TRUE(fake.menu.has_value());
  EXPECT_EQ(fake.menu->submenus.size(), 4u);
  ASSERT_TRUE(fake.context.has_value());
  EXPECT_EQ(fake.context->config.product_name, "QRVN Tonalith");
  ASSERT_EQ(fake.created.size(), 1u);
  EXPECT_EQ(fake.created[0].label, "main");

  // The handlers are live: a menu item, a command and a window event reach the shell.
  fake.activate_menu("about");
  EXPECT_EQ(fake::payloads(fake, "qrvn-menu"), (std::vector<platform::Json>{"about"}));
  auto reply = fake.invoke("span_displays");
  EXPECT_TRUE(reply.handled);
  EXPECT_EQ(reply.value, "No displays found.");
  fake.add_window("panel-looks");
  fake.destroy_window("panel-looks");
  EXPECT_EQ(fake::payloads(fake, "qrvn-panel-closed"), (std::vector<platform::Json>{"looks"}));
  // A download that could not be written reaches the main page as a notice.
  fake.fail_download({"main", "IMG_0042-QRVN-Edited.jpg", "No space left on device"});
  EXPECT_EQ(fake::payloads(fake, "qrvn-notice"),
            (std::vector<platform::Json>{"Could not save IMG_0042-QRVN-Edited.jpg: No space left on device"}));
  // A written download reaches it with the name it got and its folder.
  fake.save_download({"main", "IMG_0042-QRVN-Edited (3).jpg", "/home/u/Downloads"});
  EXPECT_EQ(fake::payloads(fake, "qrvn-saved"),
            (std::vector<platform::Json>{{{"name", "IMG_0042-QRVN-Edited (3).jpg"}, {"folder", "/home/u/Downloads"}}}));
  // A file kept from a page is named to that page with the reason.
  fake.refuse_file({"main", "pipe.jpg", "it is a named pipe, not a regular file"});
  EXPECT_EQ(fake::payloads(fake, "qrvn-notice").back(),
            platform::Json("Could not open pipe.jpg: it is a named pipe, not a regular file"));
}

TEST(StartUp, TheMenuBuilderOwnsItsConfiguration) {
  FakePlatform fake;
  {
    shell::MenuConfig local{{{"only", "Only panel"}}, false};
    platform::Builder builder = shell::make_builder(product, std::move(local));
    ASSERT_TRUE(fake.start(std::move(builder)));
  }
  ASSERT_TRUE(fake.menu.has_value());
  const auto& window_menu = fake.menu->submenus[2];
  ASSERT_EQ(window_menu.items.size(), 6u);
  EXPECT_EQ(std::get<platform::OwnItem>(window_menu.items[3]).id, "detach-only");
}

TEST(StartUp, TheContextIsBuiltOnANamedThreadWithAnEightMebibyteStack) {
  std::string thread_name;
  std::size_t stack = 0;
  bool on_caller_thread = true;
  const pthread_t caller = pthread_self();

  StartupHooks hooks = working_hooks();
  hooks.build_context = [&](EmbeddedAssets, std::unique_ptr<ApplicationContext>& out) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    thread_name = name;
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    on_caller_thread = pthread_equal(caller, pthread_self()) != 0;
    out = context_with_main();
    return std::optional<std::string>{};
  };

  FakePlatform fake;
  std::ostringstream err;
  ASSERT_EQ(shell::run_with(fake, product, fake::shipped_menu(), hooks, err), 0);
  EXPECT_FALSE(on_caller_thread);
  EXPECT_EQ(thread_name, shell::context_thread_name);
  EXPECT_EQ(stack, 8u * 1024 * 1024);
}

TEST(StartUp, TheThreadRunnerReportsAStackItCannotHaveAndDoesNotRunTheBody) {
  bool ran = false;
  EXPECT_EQ(shell::run_on_named_thread("tiny", 1, [&] { ran = true; }), EINVAL);
  EXPECT_FALSE(ran);
}

struct FailureCase {
  std::string name;
  std::function<void(StartupHooks&, FakePlatform&)> inject;
  std::string message;
  bool platform_ran;
  std::size_t windows_made;  // the main window appears only once the menu stands
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class StartUpFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(StartUpFailure, EndsWithStatus101AndItsMessage) {
  const FailureCase& c = GetParam();
  StartupHooks hooks = working_hooks();
  FakePlatform fake;
  c.inject(hooks, fake);
  std::ostringstream err;
  EXPECT_EQ(shell::run_with(fake, product, fake::shipped_menu(), hooks, err), 101);
  EXPECT_EQ(err.str(), c.message + "\n");
  EXPECT_EQ(fake.ran, c.platform_ran);
  EXPECT_EQ(fake.created.size(), c.windows_made);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartUpFailure,
    testing::Values(
        FailureCase{"thread_cannot_be_created",
                    [](StartupHooks& h, FakePlatform&) {
                      h.run_thread = [](const std::string&, std::size_t,
                                        const std::function<void()>&) { return EAGAIN; };
                    },
                    "unable to create thread with 8MiB stack: Resource temporarily unavailable",
                    false, 0},
        FailureCase{"context_build_panics",
                    [](StartupHooks& h, FakePlatform&) {
                      h.build_context = [](EmbeddedAssets, std::unique_ptr<ApplicationContext>&)
                          -> std::optional<std::string> {
                        throw std::runtime_error("bad asset table");
                      };
                    },
                    "building the generated application context panicked: bad asset table",
                    false, 0},
        FailureCase{"context_build_fails",
                    [](StartupHooks& h, FakePlatform&) {
                      h.build_context = [](EmbeddedAssets, std::unique_ptr<ApplicationContext>&) {
                        return std::optional<std::string>("version: not a semantic version");
                      };
                    },
                    "building the generated application context failed: version: not a "
                    "semantic version",
                    false, 0},
        FailureCase{"menu_builder_fails",
                    [](StartupHooks&, FakePlatform& f) {
                      f.fail_menu_step = 30;
                      f.menu_failure = "accelerator not understood";
                    },
                    "Failed to launch the QRVN application: accelerator not understood", true,
                    0},
        FailureCase{"platform_run_fails",
                    [](StartupHooks&, FakePlatform& f) { f.fail_run = "event loop lost"; },
                    "Failed to launch the QRVN application: event loop lost", true, 1}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// The real exit: the process ends with 101 and the message on standard error.
class StartUpExit : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StartUpExit, AMenuFailureEndsTheProcessWith101) {
  EXPECT_EXIT(
      {
        FakePlatform fake;
        fake.fail_menu_step = 0;
        fake.menu_failure = "no menu bar";
        shell::run(fake, product, fake::shipped_menu(), working_hooks());
        std::exit(0);
      },
      testing::ExitedWithCode(101), "^Failed to launch the QRVN application: no menu bar\n$");
}

TEST_F(StartUpExit, AThreadThatCannotBeCreatedEndsTheProcessWith101) {
  EXPECT_EXIT(
      {
        FakePlatform fake;
        StartupHooks hooks = working_hooks();
        hooks.run_thread = [](const std::string&, std::size_t, const std::function<void()>&) {
          return ENOMEM;
        };
        shell::run(fake, product, fake::shipped_menu(), hooks);
        std::exit(0);
      },
      testing::ExitedWithCode(101), "^unable to create thread with 8MiB stack: Cannot allocate memory\n$");
}

TEST_F(StartUpExit, RunningOutOfMemoryWhileBuildingTheContextAborts) {
  EXPECT_EXIT(
      {
        FakePlatform fake;
        StartupHooks hooks = working_hooks();
        hooks.build_context = [](platform::EmbeddedAssets, std::unique_ptr<platform::ApplicationContext>&)
            -> std::optional<std::string> { throw std::bad_alloc(); };
        shell::run(fake, product, fake::shipped_menu(), hooks);
        std::exit(0);
      },
      testing::KilledBySignal(SIGABRT), "");
}

TEST_F(StartUpExit, AnApplicationThatEndsNormallyLetsRunReturn) {
  EXPECT_EXIT(
      {
        FakePlatform fake;
        fake.loop = [](FakePlatform& f) { f.activate_menu("help"); };
        shell::run(fake, product, fake::shipped_menu(), working_hooks());
        std::exit(fake.emitted.size() == 1 ? 0 : 3);
      },
      testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace tonalith
