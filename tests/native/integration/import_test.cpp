// TIFF files made by real encoders, imported into the application's own
// window: the picture the page keeps is the one ImageMagick renders, with the
// page's colour profile and orientation applied, or the file is refused by name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "integration/harness.h"

namespace {

using namespace tonalith::integration;
namespace fs = std::filesystem;

fs::path fixtures_dir() { return fs::path(TONALITH_SOURCE_DIR) / "e2e" / "fixtures" / "generated"; }
fs::path variants_dir() { return fixtures_dir() / "variants"; }

std::string base64_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  const std::string bytes = s.str();
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) |
                       (i + 1 < bytes.size() ? static_cast<uint8_t>(bytes[i + 1]) << 8 : 0) |
                       (i + 2 < bytes.size() ? static_cast<uint8_t>(bytes[i + 2]) : 0);
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? table[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? table[n & 63] : '=';
  }
  return out;
}

// Imports `name` and gives the status line, and for a photo its size and the
// largest per-channel difference from its reference picture.
Json import_file(const fs::path& dir, const std::string& name) {
  const std::string script = R"JS(
    const q = (s) => document.querySelector(s);
    const bytes = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const before = document.querySelectorAll('.thumbs .thumb').length;
    importFile(new File([bytes(FILE_B64)], FILE_NAME, {type: /\.tiff?$/.test(FILE_NAME) ? 'image/tiff' : ''}));
    const until = async (ok) => { for (let i = 0; i < 400 && !ok(); i++) await new Promise((r) => setTimeout(r, 50)); };
    await until(() => /^Could not open|photograph\(s\) loaded/.test(q('.foot .msg').textContent) &&
                       (document.querySelectorAll('.thumbs .thumb').length > before || /^Could not open/.test(q('.foot .msg').textContent)));
    const status = q('.foot .msg').textContent;
    if (!REFERENCE_B64) {
      await until(() => q('.foot .format').textContent !== '' || /^Could not open|Unable/.test(q('.foot .msg').textContent));
      return {status: q('.foot .msg').textContent, sizeText: q('.foot .format').textContent};
    }
    const draw = async (url) => {
      const img = new Image();
      img.src = url;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.naturalWidth; c.height = img.naturalHeight;
      const ctx = c.getContext('2d');
      ctx.drawImage(img, 0, 0);
      return {w: c.width, h: c.height, d: ctx.getImageData(0, 0, c.width, c.height).data};
    };
    const thumbs = document.querySelectorAll('.thumbs .thumb img');
    const got = await draw(thumbs[thumbs.length - 1].src);
    const want = await draw(URL.createObjectURL(new Blob([bytes(REFERENCE_B64)], {type: 'image/png'})));
    let worst = 0;
    for (let i = 0; i < got.d.length && got.w === want.w && got.h === want.h; i += 4) {
      for (const c of want.d[i + 3] >= 64 ? [0, 1, 2, 3] : [3]) worst = Math.max(worst, Math.abs(got.d[i + c] - want.d[i + c]));
    }
    return {status, size: [got.w, got.h], reference: [want.w, want.h], worst, sizeText: q('.foot .format').textContent};
  )JS";
  const fs::path file = dir / name;
  const fs::path reference = dir / (name + ".png");
  const std::string body = "const FILE_B64 = '" + base64_of(file) + "';\nconst FILE_NAME = '" + name +
                           "';\nconst REFERENCE_B64 = " +
                           (fs::exists(reference) ? "'" + base64_of(reference) + "'" : std::string("null")) + ";\n" + script;
  return eval("main", body);
}

Json import_variant(const std::string& name) { return import_file(variants_dir(), name); }

void make_fixtures() {
  const std::string make = "node '" + std::string(TONALITH_SOURCE_DIR) + "/e2e/fixtures/make-fixtures.mjs'";
  ASSERT_EQ(std::system(make.c_str()), 0);
}

TEST(Import, PicturesTheEnginesDecodeOpenWhenTheirWorkingImageFits) {
  make_fixtures();
  ASSERT_TRUE(wait_for_page("main", "document.readyState === 'complete' && document.querySelector('input[type=file]')"));
  for (const auto& [name, size] : std::vector<std::pair<std::string, std::string>>{
           {"panorama.jpg", "6500 × 127 px"}, {"stray-bytes.jpg", "320 × 240 px"}, {"photo.png", "160 × 120 px"}}) {
    SCOPED_TRACE(name);
    const Json r = import_file(fixtures_dir(), name);
    EXPECT_EQ(r["status"], "1 photograph(s) loaded • non-destructive edits ready");
    EXPECT_TRUE(wait_for_page("main", "document.querySelector('.foot .format').textContent === '" + size + "'"))
        << eval("main", "return document.querySelector('.foot .format').textContent;");
  }
}

TEST(Import, TiffVariantsOpenAsTheirReferenceOrAreRefusedByName) {
  make_fixtures();
  ASSERT_TRUE(wait_for_page("main", "document.readyState === 'complete' && document.querySelector('input[type=file]')"));
  for (const char* name : {"planar-16-lzw.tif", "tiles-8-lzw.tif", "palette-4.tif", "grey-4-min-is-white.tif",
                           "float-32-predictor.tif", "rgba-16-associated.tif", "orientation-6.tif",
                           "adobe-rgb-16.tif", "multipage.tif", "bilevel-g4.tif", "jpeg-ycbcr.tif",
                           "jpeg-tiles.tif", "fax-page-g4.tif", "old-jpeg.tif", "old-jpeg-strips.tif",
                           "float-64-horizontal.tif", "letter-g4-one-strip.tif"}) {
    SCOPED_TRACE(name);
    const Json r = import_variant(name);
    EXPECT_EQ(r["status"], "1 photograph(s) loaded • non-destructive edits ready");
    EXPECT_EQ(r["size"], r["reference"]);
    // A canvas keeps colour premultiplied in 8 bits: where alpha is low both sides round.
    EXPECT_LE(r["worst"].get<int>(), std::string(name).rfind("rgba", 0) == 0 ? 4 : 3);
  }
  const Json refused = import_variant("lzma.tif");
  EXPECT_EQ(refused["status"], "Could not open lzma.tif: Error: LZMA-compressed TIFF files are not supported");

  // The tests after this one start from an editor without photos.
  eval("main", "setTimeout(() => location.reload(), 0); return null;");
  driver().pump(300);
  EXPECT_TRUE(wait_for_page("main", "document.readyState === 'complete' && document.querySelector('input[type=file]') && "
                                    "document.querySelectorAll('.thumbs .thumb').length === 0"));
}

}  // namespace
