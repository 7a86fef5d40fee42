// The editor as a Linux desktop shows it, in the application's own window:
// the layout at the default and the smallest size, overlapping boxes at four
// sizes, the face the page is drawn in, the zoom keys with Control, Escape
// with both sheets open, the About sheet's hold on the keyboard, Tab through
// the panels, Select All outside a text field, no page context menu, GTK's own parts in the dark variant, and the spread frame
// inside the displays. These also run under a window manager (openbox).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "integration/harness.h"

namespace {

using namespace tonalith::integration;
namespace fs = std::filesystem;

// The width Chromium gives the probe's sample text at 600 100px in the
// embedded face (e2e/desktop.spec.ts holds Chromium to the same figure).
constexpr double embedded_sample_width = 1415.6;

bool under_window_manager() {
  const char* wm = std::getenv("TONALITH_WINDOW_MANAGER");
  return wm && *wm;
}

std::string layout_probe() {
  std::ifstream in(fs::path(TONALITH_SOURCE_DIR) / "e2e" / "layout-probe.js");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Json measure() { return eval("main", "return (" + layout_probe() + ");"); }

// A picture for a person to look at, named for whether a window manager ran:
// the whole window as the display shows it (menus and lists included), or
// the page alone.
void snapshot(const std::string& name, bool whole_window) {
  const std::string file = name + (under_window_manager() ? "-wm" : "") + ".png";
  EXPECT_TRUE(driver().snapshot_png("main", (artifacts_dir() / file).string(), whole_window).ok()) << file;
}

bool resize_main(int width, int height) {
  auto main = driver().app().get_window("main");
  if (!main || !main->set_inner_size({static_cast<double>(width), static_cast<double>(height)}).ok()) return false;
  return wait_for_page("main", "innerWidth === " + std::to_string(width) + " && innerHeight === " +
                                   std::to_string(height)) &&
         // Let the layout and the fonts settle before anything is measured.
         wait_for_page("main", "document.fonts.status === 'loaded'");
}

// A photo of `width` x `height` imported through the page's file input, as the
// file chooser would hand it over; true once the editor shows it: its name as
// the title and its size in the footer (shown only once its working image is
// in, with the view fitted to it).
bool import_photo(const std::string& name, int width = 1200, int height = 800) {
  const std::string w = std::to_string(width), h = std::to_string(height);
  const Json size = eval("main", R"JS(
    const c = document.createElement('canvas');
    c.width = )JS" + w + R"JS(; c.height = )JS" + h + R"JS(;
    const ctx = c.getContext('2d');
    const g = ctx.createLinearGradient(0, 0, c.width, c.height);
    g.addColorStop(0, '#1d3557'); g.addColorStop(0.5, '#e9c46a'); g.addColorStop(1, '#e76f51');
    ctx.fillStyle = g; ctx.fillRect(0, 0, c.width, c.height);
    ctx.fillStyle = '#f1faee'; ctx.fillRect(c.width / 8, c.height / 4, c.width / 4, c.height / 4);
    const blob = await new Promise((resolve) => c.toBlob(resolve, 'image/png'));
    importFile(new File([blob], )JS" + Json(name).dump() + R"JS(, {type: 'image/png'}));
    return blob.size;
  )JS");
  return size.is_number() &&
         wait_for_page("main", "document.querySelector('.worktop h1').textContent === " + Json(name).dump() +
                                   " && document.querySelector('.foot .format').textContent === " +
                                   Json(w + " \u00d7 " + h + " px").dump() +
                                   " && document.querySelector('.photo-stage.viewer .viewcanvas')");
}

std::string readout() { return eval("main", "return document.querySelector('.zoomval').textContent;").get<std::string>(); }
bool fitted() { return eval("main", "return document.querySelector('.zoomtxt').classList.contains('on');") == Json(true); }

// The centre of the first element matching `selector`, in page coordinates.
std::pair<double, double> centre_of(const std::string& selector) {
  const Json c = eval("main", "const r = document.querySelector(" + Json(selector).dump() +
                                  ").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];");
  return {c[0].get<double>(), c[1].get<double>()};
}

std::vector<std::string> without_mnemonics(std::vector<std::string> items) {
  for (auto& item : items) std::erase(item, '_');
  return items;
}

class LinuxDesktop : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    // Leaves main as the other suites expect it: its size, no photo, no sheet.
    (void)resize_main(1450, 900);
    (void)try_eval("main", "location.reload(); return null;");
    driver().pump(300);
    (void)wait_for_page("main", "document.readyState === 'complete' && document.querySelector('.drop')");
  }

