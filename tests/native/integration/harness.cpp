// Starts the application for the integration tests: a temporary home whose
// Downloads folder the tests inspect, the real shell on the real platform,
// and GoogleTest run from inside the main loop once the page has loaded.
#include "integration/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

#include "shell/product.h"
#include "shell/startup.h"

namespace tonalith::integration {

namespace {

platform::testing::Driver* current = nullptr;
std::filesystem::path home_dir;

void make_home() {
  home_dir = platform::testing::make_temporary_home("tonalith-integration");
  if (home_dir.empty()) {
    std::cerr << "cannot make a temporary home\n";
    std::exit(1);
  }
  // A run of its own for the tests of a home whose desktop names no Downloads
  // folder and has none, started from a folder of its own.
  if (std::getenv(without_downloads_folder_env)) {
    std::error_code ec;
    std::filesystem::remove(home_dir / ".config" / "user-dirs.dirs", ec);
    std::filesystem::remove_all(home_dir / "Downloads", ec);
    std::filesystem::create_directories(home_dir / "started-here", ec);
    if (chdir((home_dir / "started-here").c_str()) != 0) std::exit(1);
  }
}

}  // namespace

platform::testing::Driver& driver() { return *current; }

// The web processes this program started (WebKit names them WebKitWebProcess).
std::vector<pid_t> web_processes() {
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* e = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid() && comm.rfind("WebKitWebProces", 0) == 0) out.push_back(pid);
  }
  closedir(proc);
  return out;
}

bool ChildRun::passed_one_test() const {
  return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         output.find("[  PASSED  ] 1 test.") != std::string::npos;
}

ChildRun run_this_program(const std::string& filter, const std::string& variable, const std::string& log_name,
                          int timeout_ms) {
  ChildRun run;
  // This process runs threads (GTK's, WebKit's), so the child is given its
  // whole environment by the spawn: nothing may allocate between fork and exec.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back(variable + "=1");
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string name = "tonalith_integration_tests", only = "--gtest_filter=" + filter;
  char* args[] = {name.data(), only.data(), nullptr};
  const std::filesystem::path log = artifacts_dir() / log_name;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t child = -1;
  // The running program itself, even when a rebuild has replaced its file.
  const int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, args, env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    run.output = std::string("cannot start this program again: ") + std::strerror(spawned);
    return run;
  }
  run.ended = wait_for([&] { return waitpid(child, &run.status, WNOHANG) == child; }, timeout_ms);
  if (!run.ended) {
    kill(child, SIGKILL);
    waitpid(child, &run.status, 0);
  }
  std::ifstream in(log);
  run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return run;
}

std::filesystem::path downloads_dir() { return home_dir / "Downloads"; }

std::filesystem::path home() { return home_dir; }

std::filesystem::path artifacts_dir() {
  const char* env = std::getenv("TONALITH_ARTIFACTS");
  std::filesystem::path dir = env && *env ? env : std::filesystem::current_path() / "integration-artifacts";
  std::filesystem::create_directories(dir);
  return dir;
}

bool write_png(const std::filesystem::path& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  const int w = 48, h = 32;
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(w * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      row[x * 3] = static_cast<png_byte>(x * 5);
      row[x * 3 + 1] = static_cast<png_byte>(y * 7);
      row[x * 3 + 2] = 128;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

platform::Result<Json> try_eval(const std::string& label, const std::string& body) {
  return driver().run_script(label, std::string(invoke_prelude) + body);
}

Json eval(const std::string& label, const std::string& body) {
  auto result = try_eval(label, body);
  if (!result) {
    ADD_FAILURE() << "script in " << label << " failed: " << result.error().message << "\n" << body;
    return Json(nullptr);
  }
  return result.value();
}

bool wait_for(const std::function<bool()>& done, int timeout_ms) {
  return driver().wait_until(done, timeout_ms);
}

bool wait_for_page(const std::string& label, const std::string& condition, int timeout_ms) {
  return platform::testing::wait_for_page(driver(), label, condition, timeout_ms);
}

bool page_loaded(const std::string& label) {
  const std::string editor = label == "main" ? " && document.querySelector('input[type=file]')" : "";
  return wait_for_page(label, "document.readyState === 'complete' && window.__QRVN_SHELL__" + editor);
}

bool close_panel_windows(int timeout_ms) {
  auto panels_left = [] {
    for (const auto& [label, window] : driver().app().windows()) {
      if (label.rfind("panel-", 0) == 0) return true;
    }
    return false;
  };
  for (const auto& [label, window] : driver().app().windows()) {
    if (label.rfind("panel-", 0) == 0 && window) (void)window->close();
  }
  return wait_for([&] { return !panels_left(); }, timeout_ms);
}

}  // namespace tonalith::integration

int main(int argc, char** argv) {
  using namespace tonalith;
  integration::make_home();
  ::testing::InitGoogleTest(&argc, argv);

  int tests_status = 1;
  bool quit_ended_the_loop = false;
  auto platform = platform::testing::make_gtk_platform_for_tests([&](platform::testing::Driver& d) {
    integration::current = &d;
    if (!d.wait_until([&] { return d.window("main") && d.window("main")->mapped; }, 20000)) {
      std::cerr << "the window main was never shown\n";
    }
    tests_status = RUN_ALL_TESTS();
    // The application ends through its own Quit item, unless a test closed
    // its last window and it has already ended by itself.
    if (d.windows().empty()) {
      quit_ended_the_loop = true;
    } else if (!d.activate_predefined("main", platform::PredefinedKind::Quit)) {
      std::cerr << "the menu has no Quit item\n";
      d.quit();
    } else {
      quit_ended_the_loop = true;
    }
    integration::current = nullptr;
  });

  const int run_status = shell::run_with(*platform, shell::shipped_product(), shell::shipped_menu(),
                                         shell::real_startup_hooks(), std::cerr);
  if (run_status != 0) {
    std::cerr << "the application did not run: status " << run_status << '\n';
    return 1;
  }
  if (!quit_ended_the_loop) {
    std::cerr << "Quit did not end the application\n";
    return 1;
  }
  // The application writes nothing but the downloads. Besides them the home
  // may hold what the harness wrote itself, the toolkit's recently-used list
  // (a test seeds it; the file chooser keeps it) and the graphics library's
  // shader cache, in the cache folder only. Anything else fails the run.
  const auto allowed = [](const std::filesystem::path& rel) {
    const std::string top = rel.begin()->string();
    if (top == "Downloads") return true;
    if (rel == std::filesystem::path(".config/user-dirs.dirs")) return true;
    if (rel == std::filesystem::path(".local/share/recently-used.xbel")) return true;
    auto part = rel.begin();
    return top == ".cache" && ++part != rel.end() && part->string().rfind("mesa_shader_cache", 0) == 0;
  };
  int written_elsewhere = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(integration::home_dir, ec)) {
    if (entry.is_directory()) continue;
    const auto rel = std::filesystem::relative(entry.path(), integration::home_dir);
    if (allowed(rel)) continue;
    std::cerr << "error: a file was written outside Downloads: " << rel.string() << '\n';
    ++written_elsewhere;
  }
  std::filesystem::remove_all(integration::home_dir, ec);
  if (written_elsewhere > 0) return 1;
  return tests_status;
}
