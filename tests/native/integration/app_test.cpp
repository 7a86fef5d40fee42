// The application on the real GTK platform under Xvfb: its window, its page,
// the bridge, events, downloads, menus and panel windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "integration/harness.h"

namespace {

using namespace tonalith::integration;
namespace fs = std::filesystem;


TEST(MainWindow, IsMappedAtItsConfiguredSizeWithItsTitle) {
  ASSERT_TRUE(wait_for([] {
    auto w = driver().window("main");
    return w && w->mapped && w->width == 1450 && w->height == 900;
  }));
  const auto info = driver().window("main");
  EXPECT_EQ(info->title, "QRVN Tonalith");
  // The inner size is the page's own area; the menu bar comes on top of it.
  ASSERT_TRUE(page_loaded("main"));
  EXPECT_EQ(eval("main", "return [innerWidth, innerHeight];"), Json::parse("[1450, 900]"));
  EXPECT_EQ(info->page, "tonalith://localhost/index.html");
  ASSERT_EQ(driver().windows().size(), 1u);
}

TEST(MainWindow, CannotBeMadeSmallerThanItsMinimum) {
  auto main = driver().app().get_window("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(main->set_inner_size({500, 300}).ok());
  driver().pump(300);
  const auto small = driver().window("main");
  EXPECT_EQ(small->width, 960);
  EXPECT_EQ(small->height, 640);
  ASSERT_TRUE(main->set_inner_size({1450, 900}).ok());
  EXPECT_TRUE(wait_for([] { return driver().window("main")->width == 1450; }));
}

TEST(Page, TheEditorRendersIntoRootFromTheEmbeddedAssets) {
  ASSERT_TRUE(page_loaded("main"));
  EXPECT_TRUE(wait_for_page("main", "document.querySelector('#root') && document.querySelector('#root').childElementCount > 0"));
  EXPECT_EQ(eval("main", "return document.title;"), Json("QRVN Tonalith"));
  EXPECT_EQ(eval("main", "return window.__QRVN_SHELL__.metadata.currentWindow.label;"), Json("main"));
}

TEST(Page, TheAssetSchemeServesTypedFilesAndAnswersOtherPathsWithNotFound) {
  ASSERT_TRUE(page_loaded("main"));
  const Json result = eval("main", R"JS(
    const script = document.querySelector('script[type=module]').getAttribute('src');
    const style = document.querySelector('link[rel=stylesheet]').getAttribute('href');
    const out = {};
    for (const [name, path] of [['page', '/index.html'], ['script', script], ['style', style],
                                ['missing', '/assets/missing.js'], ['root', '/']]) {
      const r = await fetch(path);
      out[name] = { status: r.status, type: r.headers.get('content-type') };
    }
    return out;
  )JS");
  EXPECT_EQ(result["page"]["status"], 200);
  EXPECT_EQ(result["page"]["type"], "text/html");
  EXPECT_EQ(result["script"]["status"], 200);
  EXPECT_EQ(result["script"]["type"], "text/javascript");
  EXPECT_EQ(result["style"]["type"], "text/css");
  EXPECT_EQ(result["missing"]["status"], 404);
  EXPECT_EQ(result["root"]["status"], 404);
}

TEST(Bridge, AnswersTheApplicationsNameAndVersion) {
  ASSERT_TRUE(page_loaded("main"));
  EXPECT_EQ(eval("main", "return await invoke('plugin:app|version');"), Json("1.0.0"));
  EXPECT_EQ(eval("main", "return await invoke('plugin:app|name');"), Json("QRVN Tonalith"));
  EXPECT_EQ(eval("main", "return await invoke('plugin:window|title');"), Json("QRVN Tonalith"));
  EXPECT_EQ(eval("main", "return await invoke('plugin:window|inner_size');"),
            (Json{{"width", 1450}, {"height", 900}}));
}

TEST(Bridge, RefusesBuiltInsOutsideTheTableAndUnknownCommands) {
  ASSERT_TRUE(page_loaded("main"));
  const std::vector<std::string> refused = {"plugin:window|set_size", "plugin:window|close",
                                            "plugin:window|create",
                                            "plugin:webview|create_webview_window",
                                            "plugin:fs|read_text_file", "no_such_command"};
  for (const auto& command : refused) {
    const Json outcome = eval("main", "try { await invoke(" + Json(command).dump() +
                                          ", {label: 'main', value: {width: 10, height: 10}}); "
                                          "return {resolved: true}; } catch (e) { return {error: e}; }");
    ASSERT_TRUE(outcome.contains("error")) << command << " was answered";
    ASSERT_TRUE(outcome["error"].is_string()) << command;
    EXPECT_NE(outcome["error"].get<std::string>().find(command), std::string::npos)
        << outcome["error"] << " does not name " << command;
  }
  EXPECT_EQ(driver().windows().size(), 1u);
  EXPECT_EQ(driver().window("main")->width, 1450);
}

TEST(Bridge, AnEventEmittedToMainReachesThePagesListenerUntilItUnlistens) {
  ASSERT_TRUE(page_loaded("main"));
  eval("main", R"JS(
    window.__received = [];
    const shell = window.__QRVN_SHELL__;
    const handle = shell.registerCallback((e) => window.__received.push(e));
    const id = await invoke('plugin:event|listen', {event: 'qrvn-notice', target: {kind: 'Any'}, handler: handle});
    window.__listener = id;
    return id;
  )JS");
  ASSERT_TRUE(driver().app().emit_to("main", "qrvn-notice", Json("from the shell")).ok());
  ASSERT_TRUE(driver().app().emit_to("panel-looks", "qrvn-notice", Json("nobody")).ok());
  ASSERT_TRUE(wait_for_page("main", "window.__received.length >= 1"));
  const Json received = eval("main", "return window.__received;");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["event"], "qrvn-notice");
  EXPECT_EQ(received[0]["payload"], "from the shell");
  EXPECT_EQ(received[0]["id"], eval("main", "return window.__listener;"));

  // From the page, through emit_to, to its own window.
  eval("main", "await invoke('plugin:event|emit_to', {target: {kind: 'AnyLabel', label: 'main'}, "
               "event: 'qrvn-notice', payload: {n: 2}}); return null;");
  ASSERT_TRUE(wait_for_page("main", "window.__received.length >= 2"));
  EXPECT_EQ(eval("main", "return window.__received[1].payload;"), (Json{{"n", 2}}));

  // Removed on the page side at once, then on the shell's.
  eval("main", R"JS(
    window.__QRVN_SHELL__.events.unregisterListener('qrvn-notice', window.__listener);
    await invoke('plugin:event|unlisten', {event: 'qrvn-notice', eventId: window.__listener});
    return null;
  )JS");
  ASSERT_TRUE(driver().app().emit_to("main", "qrvn-notice", Json("late")).ok());
  driver().pump(300);
  EXPECT_EQ(eval("main", "return window.__received.length;"), Json(2));
}

TEST(Navigation, TheWindowNeverLeavesTheApplicationsPages) {
  ASSERT_TRUE(page_loaded("main"));
  const Json opened = eval("main", R"JS(
    const popup = window.open('tonalith://localhost/index.html');
    const a = document.createElement('a');
    a.href = 'https://example.com/';
    document.body.appendChild(a);
    a.click();
    a.remove();
    return popup === null;
  )JS");
  EXPECT_EQ(opened, Json(true));
  (void)try_eval("main", "location.href = 'file:///etc/passwd'; return null;");
  driver().pump(500);
  EXPECT_EQ(driver().window("main")->page, "tonalith://localhost/index.html");
  EXPECT_EQ(driver().windows().size(), 1u);
  EXPECT_EQ(eval("main", "return await invoke('plugin:app|version');"), Json("1.0.0"));
}

std::string read_head(const fs::path& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string head(n, '\0');
  in.read(head.data(), static_cast<std::streamsize>(n));
  head.resize(static_cast<size_t>(in.gcount()));
  return head;
}

TEST(Downloads, AnExportLandsInDownloadsAndASecondOneIsNumbered) {
  ASSERT_TRUE(page_loaded("main"));
  const std::string export_script = R"JS(
    const canvas = document.createElement('canvas');
    canvas.width = 64; canvas.height = 48;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#c84'; ctx.fillRect(0, 0, 64, 48);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.93));
    const url = URL.createObjectURL(blob);
    const a = document.createElement('a');
    a.href = url;
    a.download = 'IMG_0042-QRVN-Edited.jpg';
    a.click();
    setTimeout(() => URL.revokeObjectURL(url), 20000);
    return blob.size;
  )JS";
  const fs::path first = downloads_dir() / "IMG_0042-QRVN-Edited.jpg";
  const fs::path second = downloads_dir() / "IMG_0042-QRVN-Edited (1).jpg";
  auto complete = [](const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) && fs::file_size(p, ec) > 0;
  };
  const Json size = eval("main", export_script);
  ASSERT_TRUE(size.is_number());
  ASSERT_TRUE(wait_for([&] { return complete(first); }, 15000)) << "no " << first;
  eval("main", export_script);
  ASSERT_TRUE(wait_for([&] { return complete(second); }, 15000)) << "no " << second;
  driver().pump(300);

  EXPECT_EQ(fs::file_size(first), size.get<uint64_t>());
  EXPECT_EQ(fs::file_size(second), size.get<uint64_t>());
  EXPECT_EQ(read_head(first, 3), std::string("\xff\xd8\xff"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(downloads_dir())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"IMG_0042-QRVN-Edited (1).jpg", "IMG_0042-QRVN-Edited.jpg"}));
  EXPECT_EQ(driver().window("main")->page, "tonalith://localhost/index.html");
}