  void SetUp() override {
    ASSERT_TRUE(wait_for_page("main", "document.readyState === 'complete' && document.querySelector('.worktop')"));
    ASSERT_TRUE(close_panel_windows());
  }
};

TEST_F(LinuxDesktop, TheDefaultSizeKeepsTitlesKickerAndLookNamesWhole) {
  ASSERT_TRUE(resize_main(1450, 900));
  driver().pump(300);
  snapshot("desktop-1450", false);
  const Json m = measure();
  SCOPED_TRACE(m.dump());
  // The welcome line is longer than the column beside the view tools, in the
  // intended design too; it keeps one line and the column its readable width.
  EXPECT_EQ(m["title"]["text"], "Your next masterpiece starts here.");
  EXPECT_EQ(m["title"]["lines"], 1);
  EXPECT_GE(m["column"]["width"].get<double>(), 280);
  EXPECT_EQ(m["kicker"]["lines"], 1);
  EXPECT_EQ(m["libraryTitleLines"], 1);
  EXPECT_EQ(m["firstLook"]["name"], "Orvasco \u2022 Classic Landscape");
  EXPECT_EQ(m["firstLook"]["lines"], 1);
  EXPECT_LE(m["mostLookLines"].get<int>(), 2);
  EXPECT_EQ(m["developIcon"], 19);
  EXPECT_FALSE(m["toolsOverTitle"].get<bool>());

  // A camera's name for a photo shows whole beside the view tools.
  ASSERT_TRUE(import_photo("IMG_2041.png"));
  snapshot("desktop-1450-photo", false);
  const Json p = measure();
  SCOPED_TRACE(p.dump());
  EXPECT_EQ(p["title"]["text"], "IMG_2041.png");
  EXPECT_FALSE(p["title"]["cut"].get<bool>());
  EXPECT_FALSE(p["toolsOverTitle"].get<bool>());
  EXPECT_LT(p["tools"]["top"].get<double>(), p["column"]["bottom"].get<double>()) << "the tools left the title's row";
}

TEST_F(LinuxDesktop, TheSmallestSizeKeepsTheTitleColumnReadable) {
  ASSERT_TRUE(import_photo("IMG_2041-harbour-at-dusk.png"));
  ASSERT_TRUE(resize_main(960, 640));
  driver().pump(500);
  snapshot("desktop-960", false);
  const Json m = measure();
  SCOPED_TRACE(m.dump());
  EXPECT_EQ(m["title"]["text"], "IMG_2041-harbour-at-dusk.png");
  EXPECT_FALSE(m["title"]["cut"].get<bool>());
  EXPECT_EQ(m["kicker"]["lines"], 1);
  EXPECT_LE(m["caption"]["lines"].get<int>(), 2);
  EXPECT_GE(m["column"]["width"].get<double>(), 300);
  EXPECT_FALSE(m["toolsOverTitle"].get<bool>());
  EXPECT_TRUE(m["toolsInside"].get<bool>());
  EXPECT_EQ(m["developIcon"], 19);
  ASSERT_TRUE(resize_main(1450, 900));
}

