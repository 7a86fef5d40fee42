// The access check of the page's calls of built-in commands.
#include <vector>

#include "platform/context.h"

namespace tonalith::platform {

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Iterative match with one back-tracking point: the last '*' seen.
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
  for (const auto& pattern : patterns) {
    if (wildcard_match(pattern, label)) return true;
  }
  return false;
}

bool grant_applies(const Grant& grant, std::string_view window_label,
                   std::string_view webview_label, const Origin& origin) {
  const bool context_matches =
      grant.context == ExecutionContext::Local
          ? origin.local
          : !origin.local && wildcard_match(grant.remote_url_pattern, origin.url);
  if (!context_matches) return false;
  return any_matches(grant.window_patterns, window_label) ||
         any_matches(grant.webview_patterns, webview_label);
}

bool any_grant_applies(const std::map<std::string, std::vector<Grant>>& table,
                       std::string_view command, std::string_view window_label,
                       std::string_view webview_label, const Origin& origin) {
  const auto it = table.find(std::string(command));
  if (it == table.end()) return false;
  for (const Grant& grant : it->second) {
    if (grant_applies(grant, window_label, webview_label, origin)) return true;
  }
  return false;
}

}  // namespace

bool access_allowed(const AccessTables& tables, std::string_view command,
                    std::string_view window_label, std::string_view webview_label,
                    const Origin& origin) {
  if (any_grant_applies(tables.denied, command, window_label, webview_label, origin)) {
    return false;
  }
  return any_grant_applies(tables.allowed, command, window_label, webview_label, origin);
}

}  // namespace tonalith::platform
