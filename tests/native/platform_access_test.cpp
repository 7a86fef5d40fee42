// The access check over the tables the application is built with.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/capability.h"
#include "platform/context.h"
#include "platform/platform.h"

namespace {

using namespace tonalith::platform;

const AccessTables& built_tables() {
  static const ApplicationContext context = [] {
    ApplicationContext c;
    if (auto err = build_generated_context(embedded_assets(), c)) ADD_FAILURE() << *err;
    return c;
  }();
  return context.access;
}

const Origin local{true, ""};

bool allowed(const std::string& command, const std::string& label, const Origin& origin = local) {
  return access_allowed(built_tables(), command, label, label, origin);
}

TEST(AccessRules, TheDefaultSetOpensExactlyTheNinetyTwoListedCommands) {
  const std::map<std::string, std::vector<std::string>> groups = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
               "supports_multiple_windows", "version", "platform_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items",
                "new", "popup", "prepend", "remove", "remove_at", "set_accelerator",
                "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
                "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                "resolve_directory"}},
      {"resources", {"close"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                   "webview_size"}},
      {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position",
                  "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                  "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                  "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
                  "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                  "outer_position", "outer_size", "primary_monitor", "scale_factor",
                  "scene_identifier", "theme", "title"}},
  };
  std::set<std::string> expected;
  for (const auto& [group, commands] : groups) {
    for (const auto& c : commands) expected.insert("plugin:" + group + "|" + c);
  }
  ASSERT_EQ(expected.size(), 92u);

  const AccessTables& t = built_tables();
  std::set<std::string> actual;
  for (const auto& [name, grants] : t.allowed) {
    actual.insert(name);
    ASSERT_EQ(grants.size(), 1u) << name;
    EXPECT_EQ(grants[0].context, ExecutionContext::Local) << name;
    EXPECT_EQ(grants[0].window_patterns, (std::vector<std::string>{"main", "panel-*"})) << name;
    EXPECT_TRUE(grants[0].webview_patterns.empty()) << name;
    EXPECT_FALSE(grants[0].scope_key.has_value()) << name;
  }
  EXPECT_EQ(actual, expected);
  EXPECT_TRUE(t.denied.empty());
  EXPECT_TRUE(t.global_scopes.empty());
  EXPECT_TRUE(t.command_scopes.empty());
  EXPECT_FALSE(t.app_defines_permissions);
  EXPECT_EQ(t.manifests.size(), 10u);
  EXPECT_EQ(t.manifests.at("core").sets.at(0).members.size(), 9u);
}

TEST(AccessRules, EveryGroupManifestHasAnAllowAndADenyPermissionPerCommand) {
  for (const auto& [name, manifest] : built_tables().manifests) {
    if (name == "core") {
      EXPECT_TRUE(manifest.permissions.empty());
      continue;
    }
    std::set<std::string> names;
    for (const auto& p : manifest.permissions) {
      names.insert(p.name);
      EXPECT_EQ(p.allow.size() + p.deny.size(), 1u) << name << " " << p.name;
    }
    for (const auto& p : manifest.permissions) {
      if (p.name.rfind("allow-", 0) == 0) {
        EXPECT_TRUE(names.count("deny-" + p.name.substr(6))) << name << " " << p.name;
      }
    }
    ASSERT_EQ(manifest.sets.size(), 1u);
    for (const auto& member : manifest.sets[0].members) {
      EXPECT_TRUE(names.count(member)) << name << " default names unknown " << member;
    }
  }
}

TEST(AccessRules, AllThreeWindowsGetTheSameAnswerForEveryCommand) {
  std::vector<std::string> commands;
  for (const auto& [name, grants] : built_tables().allowed) commands.push_back(name);
  for (const char* refused : {"plugin:window|set_size", "plugin:window|close",
                              "plugin:window|create", "plugin:webview|create_webview_window",
                              "plugin:window|set_position", "plugin:window|minimize",
                              "plugin:app|app_hide", "plugin:fs|read_file", "open_panel"}) {
    commands.push_back(refused);
  }
  for (const auto& command : commands) {
    const bool in_main = allowed(command, "main");
    EXPECT_EQ(allowed(command, "panel-looks"), in_main) << command;
    EXPECT_EQ(allowed(command, "panel-develop"), in_main) << command;
  }
}

TEST(AccessRules, QueriesAndEventsAreOpenButWindowChangesAreNot) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"plugin:event|emit_to", true},
      {"plugin:event|listen", true},
      {"plugin:event|unlisten", true},
      {"plugin:app|version", true},
      {"plugin:app|name", true},
      {"plugin:window|internal_toggle_maximize", true},
      {"plugin:webview|internal_toggle_devtools", true},
      {"plugin:window|inner_size", true},
      {"plugin:window|set_size", false},
      {"plugin:window|close", false},
      {"plugin:window|create", false},
      {"plugin:webview|create_webview_window", false},
      {"plugin:window|set_focus", false},
      {"plugin:window|unminimize", false},
      {"plugin:event|emit_to ", false},
      {"plugin:event|*", false},
      {"", false},
  };
  for (const auto& [command, expected] : cases) {
    for (const char* label : {"main", "panel-looks", "panel-develop"}) {
      EXPECT_EQ(allowed(command, label), expected) << command << " in " << label;
    }
  }
}

