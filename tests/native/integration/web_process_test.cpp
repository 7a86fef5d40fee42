// Every window of the application shares one web process; each keeps its own
// page, label and bridge.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "integration/harness.h"

namespace {

using namespace tonalith::integration;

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

// The editor's canvases are read and written at every slider step; the web
// process paints them on the CPU, where that is a copy, not a GPU read-back.
TEST(WebProcess, PaintsOnTheCpu) {
  ASSERT_TRUE(wait_for_page("main", "document.readyState === 'complete' && window.__QRVN_SHELL__"));
  const auto processes = web_processes();
  ASSERT_EQ(processes.size(), 1u);
  std::ifstream in("/proc/" + std::to_string(processes[0]) + "/environ", std::ios::binary);
  std::vector<std::string> entries;
  for (std::string entry; std::getline(in, entry, '\0');) entries.push_back(entry);
  ASSERT_FALSE(entries.empty());
  EXPECT_NE(std::find(entries.begin(), entries.end(), "WEBKIT_SKIA_ENABLE_CPU_RENDERING=1"), entries.end());
}

}  // namespace
