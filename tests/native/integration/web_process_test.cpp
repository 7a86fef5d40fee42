// Every window of the application shares one web process; each keeps its own
// page, label and bridge.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "integration/harness.h"

namespace {

using namespace tonalith::integration;

std::vector<pid_t> web_processes() {
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* e = readdir(proc)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid() && line.substr(open + 1, close - open - 1).rfind("WebKitWebProces", 0) == 0 &&
        state != 'Z') {
      out.push_back(pid);
    }
  }
  closedir(proc);
  return out;
}

TEST(WebProcess, BothPanelWindowsShareTheMainWindowsProcessAndKeepTheirOwnBridge) {
  ASSERT_TRUE(wait_for_page("main", "document.readyState === 'complete' && window.__QRVN_SHELL__"));
  const auto alone = web_processes();
  ASSERT_EQ(alone.size(), 1u);
  for (const char* id : {"detach-looks", "detach-develop"}) ASSERT_TRUE(driver().activate_menu_item("main", id).ok());
  for (const std::string label : {"panel-looks", "panel-develop"}) {
    ASSERT_TRUE(wait_for([&] { return driver().window(label).has_value(); }));
    ASSERT_TRUE(wait_for_page(label, "document.readyState === 'complete' && window.__QRVN_SHELL__"));
    EXPECT_EQ(eval(label, "return window.__QRVN_SHELL__.metadata.currentWindow.label;"), Json(label));
    EXPECT_EQ(eval(label, "return await invoke('plugin:window|title');"),
              Json(label == "panel-looks" ? "Look Library \u2014 QRVN Tonalith" : "Develop Controls \u2014 QRVN Tonalith"));
  }
  EXPECT_EQ(web_processes(), alone);
  EXPECT_TRUE(close_panel_windows());
  EXPECT_EQ(web_processes(), alone);
}

}  // namespace