TEST_F(LinuxDesktop, ThePageIsDrawnInTheEmbeddedFaceAsInChromium) {
  const Json face = measure()["face"];
  SCOPED_TRACE(face.dump());
  EXPECT_TRUE(face["loaded"].get<bool>());
  const double embedded = face["embedded"].get<double>();
  EXPECT_NEAR(face["body"].get<double>(), embedded, 0.5);
  EXPECT_NEAR(face["display"].get<double>(), embedded, 0.5);
  // The engine's own fallback would be told apart.
  EXPECT_GT(std::abs(face["fallback"].get<double>() - embedded), 0.03 * embedded);
  EXPECT_NEAR(embedded, embedded_sample_width, 0.01 * embedded_sample_width);
}

TEST_F(LinuxDesktop, ControlTakesTheRoleOfCommandForTheZoomKeys) {
  // A wide photo: its fitted scale differs from the earlier tests' photos, so
  // the readout changes once the view is fitted to this one.
  // The window at its size first: an earlier test's resize still on its way
  // would fit the photo again to another stage.
  ASSERT_TRUE(resize_main(1450, 900));
  const std::string before = readout();
  ASSERT_TRUE(import_photo("zoom-keys.png", 2400, 600));
  ASSERT_TRUE(wait_for([&] { return fitted() && readout() != before; })) << before << " " << readout();
  const std::string fit = readout();

  const Json page_scale = eval("main", "return [innerWidth, devicePixelRatio];");
  ASSERT_TRUE(driver().send_key("main", "Ctrl+=").ok());
  ASSERT_TRUE(wait_for([&] { return readout() != fit; })) << readout();
  EXPECT_FALSE(fitted());
  EXPECT_GT(std::stoi(readout()), std::stoi(fit));
  // The photo zooms, not the page.
  EXPECT_EQ(eval("main", "return [innerWidth, devicePixelRatio];"), page_scale);

  ASSERT_TRUE(driver().send_key("main", "Ctrl+0").ok());
  ASSERT_TRUE(wait_for([] { return fitted(); }));
  EXPECT_EQ(readout(), fit);

  ASSERT_TRUE(driver().send_key("main", "Ctrl+1").ok());
  ASSERT_TRUE(wait_for([] { return readout() == "100%"; })) << readout();
  ASSERT_TRUE(driver().send_key("main", "Ctrl+-").ok());
  ASSERT_TRUE(wait_for([] { return readout() == "80%"; })) << readout();

  // The tooltips name the chord to press here.
  EXPECT_EQ(eval("main", "return document.querySelector('.zoomtxt').title;"),
            Json("Fit the whole photo in the view (Ctrl+0)"));
}

TEST_F(LinuxDesktop, OneEscapeClosesBothSheets) {
  ASSERT_TRUE(driver().activate_menu_item("main", "about").ok());
  ASSERT_TRUE(driver().activate_menu_item("main", "help").ok());
  ASSERT_TRUE(wait_for_page("main", "document.querySelectorAll('.qrvn-sheet').length === 2"));
  EXPECT_NE(eval("main", "return document.querySelector('.qrvn-help').textContent;").get<std::string>().find(
                "Everything is processed on this computer"),
            std::string::npos);
  ASSERT_TRUE(driver().send_key("main", "Escape").ok());
  EXPECT_TRUE(wait_for_page("main", "document.querySelectorAll('.qrvn-sheet').length === 0"))
      << eval("main", "return document.querySelectorAll('.qrvn-sheet').length;");
}

// What has the keyboard, as a short name: a control's label or its first words.
std::string focused() {
  return eval("main", "const el = document.activeElement; if (!el || el === document.body) return ''; "
                      "return el.getAttribute('aria-label') || el.textContent.trim().slice(0, 30);")
      .get<std::string>();
}

