// The embedded front end: exact-key look-up and brotli decoding.
#include <brotli/decode.h>

#include <array>
#include <utility>

#include "platform/context.h"

namespace tonalith::platform {

std::optional<std::vector<uint8_t>> AssetTable::get(std::string_view path) const {
  for (const AssetEntry& entry : entries_) {
    if (entry.key != path) continue;
    std::vector<uint8_t> out(entry.decoded_size);
    size_t decoded = out.size();
    const BrotliDecoderResult result = BrotliDecoderDecompress(
        entry.brotli.size(), entry.brotli.data(), &decoded, out.data());
    // A stream that does not decode to its recorded size is a broken build;
    // serving part of a file would be worse than serving none.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.decoded_size) {
      return std::nullopt;
    }
    return out;
  }
  return std::nullopt;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> types{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".wasm", "application/wasm"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
      {".map", "application/json"},
  }};
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    for (char& c : ext) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const auto& [ending, type] : types) {
      if (ext == ending) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace tonalith::platform
