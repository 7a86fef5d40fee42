// Whatever a page sends through the real bridge, the application answers it
// and keeps running: malformed arguments of every command are refused with
// the argument error, and a long run of random messages ends no process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/harness.h"
#include "shell/links.h"

namespace {

using namespace tonalith::integration;


// The page's outcome of one call: {value} or {error}.
Json call(const std::string& command, const std::string& args_js) {
  return eval("main", "try { return {value: await invoke(" + Json(command).dump() + ", " + args_js +
                          ")}; } catch (e) { return {error: e}; }");
}

std::string arg_error(const std::string& key, const std::string& command, const std::string& rest) {
  return "invalid argument `" + key + "` of command `" + command + "`: " + rest;
}

TEST(BridgeInput, MalformedArgumentsOfEveryCommandAreRefusedByName) {
  ASSERT_TRUE(page_loaded("main"));
  const std::string emit_to = "plugin:event|emit_to", listen = "plugin:event|listen",
                    unlisten = "plugin:event|unlisten", size = "plugin:webview|webview_size",
                    point = "plugin:window|monitor_from_point";
  struct Case {
    std::string command, args, error;
  };
  const std::vector<Case> cases = {
      {emit_to, "{event: 'x', target: {kind: 5, label: 'main'}}",
       arg_error("target.kind", emit_to, "expected a string, found a number 5")},
      {emit_to, "{event: 'x', target: 'main'}", arg_error("target", emit_to, "expected an object, found a string \"main\"")},
      {emit_to, "{event: 'x', target: {kind: 'AnyLabel', label: null}}",
       arg_error("target.label", emit_to, "expected a string, found null null")},
      {emit_to, "{event: 'x'}", arg_error("target", emit_to, "the key `target` is missing")},
      {emit_to, "{event: 7, target: {kind: 'Any'}}", arg_error("event", emit_to, "expected a string, found a number 7")},
      {"plugin:event|emit", "{event: ['x']}",
       arg_error("event", "plugin:event|emit", "expected a string, found an array [\"x\"]")},
      {listen, "{event: 'e', target: {kind: 'Any'}, handler: -1}",
       arg_error("handler", listen, "expected a callback handle, found a number -1")},
      {listen, "{event: 'e', target: {kind: 'Any'}, handler: '1'}",
       arg_error("handler", listen, "expected a callback handle, found a string \"1\"")},
      {unlisten, "{event: 'e', eventId: 1.5}", arg_error("eventId", unlisten, "expected a listener id, found a number 1.5")},
      {unlisten, "{event: 'e', eventId: 2 ** 70}",
       arg_error("eventId", unlisten, "expected a listener id, found a number 1.1805916207174113e+21")},
      {size, "{label: 3}", arg_error("label", size, "expected a string, found a number 3")},
      {"plugin:webview|webview_position", "{label: true}",
       arg_error("label", "plugin:webview|webview_position", "expected a string, found a boolean true")},
      {point, "{x: '10', y: 0}", arg_error("x", point, "expected a number, found a string \"10\"")},
      {point, "{x: 1e309, y: 0}", arg_error("x", point, "expected a number, found null null")},
      {point, "{x: 0}", arg_error("y", point, "the key `y` is missing")},
      {"plugin:window|inner_size", "{label: {}}",
       arg_error("label", "plugin:window|inner_size", "expected a string, found an object {}")},
      {"plugin:window|title", "{label: [1, [2, [3]]]}",
       arg_error("label", "plugin:window|title", "expected a string, found an array [1,[2,[3]]]")},
      {"open_url", "{url: 12}", arg_error("url", "open_url", "expected a string, found a number 12")},
      {"open_panel", "{which: null}", arg_error("which", "open_panel", "expected a string, found null null")},
      {"close_panel", "{}", arg_error("which", "close_panel", "the key `which` is missing")},
      // Nesting deeper than any message of the application is refused whole.
      {emit_to, "(() => { let p = 0; for (let i = 0; i < 5000; ++i) p = [p]; return {event: 'x', target: {kind: 'Any'}, payload: p}; })()",
       "a bridge message may nest at most 64 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    EXPECT_EQ(call(c.command, c.args), (Json{{"error", c.error}}));
  }
  // Good arguments are still answered afterwards.
  EXPECT_EQ(call(point, "{x: 5, y: 5}")["value"]["size"], (Json{{"width", 1920}, {"height", 1080}}));
  EXPECT_EQ(call(size, "{label: 'main'}"), (Json{{"value", {{"width", 1450}, {"height", 900}}}}));
  EXPECT_EQ(driver().windows().size(), 1u);
}

TEST(BridgeInput, TextThatIsNotUnicodeNeverEndsTheProgram) {
  ASSERT_TRUE(page_loaded("main"));
  // A lone surrogate is the page's form of a string that is not UTF-8.
  for (const std::string args : {"{which: '\\uD800'}", "{which: 'a\\uDFFFb'}", "{which: ['\\uD800']}"}) {
    SCOPED_TRACE(args);
    const Json outcome = call("open_panel", args);
    ASSERT_TRUE(outcome.contains("error")) << outcome;
    EXPECT_TRUE(outcome["error"].is_string());
  }
  const Json emitted = call("plugin:event|emit_to", "{event: 'x\\uD800', target: {kind: 'Any'}}");
  EXPECT_TRUE(emitted.contains("error")) << emitted;
  EXPECT_EQ(driver().windows().size(), 1u);
  EXPECT_EQ(eval("main", "return 1 + 1;"), Json(2));
}

TEST(BridgeInput, AnIdOfNoPanelIsRefusedAndOpensNoWindow) {
  ASSERT_TRUE(page_loaded("main"));
  for (int n = 0; n < 41; ++n) {
    const std::string which = "made-up-" + std::to_string(n);
    const Json outcome = call("open_panel", "{which: " + Json(which).dump() + "}");
    EXPECT_EQ(outcome, (Json{{"error", "\"" + which + "\" is not a panel: a panel is \"looks\" or \"develop\"."}}));
  }
  EXPECT_TRUE(call("close_panel", "{which: 'made-up-0'}").contains("error"));
  driver().pump(200);
  EXPECT_EQ(driver().windows().size(), 1u);
}

TEST(BridgeInput, ARunOfRandomMessagesIsAnsweredOneByOneAndTheProgramLives) {
  ASSERT_TRUE(page_loaded("main"));
  // No link may reach the desktop from a test.
  const std::string previous = tonalith::shell::set_link_opener("/bin/true");
  // Every command of the page's access table and the application's own, with
  // values of every shape under the keys the commands read. Commands that
  // change the main window (the maximise toggle, span_displays) are left out
  // so the run leaves it as it was.
  const auto run = driver().run_script("main", std::string(invoke_prelude) + R"JS(
    let seed = 12345;
    const rnd = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
    const commands = ['open_url', 'open_panel', 'close_panel', 'no_such',
      'plugin:event|listen', 'plugin:event|unlisten', 'plugin:event|emit', 'plugin:event|emit_to',
      'plugin:app|name', 'plugin:app|version', 'plugin:app|identifier', 'plugin:app|bundle_type',
      'plugin:window|monitor_from_point', 'plugin:window|inner_size', 'plugin:window|outer_size',
      'plugin:window|outer_position', 'plugin:window|inner_position', 'plugin:window|title',
      'plugin:window|current_monitor', 'plugin:window|available_monitors', 'plugin:window|is_focused',
      'plugin:window|scale_factor', 'plugin:window|theme', 'plugin:window|cursor_position',
      'plugin:webview|webview_size', 'plugin:webview|webview_position', 'plugin:webview|get_all_webviews',
      'plugin:menu|new', 'plugin:tray|new', 'plugin:path|join', 'plugin:image|new', 'plugin:resources|close',
      'plugin:window|set_size', 'plugin:nothing|at_all', 'plugin:', 'plugin:|'];
    const keys = ['url', 'which', 'event', 'target', 'kind', 'label', 'payload', 'handler', 'eventId', 'x', 'y', 'rid'];
    const leaves = () => [null, true, false, 0, -1, 1.5, 2 ** 53, 2 ** 64, -(2 ** 63), 1e308, -1e-308,
      '', 'main', 'panel-looks', 'looks', 'develop', 'fuzz-event', 'Any', 'AnyLabel', 'ftp://x',
      'mailto:', 'https://example.invalid/', '\uD800', 'a\uDFFF', '\u0000', 'x'.repeat(5000), '../..', [], {}];
    const value = (depth) => {
      const pool = leaves();
      const pick = rnd(pool.length + 3);
      if (pick < pool.length || depth > 70) return pool[Math.min(pick, pool.length - 1)];
      if (pick === pool.length) { const a = []; for (let i = rnd(4); i > 0; --i) a.push(value(depth + 1)); return a; }
      if (pick === pool.length + 1) { let v = 0; for (let i = rnd(100); i > 0; --i) v = [v]; return v; }
      return object(depth + 1);
    };
    const object = (depth) => { const o = {}; for (let i = rnd(5); i > 0; --i) o[keys[rnd(keys.length)]] = value(depth); return o; };
    let answered = 0, rejected = 0;
    for (let i = 0; i < 3000; ++i) {
      const command = commands[rnd(commands.length)];
      let args = object(0);
      if ((command === 'plugin:event|emit' || command === 'plugin:event|emit_to') && typeof args.event === 'string')
        args.event = 'fuzz-event';
      try { await invoke(command, args); answered++; } catch (e) {
        if (typeof e !== 'string' || e.length === 0) return {bad: e, command, args};
        rejected++;
      }
    }
    return {answered, rejected};
  )JS", 120000);
  tonalith::shell::set_link_opener(previous);
  ASSERT_TRUE(run) << run.error().message;
  const Json& outcome = run.value();
  ASSERT_FALSE(outcome.contains("bad")) << outcome.dump(-1, ' ', false, Json::error_handler_t::replace).substr(0, 2000);
  EXPECT_EQ(outcome["answered"].get<int>() + outcome["rejected"].get<int>(), 3000);
  EXPECT_GT(outcome["answered"].get<int>(), 100);
  EXPECT_GT(outcome["rejected"].get<int>(), 100);
  // Panels the run opened go; the main window and its page are still there.
  EXPECT_TRUE(close_panel_windows());
  EXPECT_EQ(eval("main", "return await invoke('plugin:app|name');"), Json("QRVN Tonalith"));
  EXPECT_EQ(driver().window("main")->width, 1450);
}

}  // namespace
