// The embedded front end against the folder it was built from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/context.h"

namespace {

namespace fs = std::filesystem;
using namespace tonalith::platform;

std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(AssetTable, EveryFileOfTheFrontEndFolderDecodesToItsBytesUnderItsPath) {
  const AssetTable table(embedded_assets().entries);
  std::set<std::string> keys;
  for (const auto& entry : table.entries()) keys.insert(std::string(entry.key));

  std::set<std::string> files;
  for (const auto& f : fs::recursive_directory_iterator(TONALITH_DIST_DIR)) {
    if (!f.is_regular_file()) continue;
    const std::string key = "/" + fs::relative(f.path(), TONALITH_DIST_DIR).generic_string();
    files.insert(key);
    const auto decoded = table.get(key);
    ASSERT_TRUE(decoded.has_value()) << key;
    EXPECT_EQ(*decoded, read_file(f.path())) << key;
  }
  EXPECT_EQ(keys, files);
  EXPECT_TRUE(keys.count("/index.html"));
}

TEST(AssetTable, EntriesAreStoredCompressed) {
  for (const auto& entry : embedded_assets().entries) {
    // A brotli stream of a text file is far smaller than the file; an
    // incompressible file costs a few bytes of framing at most. The style
    // sheet carries the embedded font as base64, of which no coder can take
    // more than a quarter, so it is held to three quarters.
    EXPECT_LE(entry.brotli.size(), entry.decoded_size + 16) << entry.key;
    if (entry.key.ends_with(".js") && entry.decoded_size > 4096) {
      EXPECT_LT(entry.brotli.size() * 2, entry.decoded_size) << entry.key;
    }
    if (entry.key.ends_with(".css") && entry.decoded_size > 4096) {
      EXPECT_LT(entry.brotli.size() * 4, entry.decoded_size * 3) << entry.key;
    }
  }
}

TEST(AssetTable, AnyOtherPathGivesNothing) {
  const AssetTable table(embedded_assets().entries);
  for (const char* path : {"", "/", "index.html", "/index.htm", "/INDEX.html", "/index.html/",
                           "//index.html", "/assets", "/assets/", "/./index.html",
                           "/../index.html", "/index.html?x=1", "/missing.js"}) {
    EXPECT_FALSE(table.get(path).has_value()) << path;
  }
}

TEST(AssetTable, ACorruptStreamGivesNothingRatherThanPartOfAFile) {
  static const uint8_t garbage[] = {0xff, 0x00, 0x13, 0x37};
  const AssetEntry entries[] = {{"/x.txt", std::span<const uint8_t>(garbage), 100}};
  const AssetTable table(entries);
  EXPECT_FALSE(table.get("/x.txt").has_value());
}

TEST(ContentType, ByTheFileNameEnding) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html"},
      {"/assets/index-DgVihEz1.js", "text/javascript"},
      {"/assets/index-Dn_iAvmP.css", "text/css"},
      {"/assets/app-icon-DYdUI4SC.png", "image/png"},
      {"/a/b.JPG", "image/jpeg"},
      {"/k.wasm", "application/wasm"},
      {"/icon.svg", "image/svg+xml"},
      {"/data.json", "application/json"},
      {"/noext", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
      {"/trailing.", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
