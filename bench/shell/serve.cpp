// The benchmark program's "serve" mode: the real application under the test
// driver, steered line by line from standard input, so that one Node script
// can drive it exactly as it drives Chromium's pages. Every command is one
// JSON line and gets one JSON line back on standard output:
//
//   {"op":"script","window":L,"body":JS,"timeout":MS}   {"value":...} or {"error":...}
//   {"op":"waitPage","window":L,"condition":JS,"timeout":MS}   {"value":true|false}
//   {"op":"menu","window":L,"id":ID}                     {"value":true} or {"error":...}
//   {"op":"elapsed"}      milliseconds since the program started
//   {"op":"choose","window":L,"path":P,"timeout":MS}   {"value":true} or {"error":...}
//                         opens the page's photo chooser and answers it with P, as a user does
//   {"op":"memory"}       PSS and RSS of this process and every process below it, and the
//                         web processes' own resident figures: now and the most since "resetPeak"
//   {"op":"resetPeak"}    the web processes' peak is measured anew from here
//   {"op":"quit"}         ends the application through its own Quit item
#include "serve.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace tonalith::bench {

using platform::Json;
using platform::testing::Driver;

namespace {

struct Usage {
  std::string name;
  long pss_kib = 0, rss_kib = 0;
};

// A figure of /proc/PID/status, in KiB.
long status_kib(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return 0;
}

std::string comm_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// User and system time so far.
double cpu_seconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  double ticks = 0;
  // Fields 14 and 15 of the line; the rest starts at field 3.
  for (int k = 3; k <= 15 && rest >> field; k++) {
    if (k >= 14) ticks += std::atof(field.c_str());
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool is_web_process(int pid) { return comm_of(pid).rfind("WebKitWebProces", 0) == 0; }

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

// This process and every process below it (the web engine's web and network processes).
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

Json memory() {
  Json processes = Json::array();
  long pss = 0, rss = 0, web_rss = 0, web_peak = 0;
  double web_cpu = 0;
  for (int pid : family()) {
    const Usage u = usage_of(pid);
    if (u.pss_kib == 0 && u.rss_kib == 0) continue;
    processes.push_back(Json{{"name", u.name}, {"pssMiB", u.pss_kib / 1024.0}, {"rssMiB", u.rss_kib / 1024.0}});
    pss += u.pss_kib;
    rss += u.rss_kib;
    if (is_web_process(pid)) {
      web_rss += status_kib(pid, "VmRSS");
      web_peak += status_kib(pid, "VmHWM");
      web_cpu += cpu_seconds(pid);
    }
  }
  return Json{{"pssMiB", pss / 1024.0}, {"rssMiB", rss / 1024.0}, {"webRssMiB", web_rss / 1024.0},
              {"webPeakMiB", web_peak / 1024.0}, {"webCpuSeconds", web_cpu}, {"processes", processes}};
}

void reset_peak() {
  for (int pid : family()) {
    if (is_web_process(pid)) std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
  }
}

Json answer(Driver& d, const Json& cmd, std::chrono::steady_clock::time_point started) {
  const std::string op = cmd.value("op", "");
  const std::string window = cmd.value("window", "main");
  const int timeout = cmd.value("timeout", 60000);
  if (op == "script") {
    auto r = d.run_script(window, cmd.value("body", ""), timeout);
    if (!r) return Json{{"error", r.error().message}};
    return Json{{"value", r.value()}};
  }
  if (op == "waitPage") {
    const bool shown = d.wait_until([&] { return d.window(window) && d.window(window)->mapped; }, timeout);
    return Json{{"value", shown && platform::testing::wait_for_page(d, window, cmd.value("condition", "true"),
                                                                    timeout)}};
  }
  if (op == "menu") {
    auto s = d.activate_menu_item(window, cmd.value("id", ""));
    if (!s) return Json{{"error", s.error().message}};
    return Json{{"value", true}};
  }
  if (op == "elapsed") {
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
    return Json{{"value", ms.count()}};
  }
  if (op == "choose") {
    auto clicked = d.run_script(window, "document.querySelector('input[type=file]').click(); return true;", timeout);
    if (!clicked) return Json{{"error", clicked.error().message}};
    auto s = d.answer_file_chooser(cmd.value("path", ""), timeout);
    if (!s) return Json{{"error", s.error().message}};
    return Json{{"value", true}};
  }
  if (op == "memory") return Json{{"value", memory()}};
  if (op == "resetPeak") {
    reset_peak();
    return Json{{"value", true}};
  }
  return Json{{"error", "no command " + op}};
}

}  // namespace

void serve(Driver& d, std::chrono::steady_clock::time_point started) {
  for (std::string line; std::getline(std::cin, line);) {
    if (line.empty()) continue;
    Json cmd = Json::parse(line, nullptr, false);
    if (cmd.is_discarded() || !cmd.is_object()) {
      std::cout << Json{{"error", "not a JSON object: " + line}}.dump() << std::endl;
      continue;
    }
    if (cmd.value("op", "") == "quit") break;
    std::cout << answer(d, cmd, started).dump() << std::endl;
  }
}

}  // namespace tonalith::bench
