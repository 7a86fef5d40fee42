// The detached panels in the real application: each panel window shows what
// the main window sends it, and everything done in it is carried out by the
// main window: a look, a slider, the export format, an export, docking back.
#include <gtest/gtest.h>

#include <fstream>

#include "integration/harness.h"

namespace {

using namespace tonalith::integration;
namespace fs = std::filesystem;

// Page helpers: React only sees a value change through the element's own
// value setter followed by the event it listens to.
constexpr const char* page_helpers = R"JS(
const q = (s) => document.querySelector(s);
const qa = (s) => [...document.querySelectorAll(s)];
const setValue = (el, v) => {
  const select = el instanceof HTMLSelectElement;
  const proto = select ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, String(v));
  el.dispatchEvent(new Event(select ? 'change' : 'input', {bubbles: true}));
};
const buttonStarting = (scope, text) => qa(scope + ' button').find((b) => b.textContent.trim().startsWith(text));
const sliders = (scope) => Object.fromEntries(
  qa(scope + ' input[type=range]').map((i) => [i.getAttribute('aria-label'), Number(i.value)]));
const activeRecipe = (scope) => q(scope + ' .active-style strong').textContent;
const libraryFilters = (scope) => ({
  kind: q(scope + ' .switch .active').textContent,
  category: q(scope + ' .cat').value,
  search: q(scope + ' .search').value,
  shown: qa(scope + ' .presets .preset').length,
});
)JS";

Json page(const std::string& label, const std::string& body) { return eval(label, std::string(page_helpers) + body); }

bool page_until(const std::string& label, const std::string& condition, int timeout_ms = 15000) {
  return wait_for_page(label, "(() => {" + std::string(page_helpers) + "return " + condition + "; })()", timeout_ms);
}

// The page's own picture: under Xvfb the screen shows a web view's content
// only after the window is redrawn.
void snapshot(const std::string& label, const std::string& name) {
  EXPECT_TRUE(driver().snapshot_png(label, (artifacts_dir() / name).string(), false).ok()) << name;
}

// A fingerprint of the main window's view canvas, once the preview has settled.
Json settled_view() {
  const std::string read = R"JS(
    const c = q('.viewcanvas');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let h = 2166136261;
    for (let i = 0; i < d.length; i++) { h ^= d[i]; h = Math.imul(h, 16777619); }
    return {width: c.width, height: c.height, hash: h >>> 0};
  )JS";
  Json last = page("main", read);
  for (int i = 0; i < 20; ++i) {
    driver().pump(400);
    Json now = page("main", read);
    if (now == last) return now;
    last = now;
  }
  ADD_FAILURE() << "the preview never settled";
  return last;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t big_endian(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

class PanelSync : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wait_for_page("main", "document.readyState === 'complete' && document.querySelector('.layout')"));
    ASSERT_TRUE(close_panel_windows());
    eval("main", "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})); return null;");
  }
  void TearDown() override { EXPECT_TRUE(close_panel_windows()); }
};