TEST(AccessRules, LabelsArePatternMatchedAndARemotePageGetsNothing) {
  const std::vector<std::pair<std::string, bool>> labels = {
      {"main", true},         {"panel-looks", true}, {"panel-develop", true},
      {"panel-anything", true}, {"panel-", true},    {"Main", false},
      {"main2", false},       {"xmain", false},      {"panel", false},
      {"panels-looks", false}, {"", false},          {"other", false},
  };
  for (const auto& [label, expected] : labels) {
    EXPECT_EQ(allowed("plugin:app|version", label), expected) << label;
  }
  const Origin remote{false, "https://example.com/index.html"};
  for (const auto& [name, grants] : built_tables().allowed) {
    EXPECT_FALSE(allowed(name, "main", remote)) << name;
    EXPECT_FALSE(allowed(name, "panel-looks", remote)) << name;
  }
}

TEST(AccessRules, ADeniedGrantWinsAndRemoteGrantsMatchTheirAddress) {
  AccessTables tables;
  const nlohmann::json manifests = {
      {"core", {{"default", {"core:event:default"}}}},
      {"core:event", {{"commands", {"emit", "listen"}}, {"default", {"allow-emit", "allow-listen"}}}},
  };
  ASSERT_FALSE(read_manifests(manifests, tables.manifests).has_value());
  const std::vector<nlohmann::json> caps = {
      {{"identifier", "a"}, {"windows", {"*"}}, {"permissions", {"core:default"}}},
      {{"identifier", "b"}, {"windows", {"panel-*"}}, {"permissions", {"core:event:deny-emit"}}},
      {{"identifier", "c"},
       {"local", false},
       {"remote", {{"urls", {"https://*.example.com/*"}}}},
       {"windows", {"main"}},
       {"permissions", {"core:event:allow-listen"}}},
  };
  ASSERT_FALSE(resolve_capabilities(caps, tables).has_value());
  EXPECT_TRUE(access_allowed(tables, "plugin:event|emit", "main", "main", local));
  EXPECT_FALSE(access_allowed(tables, "plugin:event|emit", "panel-x", "panel-x", local));
  EXPECT_TRUE(access_allowed(tables, "plugin:event|listen", "panel-x", "panel-x", local));

  EXPECT_TRUE(access_allowed(tables, "plugin:event|listen", "main", "",
                             Origin{false, "https://app.example.com/page"}));
  EXPECT_FALSE(access_allowed(tables, "plugin:event|listen", "main", "",
                              Origin{false, "https://example.org/page"}));
  EXPECT_FALSE(access_allowed(tables, "plugin:event|emit", "main", "",
                              Origin{false, "https://app.example.com/page"}));
}

TEST(AccessRules, AWebViewPatternAloneCoversTheCall) {
  AccessTables tables;
  tables.allowed["plugin:app|name"] = {Grant{ExecutionContext::Local, "", {}, {"view-*"}, {}}};
  EXPECT_TRUE(access_allowed(tables, "plugin:app|name", "window", "view-1", local));
  EXPECT_FALSE(access_allowed(tables, "plugin:app|name", "view-1", "window", local));
}

TEST(AccessRules, AnUnknownPermissionIsABuildError) {
  AccessTables tables;
  ASSERT_FALSE(read_manifests({{"core:event", {{"commands", {"emit"}}, {"default", {"allow-emit"}}}}},
                              tables.manifests)
                   .has_value());
  for (const char* name : {"core:event:allow-nothing", "core:nothing:default", "nothing"}) {
    const auto err = resolve_capabilities(
        {{{"identifier", "x"}, {"windows", {"main"}}, {"permissions", {name}}}}, tables);
    ASSERT_TRUE(err.has_value()) << name;
    EXPECT_NE(err->find(name), std::string::npos) << *err;
  }
}

TEST(WildcardMatch, ShellStylePatterns) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"main", "main", true},
      {"main", "mai", false},
      {"main", "mainx", false},
      {"panel-*", "panel-", true},
      {"panel-*", "panel-looks", true},
      {"panel-*", "panel", false},
      {"*", "", true},
      {"*", "anything", true},
      {"", "", true},
      {"", "x", false},
      {"p?nel", "panel", true},
      {"p?nel", "pnel", false},
      {"*-*-*", "a-b-c", true},
      {"*-*-*", "a-b", false},
      {"a*b*c", "aXXbYYbZZc", true},
      {"a*b*c", "aXXbYYcZZ", false},
      {"**x", "abx", true},
  };
  for (const auto& [pattern, text, expected] : cases) {
    EXPECT_EQ(wildcard_match(pattern, text), expected) << pattern << " ~ " << text;
  }
}

}  // namespace
