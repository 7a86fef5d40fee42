// Resolution of the application's capabilities against the platform's
// permission manifests into the tables the access check reads. Runs when the
// application is built (the generator) and in the tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/context.h"

namespace tonalith::platform {

// Reads the manifests file: an object from manifest name to {commands,
// default}; every command gets an "allow-" and a "deny-" permission.
// An error text on a malformed file.
std::optional<std::string> read_manifests(const nlohmann::json& data,
                                          std::map<std::string, Manifest>& out);

// The full name under which the page calls `command` of `manifest`:
// "core:event" + "emit_to" -> "plugin:event|emit_to".
std::string full_command_name(const std::string& manifest, const std::string& command);

// Fills tables.allowed / tables.denied from the capabilities (each an object
// with windows, webviews, local or remote, permissions). An error text names
// an unknown permission or set, or a malformed capability.
std::optional<std::string> resolve_capabilities(const std::vector<nlohmann::json>& capabilities,
                                                AccessTables& tables);

}  // namespace tonalith::platform