TEST_F(LinuxDesktop, AboutHoldsTheKeyboardSoTabTabReturnNeverReachesImport) {
  eval("main", "window.__chooser = 0; document.querySelector('input[type=file]').addEventListener('click', () => "
               "window.__chooser++); document.querySelector('.search').focus(); return null;");
  ASSERT_TRUE(driver().activate_menu_item("main", "about").ok());
  ASSERT_TRUE(wait_for_page("main", "document.querySelector('.qrvn-sheet') && document.activeElement.textContent === 'OK'"))
      << focused();
  // Tab, Tab, Return: round the sheet's link and back to its button, which closes it.
  eval("main", "window.__seen = []; window.addEventListener('keydown', (e) => __seen.push('key ' + e.key), true); "
               "window.addEventListener('focusin', (e) => __seen.push('in ' + e.target.tagName + ' ' + e.target.textContent.slice(0, 10)), true); "
               "window.addEventListener('blur', () => __seen.push('window blur')); return null;");
  ASSERT_TRUE(driver().send_key("main", "Tab").ok());
  ASSERT_TRUE(wait_for_page("main", "document.activeElement.matches('.qrvn-about-credit a')", 3000))
      << focused() << eval("main", "return [document.hasFocus(), window.__seen];").dump();
  ASSERT_TRUE(driver().send_key("main", "Tab").ok());
  ASSERT_TRUE(wait_for_page("main", "document.activeElement.textContent === 'OK'", 3000)) << focused();
  ASSERT_TRUE(driver().send_key("main", "Return").ok());
  ASSERT_TRUE(wait_for_page("main", "!document.querySelector('.qrvn-sheet')", 3000));
  // The keyboard is back where it was, and the chooser was never asked for.
  EXPECT_TRUE(wait_for_page("main", "document.activeElement === document.querySelector('.search')", 3000)) << focused();
  EXPECT_EQ(eval("main", "return [window.__chooser, document.querySelectorAll('[inert]').length];"), Json::array({0, 0}));
}

TEST_F(LinuxDesktop, TheFirstDevelopSliderIsAFewTabPressesFromTheSearchField) {
  // A fresh page: no photo, so neither the zoom controls nor thumbnails take stops.
  eval("main", "window.__old_page = true; setTimeout(() => location.reload(), 0); return null;");
  ASSERT_TRUE(wait_for_page("main", "!window.__old_page && document.readyState === 'complete' && document.querySelector('.drop')"));
  eval("main", "document.querySelector('.search').focus(); return null;");
  ASSERT_TRUE(wait_for_page("main", "document.activeElement === document.querySelector('.search')"));
  std::vector<std::string> stops;
  while (stops.size() < 12 && (stops.empty() || stops.back() != "Exposure")) {
    const std::string before = focused();
    ASSERT_TRUE(driver().send_key("main", "Tab").ok());
    ASSERT_TRUE(wait_for([&] { return focused() != before; }, 3000)) << "Tab left the focus on " << before;
    stops.push_back(focused());
  }
  std::string seen;
  for (const auto& s : stops) seen += s + " | ";
  SCOPED_TRACE(seen);
  // The category list, the look list (one stop), the hold button, the drop
  // zone, add photos, detach, reset, and the slider.
  EXPECT_EQ(stops.back(), "Exposure");
  EXPECT_LE(stops.size(), 8u);
}

