// Measures the memory of the whole application: starts the real application
// (real platform, real shell, real embedded page) in a temporary home,
// imports one 6500 x 4875 px photo into the main window, detaches both panels
// into their windows and, once everything has settled, prints one JSON line
// with the proportional set size (PSS) and the resident size (RSS) of the
// application's process and of every process it started (the web engine's
// web and network processes), from /proc/PID/smaps_rollup.
//
//   tonalith_memory_bench
//
// Run under a display (xvfb-run); bench/memory.bench.mjs does both.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gtk/testing.h"
#include "platform/platform.h"
#include "shell/product.h"
#include "shell/startup.h"

namespace {

using tonalith::platform::Json;
using tonalith::platform::testing::Driver;

constexpr int timeout_ms = 120000;

bool wait_for_page(Driver& d, const std::string& label, const std::string& condition) {
  return tonalith::platform::testing::wait_for_page(d, label, condition, timeout_ms);
}

struct Usage {
  std::string name;
  long pss_kib = 0, rss_kib = 0;
};

std::string comm_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

Usage usage_of(int pid) {
  Usage u{comm_of(pid)};
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string key;
    long kib = 0;
    fields >> key >> kib;
    if (key == "Pss:") u.pss_kib = kib;
    if (key == "Rss:") u.rss_kib = kib;
  }
  return u;
}

// This process and every process below it.
std::vector<int> family() {
  std::vector<int> out{getpid()};
  for (size_t i = 0; i < out.size(); ++i) {
    DIR* proc = opendir("/proc");
    if (!proc) break;
    while (dirent* e = readdir(proc)) {
      const int pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(stat, line);
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state;
      int parent = 0;
      rest >> state >> parent;
      if (parent == out[i]) out.push_back(pid);
    }
    closedir(proc);
  }
  return out;
}

bool measure(Driver& d) {
  if (!d.wait_until([&] { return d.window("main") && d.window("main")->mapped; }, timeout_ms) ||
      !wait_for_page(d, "main", "document.readyState === 'complete' && document.querySelector('input[type=file]')")) {
    std::cerr << "the main page never loaded\n";
    return false;
  }
  // A photo of 6500 x 4875 px, encoded by the engine's own PNG encoder.
  auto imported = d.run_script("main", R"JS(
    const c = document.createElement('canvas');
    c.width = 6500; c.height = 4875;
    const ctx = c.getContext('2d');
    const g = ctx.createLinearGradient(0, 0, 6500, 4875);
    g.addColorStop(0, '#1d3557'); g.addColorStop(0.5, '#e9c46a'); g.addColorStop(1, '#e76f51');
    ctx.fillStyle = g; ctx.fillRect(0, 0, 6500, 4875);
    const blob = await new Promise((resolve) => c.toBlob(resolve, 'image/png'));
    c.width = 1; c.height = 1;
    const dt = new DataTransfer();
    dt.items.add(new File([blob], 'large.png', {type: 'image/png'}));
    const input = document.querySelector('input[type=file]');
    input.files = dt.files;
    input.dispatchEvent(new Event('change', {bubbles: true}));
    return blob.size;)JS", timeout_ms);
  if (!imported) {
    std::cerr << "the photo could not be made: " << imported.error().message << '\n';
    return false;
  }
  if (!wait_for_page(d, "main", "document.querySelector('.foot .format') && "
                                "document.querySelector('.foot .format').textContent === '6500 × 4875 px'")) {
    std::cerr << "the photo never opened\n";
    return false;
  }
  for (const char* id : {"detach-looks", "detach-develop"}) {
    if (!d.activate_menu_item("main", id)) {
      std::cerr << "no menu item " << id << '\n';
      return false;
    }
  }
  for (const char* label : {"panel-looks", "panel-develop"}) {
    if (!d.wait_until([&] { return d.window(label).has_value(); }, timeout_ms) ||
        !wait_for_page(d, label, "document.querySelector('.detached')")) {
      std::cerr << "the window " << label << " never showed its panel\n";
      return false;
    }
  }
  // Let decoding, the preview and the panels' first renders settle.
  d.pump(5000);

  Json processes = Json::array();
  long pss = 0, rss = 0;
  for (int pid : family()) {
    const Usage u = usage_of(pid);
    if (u.pss_kib == 0 && u.rss_kib == 0) continue;
    processes.push_back(Json{{"name", u.name}, {"pssMiB", u.pss_kib / 1024.0}, {"rssMiB", u.rss_kib / 1024.0}});
    pss += u.pss_kib;
    rss += u.rss_kib;
  }
  std::cout << Json{{"pssMiB", pss / 1024.0}, {"rssMiB", rss / 1024.0}, {"processes", processes}}.dump() << std::endl;
  return true;
}

}  // namespace

int main() {
  using namespace tonalith;
  const std::filesystem::path home = tonalith::platform::testing::make_temporary_home("tonalith-memory-bench");
  if (home.empty()) {
    std::cerr << "cannot make a temporary home\n";
    return 1;
  }
  bool measured = false;
  auto platform = platform::testing::make_gtk_platform_for_tests([&](platform::testing::Driver& d) {
    measured = measure(d);
    if (!d.activate_predefined("main", platform::PredefinedKind::Quit)) d.quit();
  });
  const int run_status = shell::run_with(*platform, shell::shipped_product(), shell::shipped_menu(),
                                         shell::real_startup_hooks(), std::cerr);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  if (run_status != 0) return 1;
  return measured ? 0 : 1;
}
