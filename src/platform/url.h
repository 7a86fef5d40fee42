// A small absolute-URL reader: enough to check the development server
// address and to tell the application's own pages from any other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tonalith::platform {

struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case; empty for schemes without an authority
  std::optional<uint16_t> port;
  std::string path;  // "/" when the address names none but has an authority
  std::string query;
  std::string fragment;
};

// Parses "scheme://host[:port][/path][?query][#fragment]" or "scheme:rest";
// none when the text is not an absolute URL of that shape.
std::optional<Url> parse_url(std::string_view text);

}  // namespace tonalith::platform