TEST_F(LinuxDesktop, NoHeadingLabelOrControlLiesOverAnotherAtAnySize) {
  const std::string name = "IMG_2041-harbour-at-dusk-from-the-old-lighthouse-steps.png";
  ASSERT_TRUE(import_photo(name));
  for (const auto& [w, h] : {std::pair{960, 640}, {1190, 800}, {1450, 900}, {1920, 1080}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    if (!resize_main(w, h)) {
      // A window manager keeps a frame inside the display: a window the
      // display's whole size cannot be had there.
      if (under_window_manager() && w == 1920) continue;
      FAIL() << "the window did not take the size";
    }
    snapshot("desktop-overlaps-" + std::to_string(w), false);
    const Json m = measure();
    EXPECT_GT(m["checked"].get<int>(), 60);
    EXPECT_EQ(m["overlaps"], Json::array()) << m["overlaps"].dump(1);
    // The long name is cut in the title and in its thumbnail, and whole in their tooltips.
    EXPECT_TRUE(m["title"]["cut"].get<bool>());
    EXPECT_EQ(eval("main", "return [document.querySelector('.worktop h1').title, "
                           "document.querySelector('.thumb.selected').title];"),
              Json::array({name, name}));
  }
  ASSERT_TRUE(resize_main(1450, 900));
}

TEST_F(LinuxDesktop, SelectAllOutsideATextFieldSelectsNothing) {
  eval("main", "window.__keys = []; window.addEventListener('keydown', (e) => window.__keys.push(e.key)); "
               "document.activeElement && document.activeElement.blur(); getSelection().removeAllRanges(); return null;");
  ASSERT_TRUE(driver().send_key("main", "Ctrl+A").ok());
  // A key sent after it: once the page has it, Control+A has been handled.
  ASSERT_TRUE(driver().send_key("main", "x").ok());
  ASSERT_TRUE(wait_for_page("main", "window.__keys.includes('x')", 3000));
  EXPECT_EQ(eval("main", "return getSelection().toString();"), Json(""));
  // The engine honours the page's rule: labels are not selectable, the search field and the Help text are.
  ASSERT_TRUE(driver().activate_menu_item("main", "help").ok());
  ASSERT_TRUE(wait_for_page("main", "document.querySelector('.qrvn-help')"));
  EXPECT_EQ(eval("main", "const u = (s) => getComputedStyle(document.querySelector(s)).webkitUserSelect; "
                         "return [u('.control label'), u('.aside-title h2'), u('.search'), u('.qrvn-help p')];"),
            Json::array({"none", "none", "text", "text"}));
  ASSERT_TRUE(driver().send_key("main", "Escape").ok());
  EXPECT_TRUE(wait_for_page("main", "!document.querySelector('.qrvn-sheet')", 3000));
}

TEST_F(LinuxDesktop, ASecondaryClickOffersOnlyEditingItemsInATextField) {
  const std::string probe = "window.__menus = 0; window.addEventListener('contextmenu', () => window.__menus++); return null;";
  eval("main", probe);
  for (const char* selector : {".photo-stage", ".preset", ".worktop h1", ".kicker"}) {
    SCOPED_TRACE(selector);
    const auto [x, y] = centre_of(selector);
    const Json before = eval("main", "return window.__menus;");
    ASSERT_TRUE(driver().click("main", x, y, 3).ok());
    // The page saw the press as a context-menu request, and no menu came up.
    ASSERT_TRUE(wait_for_page("main", "window.__menus > " + before.dump()));
    driver().pump(500);
    const auto shown = driver().popups();
    EXPECT_TRUE(shown.empty()) << (shown.empty() ? 0 : shown[0].items.size()) << " items";
    driver().close_popups();
  }

  const auto [x, y] = centre_of(".search");
  ASSERT_TRUE(driver().click("main", x, y, 3).ok());
  ASSERT_TRUE(wait_for([] { return !driver().popups().empty(); }));
  driver().pump(200);
  const auto shown = driver().popups();
  ASSERT_EQ(shown.size(), 1u);
  std::vector<std::string> items = without_mnemonics(shown[0].items);
  EXPECT_EQ(items, (std::vector<std::string>{"Cut", "Copy", "Paste", "Select All"}));
  snapshot("desktop-text-menu", true);
  driver().close_popups();
  EXPECT_TRUE(wait_for([] { return driver().popups().empty(); }));
}

TEST_F(LinuxDesktop, GtksOwnPartsUseTheDarkVariant) {
  // The menu bar over the page.
  EXPECT_LT(driver().menu_bar_brightness("main"), 90);
  // A select's open list of choices.
  const auto [x, y] = centre_of(".cat");
  ASSERT_TRUE(driver().click("main", x, y, 1).ok());
  ASSERT_TRUE(wait_for([] { return !driver().popups().empty(); }));
  driver().pump(300);
  const auto shown = driver().popups();
  ASSERT_EQ(shown.size(), 1u);
  snapshot("desktop-select-open", true);
  EXPECT_FALSE(shown[0].items.empty());
  if (!shown[0].items.empty()) {
    EXPECT_EQ(shown[0].items[0], "All");
  }
  EXPECT_LT(shown[0].brightness, 90) << "the open list is drawn light";
  driver().close_popups();
  EXPECT_TRUE(wait_for([] { return driver().popups().empty(); }));
}

TEST_F(LinuxDesktop, AClickOnASlidersLabelFocusesThatSlider) {
  const std::string find = "[...document.querySelectorAll('.control label span')].find((s) => s.textContent === 'Exposure')";
  eval("main", "document.activeElement && document.activeElement.blur(); " + find + ".id = 'exposure-label'; return null;");
  const auto [x, y] = centre_of("#exposure-label");
  ASSERT_TRUE(driver().click("main", x, y, 1).ok());
  EXPECT_TRUE(wait_for_page("main", "document.activeElement && document.activeElement.getAttribute('aria-label') === 'Exposure'"))
      << eval("main", "return document.activeElement && document.activeElement.outerHTML;");
}

TEST_F(LinuxDesktop, TheSpreadFrameLiesInsideTheDisplays) {
  auto main = driver().app().get_window("main");
  ASSERT_TRUE(main);
  const auto displays = driver().app().displays();
  ASSERT_TRUE(displays.ok());
  ASSERT_EQ(displays.value().size(), 1u);
  const int display_w = static_cast<int>(displays.value()[0].size.width);
  const int display_h = static_cast<int>(displays.value()[0].size.height);
  const auto before = driver().window("main");

  struct Frame {
    int x, y, w, h, inner_h;
  };
  auto frame = [&] {
    const auto p = main->outer_position();
    const auto s = main->outer_size();
    const auto i = main->inner_size();
    return Frame{p ? p.value().x : -1, p ? p.value().y : -1, s ? static_cast<int>(s.value().width) : -1,
                 s ? static_cast<int>(s.value().height) : -1, i ? static_cast<int>(i.value().height) : -1};
  };
  ASSERT_TRUE(driver().activate_menu_item("main", "span").ok());
  // Settled: the frame has its spread place and stays there.
  Frame last{};
  ASSERT_TRUE(wait_for([&] {
    const Frame f = frame();
    const bool still = f.x == last.x && f.y == last.y && f.w == last.w && f.h == last.h;
    last = f;
    if (f.w < display_w - 40 || !still) {
      driver().pump(200);
      return false;
    }
    return true;
  }, 10000)) << last.x << "," << last.y << " " << last.w << "x" << last.h;
  const Frame f = frame();
  SCOPED_TRACE(std::to_string(f.x) + "," + std::to_string(f.y) + " " + std::to_string(f.w) + "x" + std::to_string(f.h));
  // No menu bar across the top of the display here: the frame starts at its top.
  ASSERT_TRUE(displays.value()[0].work_area.has_value());
  EXPECT_EQ(displays.value()[0].work_area->position.y, 0);
  EXPECT_EQ(f.x, 0);
  EXPECT_EQ(f.y, 0);
  EXPECT_EQ(f.w, display_w);
  EXPECT_EQ(f.y + f.h, display_h);
  if (under_window_manager()) {
    // The frame has the window manager's title bar above the menu bar and the page.
    EXPECT_GT(f.h - f.inner_h, driver().menu_bar_height("main"));
  }
  // The picture once the page has been laid out again at its new size.
  EXPECT_TRUE(wait_for_page("main", "innerWidth === " + std::to_string(driver().window("main")->width)));
  driver().pump(500);
  snapshot("desktop-spread", true);

  ASSERT_TRUE(driver().activate_menu_item("main", "span").ok());
  EXPECT_TRUE(wait_for([&] {
    auto w = driver().window("main");
    return w->width == before->width && w->height == before->height;
  })) << driver().window("main")->width << "x" << driver().window("main")->height;
}

}  // namespace
