#include "platform/download_name.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace tonalith::platform {

namespace {

// Extensions longer than this are taken as part of the name.
constexpr std::size_t longest_extension = 16;
// The trailing marker kept whole when a name is cut.
constexpr std::size_t longest_marker = 32;

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool marker_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// The byte offset where `body`'s trailing marker begins: the earliest "-" in
// its last `longest_marker` bytes from which only letters and hyphens follow.
std::size_t marker_start(std::string_view body) {
  std::size_t start = body.size();
  for (std::size_t i = body.size(); i > 0 && body.size() - (i - 1) <= longest_marker; --i) {
    if (!marker_char(body[i - 1])) break;
    if (body[i - 1] == '-') start = i - 1;
  }
  return start;
}

// Drops at least `bytes` bytes from the end of `text`, never splitting a character.
std::string cut_end(std::string_view text, std::size_t bytes) {
  if (bytes >= text.size()) return std::string();
  std::size_t keep = text.size() - bytes;
  while (keep > 0 && continuation(text[keep])) --keep;
  return std::string(text.substr(0, keep));
}

}  // namespace

std::string plain_download_name(std::string_view suggested) {
  const size_t cut = suggested.find_last_of('/');
  std::string_view base = cut == std::string_view::npos ? suggested : suggested.substr(cut + 1);
  std::string out;
  out.reserve(base.size());
  for (char c : base) {
    const auto u = static_cast<unsigned char>(c);
    out.push_back(u < 0x20 || u == 0x7f || c == '\\' ? '_' : c);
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

std::string fitted_download_name(std::string_view name, unsigned n, std::size_t limit) {
  std::string numbered = numbered_download_name(name, n);
  if (numbered.size() <= limit) return numbered;
  const std::size_t excess = numbered.size() - limit;

  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > longest_extension) dot = name.size();
  const std::string_view body = name.substr(0, dot), extension = name.substr(dot);
  const std::size_t marker = marker_start(body);
  const std::string_view head = body.substr(0, marker), tail = body.substr(marker);

  std::string shorter;
  if (head.size() > excess) {
    shorter = cut_end(head, excess) + std::string(tail) + std::string(extension);
  } else if (body.size() > excess) {
    // Too little besides the marker: the marker gives way before the extension does.
    shorter = cut_end(body, excess) + std::string(extension);
  } else {
    shorter = cut_end(name, excess);
  }
  numbered = numbered_download_name(shorter, n);
  // Cutting may have moved the first "." and so the number; trim until it fits.
  while (numbered.size() > limit && !shorter.empty()) {
    shorter = cut_end(shorter, numbered.size() - limit);
    numbered = numbered_download_name(shorter, n);
  }
  return numbered;
}

std::string free_download_name(std::string_view name,
                               const std::function<bool(const std::string&)>& taken,
                               std::size_t limit) {
  for (unsigned n = 0;; ++n) {
    std::string candidate = fitted_download_name(name, n, limit);
    if (!taken(candidate)) return candidate;
  }
}

namespace {

// The temporary file's name: this prefix, the writing process's id, "-" and
// a random part.
constexpr std::string_view temp_prefix = ".tonalith-download-";

}  // namespace

std::string download_temp_template(const std::string& folder) {
  return (std::filesystem::path(folder) / (std::string(temp_prefix) + std::to_string(getpid()) + "-XXXXXX"))
      .string();
}

void remove_stale_download_temps(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(temp_prefix)) continue;
    const std::string rest = name.substr(temp_prefix.size());
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || rest.find_first_not_of("0123456789") != dash) continue;
    const long pid = std::strtol(rest.c_str(), nullptr, 10);
    if (pid <= 0 || pid == static_cast<long>(getpid())) continue;
    // Only a process that is gone for certain: EPERM is someone else's live one.
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    if (entry.is_regular_file(ignored)) fs::remove(entry.path(), ignored);
  }
}

}  // namespace tonalith::platform
