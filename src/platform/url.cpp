#include "platform/url.h"

namespace tonalith::platform {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    if (!(is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_')) return false;
  }
  return true;
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
  Url url;
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    url.scheme.push_back(lower(c));
  }
  std::string_view rest = text.substr(colon + 1);

  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.substr(0, 2) == "//") {
    rest = rest.substr(2);
    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    if (const size_t pc = authority.rfind(':'); pc != std::string_view::npos) {
      const std::string_view digits = authority.substr(pc + 1);
      if (digits.empty() || digits.size() > 5) return std::nullopt;
      uint32_t port = 0;
      for (char c : digits) {
        if (!is_digit(c)) return std::nullopt;
        port = port * 10 + static_cast<uint32_t>(c - '0');
      }
      if (port > 65535) return std::nullopt;
      url.port = static_cast<uint16_t>(port);
      authority = authority.substr(0, pc);
    }
    if (!valid_host(authority)) return std::nullopt;
    for (char c : authority) url.host.push_back(lower(c));
  } else {
    if (rest.empty()) return std::nullopt;
    url.path = std::string(rest);
  }
  for (char c : url.path) {
    if (static_cast<unsigned char>(c) <= 0x20) return std::nullopt;
  }
  return url;
}

}  // namespace tonalith::platform