TEST_F(PanelSync, DetachedPanelsDriveTheMainWindowAndDockBackToItsOwnFilters) {
  // The main window's own library filters, set before anything is detached.
  page("main", R"JS(
    buttonStarting('.layout > .looks .switch', '100 Film').click();
    return null;
  )JS");
  ASSERT_TRUE(page_until("main", "libraryFilters('.layout > .looks').kind === '100 Film'"));
  page("main", "setValue(q('.layout > .looks .search'), 'gold'); return null;");
  ASSERT_TRUE(page_until("main", "libraryFilters('.layout > .looks').shown === 10"));
  const Json main_filters = page("main", "return libraryFilters('.layout > .looks');");
  EXPECT_EQ(main_filters, (Json{{"kind", "100 Film"}, {"category", "All"}, {"search", "gold"}, {"shown", 10}}));
  const Json sliders_before = page("main", "return sliders('.layout > .adjust');");

  // The Look Library leaves through the detach button in its title row.
  const Json clicked = page("main", R"JS(
    const b = q(".layout > .looks .aside-title .roundbtn[aria-label='Detach panel']");
    if (!b) return false;
    b.click();
    return true;
  )JS");
  ASSERT_EQ(clicked, Json(true));
  ASSERT_TRUE(wait_for([] { return driver().window("panel-looks").has_value(); }));
  ASSERT_TRUE(page_until("main", "q('.layout').className === 'layout no-looks' && !q('.layout > .looks')"));
  ASSERT_TRUE(page_until("panel-looks", "q('.detached.detached-looks') && !q('.detached-wait')"))
      << page("panel-looks", "return document.body.innerText;");
  EXPECT_EQ(eval("panel-looks", "return document.title;"), Json("Look Library"));
  // The detached library keeps filters of its own, starting afresh.
  EXPECT_EQ(page("panel-looks", "return libraryFilters('.detached');"),
            (Json{{"kind", "120 Styles"}, {"category", "All"}, {"search", ""}, {"shown", 120}}));

  // A look chosen in the panel window is applied by the main window.
  page("panel-looks", "buttonStarting('.detached .switch', '100 Film').click(); return null;");
  ASSERT_TRUE(page_until("panel-looks", "libraryFilters('.detached').shown === 100"));
  page("panel-looks", "buttonStarting('.detached .presets', 'Kodak Portra • Standard').click(); return null;");
  EXPECT_TRUE(page_until("main", "activeRecipe('.layout > .adjust') === 'Kodak Portra • Standard'"))
      << page("main", "return activeRecipe('.layout > .adjust');");
  EXPECT_TRUE(page_until("panel-looks", "qa('.detached .preset.chosen').length === 1 && "
                                        "q('.detached .preset.chosen').textContent.startsWith('Kodak Portra • Standard')"));
  const Json sliders_portra = page("main", "return sliders('.layout > .adjust');");
  EXPECT_NE(sliders_portra, sliders_before);
  EXPECT_EQ(sliders_portra.size(), 18u);
  snapshot("panel-looks", "sync-looks-portra.png");

  // The Develop Controls leave through the Window menu and show main's recipe.
  ASSERT_TRUE(driver().activate_menu_item("main", "detach-develop").ok());
  ASSERT_TRUE(wait_for([] { return driver().window("panel-develop").has_value(); }));
  ASSERT_TRUE(page_until("main", "q('.layout').className === 'layout no-looks no-develop' && !q('.layout > .adjust')"));
  ASSERT_TRUE(page_until("panel-develop", "q('.detached.detached-develop')"));
  EXPECT_EQ(eval("panel-develop", "return document.title;"), Json("Develop Controls"));
  EXPECT_EQ(page("panel-develop", "return activeRecipe('.detached');"), Json("Kodak Portra • Standard"));
  EXPECT_EQ(page("panel-develop", "return sliders('.detached');"), sliders_portra);
  // No photo yet: nothing to export.
  EXPECT_EQ(page("panel-develop", "return buttonStarting('.detached .export', 'Export finished image').disabled;"),
            Json(true));

  // A photo imported into the main window through its file input.
  const Json imported = page("main", R"JS(
    const c = document.createElement('canvas');
    c.width = 320; c.height = 240;
    const ctx = c.getContext('2d');
    const g = ctx.createLinearGradient(0, 0, 320, 240);
    g.addColorStop(0, '#1d3557'); g.addColorStop(0.5, '#e9c46a'); g.addColorStop(1, '#e76f51');
    ctx.fillStyle = g; ctx.fillRect(0, 0, 320, 240);
    ctx.fillStyle = '#f1faee'; ctx.fillRect(40, 60, 90, 70);
    const blob = await new Promise((resolve) => c.toBlob(resolve, 'image/png'));
    importFile(new File([blob], 'harbour-dusk.png', {type: 'image/png'}));
    return blob.size;
  )JS");
  ASSERT_TRUE(imported.is_number());
  ASSERT_TRUE(page_until("main", "q('.photo-stage.viewer .viewcanvas') && q('.foot .format').textContent !== ''"))
      << page("main", "return q('.foot .msg').textContent;");
  EXPECT_EQ(page("main", "return q('.worktop h1').textContent;"), Json("harbour-dusk.png"));
  EXPECT_TRUE(page_until("panel-develop", "!buttonStarting('.detached .export', 'Export finished image').disabled"));
  const Json view_before = settled_view();
  EXPECT_GT(view_before["width"].get<int>(), 0);
  snapshot("main", "sync-main-photo.png");

  // A slider moved in the panel window changes main's recipe and preview,
  // and both panel windows hear of it.
  page("panel-develop", "setValue(q(\".detached input[aria-label='Exposure']\"), 40); return null;");
  EXPECT_TRUE(page_until("panel-develop", "activeRecipe('.detached') === 'Custom • Kodak Portra • Standard' && "
                                          "sliders('.detached').Exposure === 40"))
      << page("panel-develop", "return [activeRecipe('.detached'), sliders('.detached').Exposure];");
  EXPECT_EQ(page("panel-develop", R"JS(
    return q(".detached input[aria-label='Exposure']").closest('.control').querySelector('output').textContent;
  )JS"),
            Json("+40"));
  EXPECT_TRUE(page_until("panel-looks", "qa('.detached .preset.chosen').length === 0"));
  const Json view_after = settled_view();
  EXPECT_EQ(view_after["width"], view_before["width"]);
  EXPECT_NE(view_after["hash"], view_before["hash"]) << "the preview did not change";
  Json expected_sliders = sliders_portra;
  expected_sliders["Exposure"] = 40;
  EXPECT_EQ(page("panel-develop", "return sliders('.detached');"), expected_sliders);
  snapshot("main", "sync-main-exposure.png");
  snapshot("panel-develop", "sync-develop-exposure.png");

  // PNG chosen and the export started from the panel window.
  page("panel-develop", "setValue(q(\".detached select[aria-label='Export format']\"), 'image/png'); return null;");
  ASSERT_TRUE(page_until("panel-develop", "q(\".detached select[aria-label='Export format']\").value === 'image/png'"));
  page("panel-develop", "buttonStarting('.detached .export', 'Export finished image').click(); return null;");
  const fs::path exported = downloads_dir() / "harbour-dusk-QRVN-Edited.png";
  ASSERT_TRUE(wait_for([&] {
    std::error_code ec;
    return fs::exists(exported, ec) && fs::file_size(exported, ec) > 33;
  }, 20000)) << "no " << exported;
  EXPECT_TRUE(page_until("main", "q('.foot .msg').textContent === 'Exported harbour-dusk-QRVN-Edited.png'"))
      << page("main", "return q('.foot .msg').textContent;");
  EXPECT_TRUE(page_until("panel-develop", "!buttonStarting('.detached .export', 'Export finished image').disabled"));
  driver().pump(300);
  const std::string png = read_file(exported);
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // The picture has the photo's own size.
  EXPECT_EQ(big_endian(png, 16), 320u);
  EXPECT_EQ(big_endian(png, 20), 240u);
  // Other tests count what lands in the shared Downloads folder.
  fs::remove(exported);

  // Both dock back; the columns return with main's filters as they were.
  for (const char* label : {"panel-looks", "panel-develop"}) {
    SCOPED_TRACE(label);
    const Json docked = eval(label, R"JS(
      const b = document.querySelector(".detached button[title='Dock back into the main window']");
      if (!b) return false;
      b.click();
      return true;
    )JS");
    ASSERT_EQ(docked, Json(true));
    EXPECT_TRUE(wait_for([&] { return !driver().window(label).has_value(); }));
  }
  ASSERT_TRUE(page_until("main", "q('.layout').className === 'layout' && q('.layout > .looks') && q('.layout > .adjust')"));
  EXPECT_EQ(page("main", "return libraryFilters('.layout > .looks');"), main_filters);
  EXPECT_EQ(page("main", "return activeRecipe('.layout > .adjust');"), Json("Custom • Kodak Portra • Standard"));
  EXPECT_EQ(page("main", "return sliders('.layout > .adjust');"), expected_sliders);
  EXPECT_EQ(page("main", "return q(\".layout > .adjust select[aria-label='Export format']\").value;"), Json("image/png"));
  EXPECT_EQ(driver().windows().size(), 1u);
  snapshot("main", "sync-main-docked.png");

  // Put the main window's format back for whoever runs next.
  page("main", "setValue(q(\".layout > .adjust select[aria-label='Export format']\"), 'image/jpeg'); return null;");
}

}  // namespace