TEST(Menu, HasTheLinuxFormsOfTheApplicationMenuInEveryWindow) {
  const auto lines = driver().menu_lines("main");
  ASSERT_FALSE(lines.empty());
  auto has = [&](const std::string& start) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
  };
  EXPECT_TRUE(has("QRVN Tonalith > About QRVN Tonalith"));
  EXPECT_TRUE(has("QRVN Tonalith > Hide QRVN Tonalith"));
  EXPECT_TRUE(has("QRVN Tonalith > Show All"));
  EXPECT_TRUE(has("QRVN Tonalith > Quit QRVN Tonalith\tCtrl+Q"));
  EXPECT_TRUE(has("Edit > Copy\tCtrl+C"));
  EXPECT_TRUE(has("Window > Span All Displays / Restore\tShift+Ctrl+D"));
  // GTK's name for the maximise toggle.
  EXPECT_TRUE(has("Window > Maximize"));
  EXPECT_FALSE(has("Window > Zoom"));
  EXPECT_FALSE(has("QRVN Tonalith > Services"));
  // No separator opens, closes or doubles a menu once items without a Linux form are left out.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(" > ---") == std::string::npos) continue;
    const std::string menu = lines[i].substr(0, lines[i].find(" > "));
    ASSERT_GT(i, 0u);
    EXPECT_NE(lines[i - 1], menu) << "separator opens " << menu;
    ASSERT_LT(i + 1, lines.size());
    EXPECT_EQ(lines[i + 1].rfind(menu + " > ", 0), 0u) << "separator closes " << menu;
    EXPECT_EQ(lines[i + 1].find(" > ---"), std::string::npos) << "two separators in " << menu;
  }
}

