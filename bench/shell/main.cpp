// Measures the develop kernels inside the shell's own web engine: starts the
// real application (real platform, real shell, real embedded page) in a
// temporary home, evaluates a measuring script in the main window's page and
// prints one JSON line per figure set on standard output, then ends the
// application through its own Quit item.
//
//   tonalith_shell_bench SCRIPT.js [blur]
//   tonalith_shell_bench serve
//
// With "blur" it measures the blur overlay instead (bench/blur-measure.mjs)
// and prints its figures as one JSON line {"blur": ...}.
//
// With "serve" it takes its commands from standard input instead (serve.cpp),
// for the benchmarks that steer the whole editor (bench/editor.bench.mjs,
// bench/memory.bench.mjs).
//
// SCRIPT.js is the built in-page half (bench/shell.bench.mjs makes it); it
// must define window.__tonalithShellBench. Run under a display (xvfb-run).
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gtk/testing.h"
#include "serve.h"
#include "platform/platform.h"
#include "shell/product.h"
#include "shell/startup.h"

namespace {

using tonalith::platform::Json;
using tonalith::platform::testing::Driver;

struct Case {
  const char* recipe;
  int w, h, runs;
};

// A preview-sized and an export-sized image with each recipe. The large JS
// run takes about 1.5 s, so fewer runs there.
const std::vector<Case> cases = {
    {"worked", 1400, 1050, 15},
    {"worked", 6500, 4875, 5},
    {"signature", 1400, 1050, 15},
    {"signature", 6500, 4875, 5},
};

constexpr int page_timeout_ms = 60000;
constexpr int case_timeout_ms = 600000;

// Everything the benchmark does inside the running application; false after
// writing what went wrong to standard error.
bool measure(Driver& d, const std::string& script, bool blur) {
  if (!d.wait_until([&] { return d.window("main") && d.window("main")->mapped; }, page_timeout_ms)) {
    std::cerr << "the window main was never shown\n";
    return false;
  }
  if (!wait_for_page(d, "main", "document.readyState === 'complete' && window.__QRVN_SHELL__", page_timeout_ms)) {
    std::cerr << "the main page never finished loading\n";
    return false;
  }
  auto loaded = d.run_script("main", script + "\nreturn typeof window.__tonalithShellBench === 'object';",
                             page_timeout_ms);
  if (!loaded || loaded.value() != Json(true)) {
    std::cerr << "the measuring script did not load: "
              << (loaded ? loaded.value().dump() : loaded.error().message) << '\n';
    return false;
  }
  auto env = d.run_script("main", "return await window.__tonalithShellBench.environment();", page_timeout_ms);
  if (!env) {
    std::cerr << "the page's environment could not be read: " << env.error().message << '\n';
    return false;
  }
  std::cout << Json{{"environment", env.value()}}.dump() << std::endl;
  if (!env.value().value("kernelLoaded", false)) {
    std::cerr << "the WebAssembly SIMD kernel does not run in this engine; nothing to compare\n";
    return false;
  }
  if (blur) {
    auto r = d.run_script("main", "return await window.__tonalithShellBench.blur();", case_timeout_ms);
    if (!r) {
      std::cerr << "the blur figures failed: " << r.error().message << '\n';
      return false;
    }
    std::cout << Json{{"blur", r.value()}}.dump() << std::endl;
    return true;
  }
  bool all = true;
  for (const auto& c : cases) {
    const Json arg = {{"recipe", c.recipe}, {"w", c.w}, {"h", c.h}, {"runs", c.runs}};
    auto r = d.run_script("main", "return window.__tonalithShellBench.runCase(" + arg.dump() + ");",
                          case_timeout_ms);
    if (!r) {
      std::cerr << "case " << arg.dump() << " failed: " << r.error().message << '\n';
      all = false;
      continue;
    }
    std::cout << Json{{"case", r.value()}}.dump() << std::endl;
  }
  return all;
}

int serve_main(std::chrono::steady_clock::time_point started) {
  using namespace tonalith;
  const std::filesystem::path home = platform::testing::make_temporary_home("tonalith-editor-bench");
  if (home.empty()) {
    std::cerr << "cannot make a temporary home\n";
    return 1;
  }
  auto platform = platform::testing::make_gtk_platform_for_tests([&](Driver& d) {
    bench::serve(d, started);
    if (!d.activate_predefined("main", platform::PredefinedKind::Quit)) d.quit();
  });
  const int run_status = shell::run_with(*platform, shell::shipped_product(), shell::shipped_menu(),
                                         shell::real_startup_hooks(), std::cerr);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return run_status == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tonalith;
  const auto started = std::chrono::steady_clock::now();
  if (argc == 2 && std::string(argv[1]) == "serve") return serve_main(started);
  const bool blur = argc == 3 && std::string(argv[2]) == "blur";
  if (argc != 2 && !blur) {
    std::cerr << "usage: tonalith_shell_bench SCRIPT.js [blur]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << '\n';
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  const std::string script = text.str();

  const std::filesystem::path home = tonalith::platform::testing::make_temporary_home("tonalith-shell-bench");
  if (home.empty()) {
    std::cerr << "cannot make a temporary home\n";
    return 1;
  }

  bool measured = false;
  bool quit_ended_the_loop = false;
  auto platform = platform::testing::make_gtk_platform_for_tests([&](platform::testing::Driver& d) {
    measured = measure(d, script, blur);
    if (d.activate_predefined("main", platform::PredefinedKind::Quit)) {
      quit_ended_the_loop = true;
    } else {
      std::cerr << "the menu has no Quit item\n";
      d.quit();
    }
  });

  const int run_status = shell::run_with(*platform, shell::shipped_product(), shell::shipped_menu(),
                                         shell::real_startup_hooks(), std::cerr);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  if (run_status != 0) {
    std::cerr << "the application did not run: status " << run_status << '\n';
    return 1;
  }
  if (!quit_ended_the_loop) {
    std::cerr << "Quit did not end the application\n";
    return 1;
  }
  return measured ? 0 : 1;
}
