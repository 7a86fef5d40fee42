// The application context: the constant value, generated at build time, that
// packages the built front end for the platform (configuration, package info,
// embedded assets, default window icon, access tables).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tonalith::platform {

struct WindowConfig;

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre;    // pre-release identifiers, without the leading '-'
  std::string build;  // build metadata, without the leading '+'
  std::string to_string() const;
};

// Parses a semantic version ("1.0.0", "2.1.3-rc.1+build.5"); none on a malformed text.
std::optional<SemVer> parse_semver(std::string_view text);

// One embedded file: its path key ("/index.html") and its brotli stream.
struct AssetEntry {
  std::string_view key;
  std::span<const uint8_t> brotli;
  std::size_t decoded_size;
};

// The embedded front end, looked up by exact key.
class AssetTable {
 public:
  explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}
  // The decoded bytes of `path`, or none when the table has no such key.
  std::optional<std::vector<uint8_t>> get(std::string_view path) const;
  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
};

// Content type by the asset's file name ending.
std::string_view content_type_for(std::string_view path);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;  // the package name
};

struct WindowIcon {
  std::span<const uint8_t> rgba;  // straight alpha, rows top to bottom
  uint32_t width = 0;
  uint32_t height = 0;
};

// Access rules for the page's calls of the platform's built-in commands.
enum class ExecutionContext { Local, Remote };

struct Grant {
  ExecutionContext context = ExecutionContext::Local;
  std::string remote_url_pattern;  // only for Remote
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  std::optional<std::string> scope_key;
};

struct Permission {
  std::string name;                // "allow-emit-to"
  std::vector<std::string> allow;  // commands it allows
  std::vector<std::string> deny;   // commands it denies
};

struct PermissionSet {
  std::string name;                 // "default"
  std::vector<std::string> members;  // permission or set names
};

struct Manifest {
  std::string name;  // "core", "core:event", ...
  std::vector<Permission> permissions;
  std::vector<PermissionSet> sets;
};

struct AccessTables {
  std::map<std::string, Manifest> manifests;
  std::map<std::string, std::vector<Grant>> allowed;  // full command name -> grants
  std::map<std::string, std::vector<Grant>> denied;
  std::map<std::string, std::string> global_scopes;
  std::map<std::string, std::string> command_scopes;
  bool app_defines_permissions = false;
};

// Where a page came from, as the access check sees it.
struct Origin {
  bool local = true;
  std::string url;  // the page's address when remote
};

// The check of one built-in command call: denied table first, then a grant
// whose context matches the page and whose window (or web-view) pattern
// matches the caller's label.
bool access_allowed(const AccessTables& tables, std::string_view command,
                    std::string_view window_label, std::string_view webview_label,
                    const Origin& origin);

// Shell-style wildcard match ('*' any run, '?' one character).
bool wildcard_match(std::string_view pattern, std::string_view text);

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::vector<std::shared_ptr<WindowConfig>> windows;
};

struct ApplicationContext {
  AppConfig config;
  std::unique_ptr<AssetTable> assets;
  PackageInfo package_info;
  WindowIcon default_window_icon;
  AccessTables access;
};

// The embedded-asset value start-up hands to the context thread.
struct EmbeddedAssets {
  std::span<const AssetEntry> entries;
};

EmbeddedAssets embedded_assets();

// Fills `out` from the generated configuration, in the documented order;
// returns an error text when a parse fails.
std::optional<std::string> build_generated_context(EmbeddedAssets assets,
                                                   ApplicationContext& out);

// Called once by the context thread: runs build_generated_context and returns
// the finished context (an error text when building failed).
std::optional<std::string> context_builder_entry(EmbeddedAssets assets,
                                                 std::unique_ptr<ApplicationContext>& out);

}  // namespace tonalith::platform