TEST(Menu, AnAcceleratorThePlatformCannotReadIsRefused) {
  using tonalith::platform::OwnItem;
  for (const char* text : {"CmdOrCtrl+Shift+D", "F11", "Alt+Left"}) {
    EXPECT_TRUE(driver().app().make_item(OwnItem{"x", "X", true, std::string(text)}).ok()) << text;
  }
  for (const char* text : {"CmdOrCtrl+Shift", "Ctrl+Nope", "Hyper+D", ""}) {
    const auto made = driver().app().make_item(OwnItem{"x", "X", true, std::string(text)});
    ASSERT_FALSE(made.ok()) << text;
    EXPECT_NE(made.error().message.find("accelerator"), std::string::npos) << made.error().message;
  }
}

TEST(Menu, AnOwnItemReachesTheShellWhichTellsThePage) {
  ASSERT_TRUE(page_loaded("main"));
  eval("main", R"JS(
    window.__menu = [];
    const handle = window.__QRVN_SHELL__.registerCallback((e) => window.__menu.push(e.payload));
    await invoke('plugin:event|listen', {event: 'qrvn-menu', target: {kind: 'Any'}, handler: handle});
    return null;
  )JS");
  ASSERT_TRUE(driver().activate_menu_item("main", "about").ok());
  ASSERT_TRUE(wait_for_page("main", "window.__menu.length > 0"));
  EXPECT_EQ(eval("main", "return window.__menu;"), Json::array({"about"}));
  // The sheet it opened holds the keyboard; the suites after this one need the editor.
  ASSERT_TRUE(wait_for_page("main", "document.querySelector('.qrvn-sheet')"));
  ASSERT_TRUE(driver().send_key("main", "Escape").ok());
  EXPECT_TRUE(wait_for_page("main", "!document.querySelector('.qrvn-sheet')"));
}

