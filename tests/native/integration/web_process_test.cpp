// Every window of the application shares one web process; each keeps its own
// page, label and bridge.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
