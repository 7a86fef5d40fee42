#include "platform/download_name.h"

namespace tonalith::platform {

std::string plain_download_name(std::string_view suggested) {
  const size_t cut = suggested.find_last_of("/\\");
  std::string_view base = cut == std::string_view::npos ? suggested : suggested.substr(cut + 1);
  std::string out;
  out.reserve(base.size());
  for (char c : base) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) continue;
    out.push_back(c);
  }
  const size_t start = out.find_first_not_of(". ");
  out = start == std::string::npos ? std::string() : out.substr(start);
  const size_t end = out.find_last_not_of(' ');
  out = end == std::string::npos ? std::string() : out.substr(0, end + 1);
  if (out.empty()) return "download";
  return out;
}

std::string numbered_download_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  const std::string suffix = " (" + std::to_string(n) + ")";
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::string(name) + suffix;
  return std::string(name.substr(0, dot)) + suffix + std::string(name.substr(dot));
}

std::string free_download_name(std::string_view name,
                               const std::function<bool(const std::string&)>& taken) {
  for (unsigned n = 0;; ++n) {
    std::string candidate = numbered_download_name(name, n);
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace tonalith::platform