TEST(Menu, TheSpanAcceleratorSpreadsTheWindowOverTheDisplayAndBack) {
  ASSERT_TRUE(page_loaded("main"));
  const auto displays = driver().app().displays();
  ASSERT_TRUE(displays.ok());
  ASSERT_EQ(displays.value().size(), 1u);
  EXPECT_EQ(displays.value()[0].size.width, 1920u);
  EXPECT_EQ(displays.value()[0].size.height, 1080u);

  const auto before = driver().window("main");
  ASSERT_TRUE(driver().send_key("main", "CmdOrCtrl+Shift+D").ok());
  // Spread: the whole width of the display, from its top edge.
  EXPECT_TRUE(wait_for([] {
    auto w = driver().window("main");
    return w->width == 1920 && w->x == 0 && w->height > 900 && w->y + w->height <= 1080;
  })) << driver().window("main")->width << "x" << driver().window("main")->height;
  ASSERT_TRUE(driver().send_key("main", "CmdOrCtrl+Shift+D").ok());
  EXPECT_TRUE(wait_for([&] {
    auto w = driver().window("main");
    return w->width == before->width && w->height == before->height && w->x == before->x && w->y == before->y;
  })) << driver().window("main")->width << "x" << driver().window("main")->height;
}

TEST(Panels, ADetachedPanelGetsTheSamePageAndAccessAndDocksBack) {
  ASSERT_TRUE(page_loaded("main"));
  eval("main", R"JS(
    window.__panels = [];
    for (const event of ['qrvn-panel-opened', 'qrvn-panel-closed']) {
      const handle = window.__QRVN_SHELL__.registerCallback((e) => window.__panels.push([e.event, e.payload]));
      await invoke('plugin:event|listen', {event, target: {kind: 'Any'}, handler: handle});
    }
    return await invoke('open_panel', {which: 'looks'});
  )JS");
  ASSERT_TRUE(wait_for([] { return driver().window("panel-looks").has_value(); }));
  ASSERT_TRUE(page_loaded("panel-looks"));
  EXPECT_EQ(eval("panel-looks", "return window.__QRVN_SHELL__.metadata.currentWindow.label;"),
            Json("panel-looks"));
  EXPECT_EQ(eval("panel-looks", "return await invoke('plugin:app|version');"), Json("1.0.0"));
  EXPECT_EQ(eval("panel-looks", "try { await invoke('plugin:window|close'); return 'answered'; } "
                                "catch (e) { return 'refused'; }"),
            Json("refused"));
  EXPECT_EQ(driver().window("panel-looks")->width, 320);

  eval("main", "return await invoke('close_panel', {which: 'looks'});");
  ASSERT_TRUE(wait_for([] { return !driver().window("panel-looks").has_value(); }));
  ASSERT_TRUE(wait_for_page("main", "window.__panels.length >= 2"));
  EXPECT_EQ(eval("main", "return window.__panels;"),
            Json::array({Json::array({"qrvn-panel-opened", "looks"}),
                         Json::array({"qrvn-panel-closed", "looks"})}));
}

TEST(Screenshot, TheApplicationWindowAsTheDisplayShowsIt) {
  ASSERT_TRUE(page_loaded("main"));
  driver().pump(500);
  const fs::path window_png = artifacts_dir() / "main-window.png";
  const fs::path page_png = artifacts_dir() / "main-page.png";
  ASSERT_TRUE(driver().snapshot_png("main", window_png, true).ok());
  ASSERT_TRUE(driver().snapshot_png("main", page_png, false).ok());
  for (const auto& p : {window_png, page_png}) {
    EXPECT_EQ(read_head(p, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << p;
    EXPECT_GT(fs::file_size(p), 1000u) << p;
  }
}

}  // namespace
