#include "platform/capability.h"

#include <functional>
#include <set>

namespace tonalith::platform {

namespace {

std::string permission_suffix(const std::string& command) {
  std::string out = command;
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

std::optional<std::string> string_list(const nlohmann::json& value, const char* what,
                                       std::vector<std::string>& out) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_array()) return std::string(what) + " must be a list of texts";
  for (const auto& item : value) {
    if (!item.is_string()) return std::string(what) + " must be a list of texts";
    out.push_back(item.get<std::string>());
  }
  return std::nullopt;
}

}  // namespace

std::string full_command_name(const std::string& manifest, const std::string& command) {
  const std::string prefix = "core:";
  const std::string group =
      manifest.rfind(prefix, 0) == 0 ? manifest.substr(prefix.size()) : manifest;
  return "plugin:" + group + "|" + command;
}

std::optional<std::string> read_manifests(const nlohmann::json& data,
                                          std::map<std::string, Manifest>& out) {
  if (!data.is_object()) return "the manifests file must be an object";
  for (const auto& [name, body] : data.items()) {
    if (name.empty() || name[0] == '_') continue;  // comments
    if (!body.is_object()) return "manifest " + name + " must be an object";
    Manifest manifest;
    manifest.name = name;
    std::vector<std::string> commands;
    if (auto err = string_list(body.value("commands", nlohmann::json()), "commands", commands)) {
      return "manifest " + name + ": " + *err;
    }
    for (const auto& command : commands) {
      const std::string suffix = permission_suffix(command);
      manifest.permissions.push_back(Permission{"allow-" + suffix, {command}, {}});
      manifest.permissions.push_back(Permission{"deny-" + suffix, {}, {command}});
    }
    PermissionSet set{"default", {}};
    if (auto err = string_list(body.value("default", nlohmann::json()), "default", set.members)) {
      return "manifest " + name + ": " + *err;
    }
    manifest.sets.push_back(std::move(set));
    out[name] = std::move(manifest);
  }
  return std::nullopt;
}

std::optional<std::string> resolve_capabilities(const std::vector<nlohmann::json>& capabilities,
                                                AccessTables& tables) {
  for (const auto& cap : capabilities) {
    if (!cap.is_object()) return "a capability must be an object";
    const std::string id = cap.value("identifier", std::string("(unnamed)"));
    std::vector<Grant> grants;
    Grant base;
    if (auto err = string_list(cap.value("windows", nlohmann::json()), "windows",
                               base.window_patterns)) {
      return "capability " + id + ": " + *err;
    }
    if (auto err = string_list(cap.value("webviews", nlohmann::json()), "webviews",
                               base.webview_patterns)) {
      return "capability " + id + ": " + *err;
    }
    if (cap.value("local", true)) {
      grants.push_back(base);
    }
    if (cap.contains("remote")) {
      std::vector<std::string> urls;
      if (auto err = string_list(cap["remote"].value("urls", nlohmann::json()), "remote urls",
                                 urls)) {
        return "capability " + id + ": " + *err;
      }
      for (const auto& url : urls) {
        Grant remote = base;
        remote.context = ExecutionContext::Remote;
        remote.remote_url_pattern = url;
        grants.push_back(remote);
      }
    }
    std::vector<std::string> permissions;
    if (auto err = string_list(cap.value("permissions", nlohmann::json()), "permissions",
                               permissions)) {
      return "capability " + id + ": " + *err;
    }

    std::set<std::string> visiting;
    std::function<std::optional<std::string>(const std::string&, const std::string&)> expand =
        [&](const std::string& name, const std::string& within) -> std::optional<std::string> {
      // "core:event:default" names a set of the manifest "core:event"; a bare
      // "allow-emit" inside a set is relative to that set's manifest.
      std::string manifest_name = within;
      std::string item = name;
      if (const auto colon = name.rfind(':'); colon != std::string::npos) {
        manifest_name = name.substr(0, colon);
        item = name.substr(colon + 1);
      }
      const auto m = tables.manifests.find(manifest_name);
      if (m == tables.manifests.end()) return "unknown permission " + name;
      const std::string full = manifest_name + ":" + item;
      if (!visiting.insert(full).second) return std::nullopt;  // already expanded
      for (const auto& set : m->second.sets) {
        if (set.name != item) continue;
        for (const auto& member : set.members) {
          if (auto err = expand(member, manifest_name)) return err;
        }
        return std::nullopt;
      }
      for (const auto& perm : m->second.permissions) {
        if (perm.name != item) continue;
        for (const auto& command : perm.allow) {
          auto& list = tables.allowed[full_command_name(manifest_name, command)];
          list.insert(list.end(), grants.begin(), grants.end());
        }
        for (const auto& command : perm.deny) {
          auto& list = tables.denied[full_command_name(manifest_name, command)];
          list.insert(list.end(), grants.begin(), grants.end());
        }
        return std::nullopt;
      }
      return "unknown permission " + name;
    };
    for (const auto& name : permissions) {
      if (auto err = expand(name, "core")) return "capability " + id + ": " + *err;
    }
  }
  return std::nullopt;
}

}  // namespace tonalith::platform
