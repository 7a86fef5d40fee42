// A web process that ends never leaves a dead window: every window's page is
// loaded again, the main window says what was lost, and the panels reconnect.
// A picture that used to bring the web process down opens instead.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "integration/harness.h"

namespace {

using namespace tonalith::integration;

constexpr const char* helpers = R"JS(
const q = (s) => document.querySelector(s);
const qa = (s) => [...document.querySelectorAll(s)];
const crcTable = [...Array(256)].map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (bytes) => {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, body) => {
  const out = new Uint8Array(12 + body.length);
  const v = new DataView(out.buffer);
  v.setUint32(0, body.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(body, 8);
  v.setUint32(8 + body.length, crc32(out.subarray(4, 8 + body.length)));
  return out;
};
const gradientPng = async (w, h) => {
  const c = document.createElement('canvas');
  c.width = w; c.height = h;
  const ctx = c.getContext('2d');
  const g = ctx.createLinearGradient(0, 0, w, h);
  g.addColorStop(0, '#1d3557'); g.addColorStop(1, '#e76f51');
  ctx.fillStyle = g; ctx.fillRect(0, 0, w, h);
  return new Uint8Array(await (await new Promise((r) => c.toBlob(r, 'image/png'))).arrayBuffer());
};
)JS";

Json page(const std::string& label, const std::string& body) { return eval(label, std::string(helpers) + body); }

bool page_until(const std::string& label, const std::string& condition, int timeout_ms = 20000) {
  return wait_for_page(label, "(() => {" + std::string(helpers) + "return " + condition + "; })()", timeout_ms);
}

TEST(Recovery, AnAnimatedPngDeclaringTwoBillionFramesOpensAsItsStillPicture) {
  ASSERT_TRUE(page_until("main", "document.readyState === 'complete' && q('input[type=file]')"));
  const auto before = web_processes();
  ASSERT_FALSE(before.empty());
  const Json started = page("main", R"JS(
    const png = await gradientPng(64, 48);
    // acTL: 2,147,483,649 frames, endless; fcTL: the default image is frame 0.
    const actl = new Uint8Array(8);
    new DataView(actl.buffer).setUint32(0, 2147483649);
    const fctl = new Uint8Array(26);
    const f = new DataView(fctl.buffer);
    f.setUint32(4, 64); f.setUint32(8, 48); f.setUint16(20, 1); f.setUint16(22, 100);
    const ihdrEnd = 8 + 25;
    const apng = new Blob([png.subarray(0, ihdrEnd), chunk('acTL', actl), chunk('fcTL', fctl), png.subarray(ihdrEnd)],
                          {type: 'image/png'});
    importFile(new File([apng], 'endless.png', {type: 'image/png'}));
    return true;
  )JS");
  ASSERT_EQ(started, Json(true));
  ASSERT_TRUE(page_until("main", "q('.foot .format') && q('.foot .format').textContent === '64 × 48 px'"))
      << page("main", "return q('.foot .msg') && q('.foot .msg').textContent;");
  EXPECT_EQ(page("main", "return q('.worktop h1').textContent;"), Json("endless.png"));
  EXPECT_EQ(web_processes(), before) << "the web process was replaced";
}

TEST(Recovery, AnEndedWebProcessReloadsEveryWindowAndTheMainWindowSaysSo) {
  ASSERT_TRUE(page_until("main", "document.readyState === 'complete' && q('input[type=file]')"));
  page("main", R"JS(
    importFile(new File([await gradientPng(120, 80)], 'kept.png', {type: 'image/png'}));
    return null;
  )JS");
  ASSERT_TRUE(page_until("main", "qa('.thumbs .thumb').some((t) => t.textContent === 'kept.png')"));
  ASSERT_TRUE(driver().activate_menu_item("main", "detach-looks").ok());
  ASSERT_TRUE(wait_for([] { return driver().window("panel-looks").has_value(); }));
  ASSERT_TRUE(page_until("panel-looks", "qa('.detached .presets .preset').length > 0"));

  const auto processes = web_processes();
  ASSERT_FALSE(processes.empty());
  for (pid_t pid : processes) kill(pid, SIGKILL);

  // Each window's page comes back in a new process.
  ASSERT_TRUE(wait_for([&] {
    const auto now = web_processes();
    for (pid_t pid : now) {
      if (std::find(processes.begin(), processes.end(), pid) != processes.end()) return false;
    }
    return !now.empty();
  }, 20000));
  ASSERT_TRUE(page_until("main", "q('[role=status]') && q('[role=status]').textContent === "
                                 "'The editor stopped unexpectedly and was restarted. Import your photos again.'"))
      << page("main", "return document.body ? document.body.innerText.slice(0, 200) : 'no page';");
  EXPECT_EQ(page("main", "return qa('.thumbs .thumb').length;"), Json(0));
  EXPECT_EQ(page("main", "return window.__QRVN_SHELL__.metadata.restarted;"), Json(true));
  // The panel window is connected again: it shows the library main sends it.
  EXPECT_TRUE(page_until("panel-looks", "qa('.detached .presets .preset').length > 0"))
      << page("panel-looks", "return document.body.innerText.slice(0, 200);");
  EXPECT_EQ(eval("panel-looks", "return window.__QRVN_SHELL__.metadata.restarted;"), Json(true));

  // The bridge works as before: a command, an event, and a photo imported again.
  EXPECT_EQ(eval("main", "return await invoke('plugin:app|version');"), Json("1.0.0"));
  page("main", R"JS(
    importFile(new File([await gradientPng(120, 80)], 'again.png', {type: 'image/png'}));
    return null;
  )JS");
  EXPECT_TRUE(page_until("main", "q('.foot .format') && q('.foot .format').textContent === '120 × 80 px'"));
  ASSERT_TRUE(close_panel_windows());
  EXPECT_TRUE(page_until("main", "q('.layout').className === 'layout'"));
}

}  // namespace
