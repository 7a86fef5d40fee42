// Only the application's own top-level document is answered: a frame inside
// it, or script that posts on the channel without the bridge, is refused and
// nothing runs.
#include <gtest/gtest.h>

#include <string>

#include "integration/harness.h"

namespace {

using namespace tonalith::integration;


TEST(Frames, AFrameInsideThePageIsRefusedWhateverItSends) {
  ASSERT_TRUE(page_loaded("main"));
  // A frame showing one of the application's own pages: it has the channel
  // but no bridge object, and posts on the channel directly.
  const Json outcome = eval("main", R"JS(
    const frame = document.createElement('iframe');
    frame.src = '/index.html';
    const loaded = new Promise((resolve) => frame.addEventListener('load', resolve, {once: true}));
    document.body.appendChild(frame);
    await Promise.race([loaded, new Promise((resolve) => setTimeout(resolve, 5000))]);
    const w = frame.contentWindow;
    const channel = w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.qrvn;
    const out = {channel: Boolean(channel), bridge: typeof w.__QRVN_SHELL__, page: w.location.href};
    if (channel) out.reply = await channel.postMessage({cmd: 'open_panel', args: {which: 'looks'}});
    frame.remove();
    return JSON.stringify(out);
  )JS");
  ASSERT_TRUE(outcome.is_string()) << outcome;
  const Json r = Json::parse(outcome.get<std::string>());
  EXPECT_EQ(r["page"], "tonalith://localhost/index.html") << r;
  EXPECT_EQ(r["bridge"], "undefined") << r;
  ASSERT_EQ(r["channel"], true) << r;
  EXPECT_EQ(r["reply"], (Json{{"ok", false}, {"error", "only the application's own page may call it"}})) << r;
  driver().pump(300);
  EXPECT_FALSE(driver().window("panel-looks")) << "the frame's message opened a panel";
  EXPECT_TRUE(close_panel_windows());
}

TEST(Frames, AMessagePostedPastTheBridgeIsRefusedAndTheBridgeStillAnswers) {
  ASSERT_TRUE(page_loaded("main"));
  const Json raw = eval("main", R"JS(
    return await window.webkit.messageHandlers.qrvn.postMessage({cmd: 'plugin:app|name', args: {}});
  )JS");
  EXPECT_EQ(raw, (Json{{"ok", false}, {"error", "only the application's own page may call it"}}));
  EXPECT_EQ(eval("main", "return await invoke('plugin:app|name');"), Json("QRVN Tonalith"));
}

}  // namespace
