// TIFF files made by real encoders, imported into the application's own
// window: the picture the page keeps is the one ImageMagick renders, with the
// page's colour profile and orientation applied, or the file is refused by name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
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
    // The photo's own picture is the object URL the import makes just before its thumbnail's.
    const made = [];
    const create = URL.createObjectURL;
    URL.createObjectURL = (b) => { const u = create.call(URL, b); made.push(u); return u; };
    importFile(new File([bytes(FILE_B64)], FILE_NAME, {type: /\.tiff?$/.test(FILE_NAME) ? 'image/tiff' : ''}));
    const until = async (ok) => { for (let i = 0; i < 400 && !ok(); i++) await new Promise((r) => setTimeout(r, 50)); };
    const refused = () => /^Could not open|^Unable to decode/.test(q('.foot .msg').textContent);
    await until(() => /^Could not open|^Unable to decode|photograph\(s\) loaded/.test(q('.foot .msg').textContent) &&
                       (document.querySelectorAll('.thumbs .thumb').length > before || refused()));
    URL.createObjectURL = create;
    const status = q('.foot .msg').textContent;
    if (!REFERENCE_B64) {
      await until(() => q('.foot .format').textContent !== '' || refused());
      return {status: q('.foot .msg').textContent, sizeText: q('.foot .format').textContent};
    }
    const drawOnce = async (url) => {
      const img = new Image();
      img.src = url;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.naturalWidth; c.height = img.naturalHeight;
      const ctx = c.getContext('2d');
      ctx.drawImage(img, 0, 0);
      return {w: c.width, h: c.height, d: ctx.getImageData(0, 0, c.width, c.height).data};
    };
    // WebKitGTK's first draw of a large page while the import is still
    // settling can come back without its pixels (a later draw of the same
    // address has them), so a picture counts once two draws agree.
    const same = (a, b) => a.w === b.w && a.h === b.h && a.d.every((v, i) => v === b.d[i]);
    const draw = async (url) => {
      let last = await drawOnce(url);
      for (let i = 0; i < 3; i++) {
        const next = await drawOnce(url);
        if (same(last, next)) return next;
        last = next;
      }
      return last;
    };
    const thumbs = document.querySelectorAll('.thumbs .thumb img');
    const got = await draw(made[made.indexOf(thumbs[thumbs.length - 1].src) - 1]);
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
  // The import decodes the picture, which a loaded machine may take a while over.
  const auto r = driver().run_script("main", std::string(invoke_prelude) + body, 60000);
  EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().message);
  return r ? r.value() : Json(nullptr);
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

// A TIFF whose pixels are the ones the engine would decode from its PNG (8
// or 16 bits, opaque, no profile) is not decoded again: its own worker makes
// the working image. Opened again later, the photo comes from the PNG through
// the picture worker, and must be the very same picture.
TEST(Import, ATiffsOwnWorkingImageIsTheOneItsPngDecodesTo) {
  make_fixtures();
  ASSERT_TRUE(wait_for_page("main", "document.readyState === 'complete' && document.querySelector('input[type=file]')"));
  std::ifstream in(fs::path(TONALITH_SOURCE_DIR) / "e2e" / "working-images.js");
  std::ostringstream snippet;
  snippet << in.rdbuf();
  std::string files = "const FILES = [";
  for (const char* name : {"tiles-8-lzw.tif", "planar-16-lzw.tif", "adobe-rgb-16.tif"}) {
    files += "['" + std::string(name) + "', '" + base64_of(variants_dir() / name) + "'],";
  }
  files += "];\n";
  const std::string body = snippet.str() + "\n" + files + R"JS(
    const q = (s) => document.querySelector(s)?.textContent;
    const kept = window.__workingImages;
    const until = async (ok) => { for (let i = 0; i < 1200 && !ok(); i++) await new Promise((r) => setTimeout(r, 50)); };
    for (const [name, b64] of FILES) {
      const before = kept.length;
      importFile(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name, {type: 'image/tiff'}));
      await until(() => q('.worktop h1') === name && kept.length > before && q('.foot .format') !== '');
    }
    for (const k of [0, 1]) {
      document.querySelectorAll('.thumbs .thumb')[k].click();
      await until(() => q('.worktop h1') === FILES[k][0] && kept.length === 4 + k);
    }
    return {
      workers: kept.map((w) => w.worker),
      sizes: kept.map((w) => [w.width, w.height]),
      eight: window.__workingDifference(0, 3),
      sixteen: window.__workingDifference(1, 4),
    };
  )JS";
  const auto r = driver().run_script("main", std::string(invoke_prelude) + body, 180000);
  ASSERT_TRUE(r) << r.error().message;
  const Json& got = r.value();
  EXPECT_EQ(got["workers"], Json::parse(R"(["tiff", "tiff", "picture", "picture", "picture"])")) << got;
  EXPECT_EQ(got["sizes"][3], got["sizes"][0]) << got;
  EXPECT_EQ(got["sizes"][4], got["sizes"][1]) << got;
  EXPECT_EQ(got["eight"]["largest"], 0) << got;
  EXPECT_EQ(got["sixteen"]["largest"], 0) << got;

  eval("main", "setTimeout(() => location.reload(), 0); return null;");
  driver().pump(300);
  EXPECT_TRUE(wait_for_page("main", "document.readyState === 'complete' && document.querySelector('input[type=file]') && "
                                    "document.querySelectorAll('.thumbs .thumb').length === 0"));
}

// The first preview after an import is developed from a copy that the
// picture worker scaled and read back; where a worker has no 2D canvas the
// page scales the working image itself, as it always did. Both give the same
// pixels, and only the second draws the working image on the page's thread.
TEST(Import, TheFirstPreviewIsTheSameWhicheverSideScaledTheWorkingImage) {
  make_fixtures();
  ASSERT_TRUE(wait_for_page("main", "document.readyState === 'complete' && document.querySelector('input[type=file]')"));
  const std::string body = "const FILE_B64 = '" + base64_of(fixtures_dir() / "texture.jpg") + R"JS(';
    const bytes = Uint8Array.from(atob(FILE_B64), (c) => c.charCodeAt(0));
    const Original = window.Worker;
    const large = [];
    let withoutCanvas = false;
    window.Worker = function (url, options) {
      if (!withoutCanvas) return new Original(url, options);
      const start = `self.OffscreenCanvas = undefined; importScripts(${JSON.stringify(String(url))});`;
      return new Original(URL.createObjectURL(new Blob([start], {type: 'text/javascript'})), options);
    };
    const draw = CanvasRenderingContext2D.prototype.drawImage;
    CanvasRenderingContext2D.prototype.drawImage = function (...args) {
      if (args[0].width * args[0].height > 1400 * 1400) large.push([args[0].width, args[0].height]);
      return draw.apply(this, args);
    };
    const q = (s) => document.querySelector(s).textContent;
    const view = async (name) => {
      importFile(new File([bytes], name, {type: 'image/jpeg'}));
      for (let i = 0; i < 1200 && !(q('.worktop h1') === name && q('.foot .format') === '2400 × 1600 px'); i++) {
        await new Promise((r) => setTimeout(r, 50));
      }
      const c = document.querySelector('.viewcanvas');
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let sum = 0;
      for (let i = 0; i < d.length; i++) sum = (sum * 31 + d[i]) >>> 0;
      return {shown: q('.worktop h1') + ' ' + q('.foot .format'), size: [c.width, c.height], sum, draws: large.splice(0)};
    };
    try {
      const worker = await view('worker.jpg');
      withoutCanvas = true;
      const page = await view('page.jpg');
      return {worker, page};
    } finally {
      window.Worker = Original;
      CanvasRenderingContext2D.prototype.drawImage = draw;
    }
  )JS";
  const auto r = driver().run_script("main", std::string(invoke_prelude) + body, 120000);
  ASSERT_TRUE(r) << r.error().message;
  const Json& got = r.value();
  EXPECT_EQ(got["worker"]["shown"], "worker.jpg 2400 × 1600 px") << got;
  EXPECT_EQ(got["page"]["shown"], "page.jpg 2400 × 1600 px") << got;
  EXPECT_EQ(got["worker"]["size"], Json::array({1400, 933})) << got;
  EXPECT_EQ(got["worker"]["draws"], Json::array()) << got;
  EXPECT_EQ(got["page"]["draws"], Json::array({Json::array({2400, 1600})})) << got;
  EXPECT_EQ(got["page"]["size"], got["worker"]["size"]) << got;
  EXPECT_EQ(got["page"]["sum"], got["worker"]["sum"]) << got;

  eval("main", "setTimeout(() => location.reload(), 0); return null;");
  driver().pump(300);
  EXPECT_TRUE(wait_for_page("main", "document.readyState === 'complete' && document.querySelector('input[type=file]') && "
                                    "document.querySelectorAll('.thumbs .thumb').length === 0"));
}

// Each import's picture worker scales the photo and makes its preview copy
// and thumbnail. Drawing a decoded photo into a worker's canvas once ended
// the web process at the second such import, and the editor came back empty.
TEST(Import, PhotosOpenedOneAfterAnotherAllStayInTheSameEditor) {
  make_fixtures();
  ASSERT_TRUE(page_loaded("main"));
  const std::string body = "const FILE_B64 = '" + base64_of(fixtures_dir() / "texture.jpg") + R"JS(';
    const bytes = Uint8Array.from(atob(FILE_B64), (c) => c.charCodeAt(0));
    window.__same_page = true;
    const q = (s) => document.querySelector(s)?.textContent;
    for (const name of ['one.jpg', 'two.jpg', 'three.jpg']) {
      importFile(new File([bytes], name, {type: 'image/jpeg'}));
      for (let i = 0; i < 1200 && !(q('.worktop h1') === name && q('.foot .format') === '2400 × 1600 px'); i++) {
        await new Promise((r) => setTimeout(r, 50));
      }
    }
    return {shown: q('.worktop h1') ?? null, thumbs: document.querySelectorAll('.thumbs .thumb').length};
  )JS";
  const auto r = driver().run_script("main", std::string(invoke_prelude) + body, 120000);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r.value(), Json({{"shown", "three.jpg"}, {"thumbs", 3}}));
  // The page that imported them is still the one shown: it was never reloaded.
  EXPECT_EQ(eval("main", "return window.__same_page === true;"), Json(true));

  eval("main", "setTimeout(() => location.reload(), 0); return null;");
  driver().pump(300);
  EXPECT_TRUE(wait_for_page("main", "document.readyState === 'complete' && document.querySelector('input[type=file]') && "
                                    "document.querySelectorAll('.thumbs .thumb').length === 0"));
}

// One reading of the web process's memory, in MiB: resident now, the most it
// has been resident since the last reset, and its proportional share.
struct Memory {
  double rss = 0, peak = 0, pss = 0;
};

double kib_field(const fs::path& file, const std::string& field) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0;
}

Memory web_memory() {
  Memory m;
  for (pid_t pid : web_processes()) {
    const fs::path dir = fs::path("/proc") / std::to_string(pid);
    m.rss += kib_field(dir / "status", "VmRSS");
    m.peak += kib_field(dir / "status", "VmHWM");
    m.pss += kib_field(dir / "smaps_rollup", "Pss");
  }
  return m;
}

// From here on the peak is measured anew.
void reset_peak() {
  for (pid_t pid : web_processes()) std::ofstream(fs::path("/proc") / std::to_string(pid) / "clear_refs") << "5";
}

fs::path large_dir() { return fixtures_dir() / "large"; }

// Imports a large file while the page's frames are watched; gives the longest
// frame gap and the size text once the working image is shown.
Json import_watched(const std::string& name) {
  static const std::string gaps = [] {
    std::ifstream in(fs::path(TONALITH_SOURCE_DIR) / "e2e" / "frame-gaps.js");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }();
  const std::string body = "const FILE_B64 = '" + base64_of(large_dir() / name) + "';\nconst FILE_NAME = '" + name + R"JS(';
    const q = (s) => document.querySelector(s);
    const bytes = Uint8Array.from(atob(FILE_B64), (c) => c.charCodeAt(0));
    const before = document.querySelectorAll('.thumbs .thumb').length;
    // The watch starts once the file's bytes are made, so only the import is inside it.
)JS" + gaps + R"JS(
    const started = performance.now();
    importFile(new File([bytes], FILE_NAME));
    const refused = () => /^Could not open|^Unable/.test(q('.foot .msg').textContent);
    const until = async (ok) => { for (let i = 0; i < 2400 && !ok() && !refused(); i++) await new Promise((r) => setTimeout(r, 50)); };
    await until(() => document.querySelectorAll('.thumbs .thumb').length > before);
    // The size text stays empty until the selected photo's own working image is shown.
    await until(() => q('.foot .format').textContent !== '');
    const shown = q('.foot .format').textContent;
    for (let i = 0; i < 2; i++) await new Promise((r) => requestAnimationFrame(r));
    const watch = window.__frameGaps.stop();
    return {status: q('.foot .msg').textContent, size: shown, seconds: (performance.now() - started) / 1000, ...watch};
  )JS";
  const auto r = driver().run_script("main", std::string(invoke_prelude) + body, 180000);
  EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().message);
  return r ? r.value() : Json(nullptr);
}

TEST(Import, LargePicturesOpenWhileThePageAndItsPanelsKeepAnswering) {
  ASSERT_EQ(std::system(("node '" + std::string(TONALITH_SOURCE_DIR) + "/e2e/fixtures/make-fixtures.mjs' --large").c_str()), 0);
  ASSERT_TRUE(wait_for_page("main", "document.readyState === 'complete' && document.querySelector('input[type=file]')"));
  ASSERT_TRUE(driver().activate_menu_item("main", "detach-develop").ok());
  ASSERT_TRUE(wait_for_page("panel-develop", "document.querySelector('.control input[type=range]')"));
  // The editor's first photo sets up what every later one reuses.
  EXPECT_EQ(import_file(fixtures_dir(), "photo.png")["status"], "1 photograph(s) loaded • non-destructive edits ready");
  for (const auto& [name, size] : std::vector<std::pair<std::string, std::string>>{{"photo-8000.jpg", "6500 × 4875 px"},
                                                                                   {"photo-8000.webp", "6500 × 4875 px"},
                                                                                   {"photo-8000.tif", "6500 × 4875 px"},
                                                                                   {"square-16384.png", "6500 × 6500 px"}}) {
    SCOPED_TRACE(name);
    const Json r = import_watched(name);
    ASSERT_TRUE(r.is_object());
    std::cout << "[ frames   ] " << name << ": longest frame gap " << r["maxGapMs"] << " ms over " << r["frames"]
              << " frames, " << r["over250"] << " over 250 ms, opened in " << r["seconds"] << " s; gaps over 250 ms [end, length]: " << r["long"] << std::endl;
    EXPECT_EQ(r["status"], "1 photograph(s) loaded • non-destructive edits ready");
    EXPECT_EQ(r["size"], size);
    // A decode on the page's thread held it (and the panels, which share its
    // process) for 5 to 15 s; what is left is the first preview's render,
    // which a machine under heavy load may stretch to 2 s.
    EXPECT_LT(r["maxGapMs"].get<double>(), 4000.0);
    // The detached panel answers at once, while a picture may still be decoding.
    EXPECT_EQ(eval("panel-develop", "return document.querySelectorAll('.control input[type=range]').length > 0;"), Json(true));
  }
  EXPECT_TRUE(close_panel_windows());

  // Three imports of the same large picture: each peaks near its decoded size
  // and gives it back, so the process ends near where it began.
  const Memory idle = web_memory();
  Memory last;
  for (int i = 1; i <= 3; i++) {
    reset_peak();
    const Json r = import_watched("square-16384.png");
    ASSERT_TRUE(r.is_object());
    // Given back within a few seconds: the working image stays, the full-size picture goes.
    wait_for([&] { return web_memory().rss < idle.rss + 700; }, 10000);
    last = web_memory();
    std::cout << "[ memory   ] import " << i << " of square-16384.png: peak " << last.peak << " MiB, settled RSS " << last.rss
              << " MiB, PSS " << last.pss << " MiB (before: RSS " << idle.rss << ", PSS " << idle.pss << ")" << std::endl;
    // At most 5 bytes for each of the file's 268 Mpx, and the working image
    // of 6500 x 6500 px (161 MiB). The engine's decoder held the 1 GiB
    // picture and more (1.3 GiB above idle measured); the PNG is now reduced
    // as its rows are inflated, so the full-size picture is never held
    // (0.5-0.9 GiB measured, mostly the page's work on the working image).
    EXPECT_LT(last.peak, idle.rss + 1280 + 161);
  }
  EXPECT_LT(last.rss, idle.rss + 700) << "the memory of three imports was not given back";

  eval("main", "setTimeout(() => location.reload(), 0); return null;");
  driver().pump(300);
  EXPECT_TRUE(wait_for_page("main", "document.readyState === 'complete' && document.querySelector('input[type=file]') && "
                                    "document.querySelectorAll('.thumbs .thumb').length === 0"));
}

// A PNG larger than the working image is read row by row in the picture
// worker, an interlaced one by the engine's decoder: the working images they
// give are the same within 2 levels, colour multiplied by its alpha.
TEST(Import, LargePngsReadRowByRowGiveTheWorkingImageOfTheEnginesDecoder) {
  ASSERT_EQ(std::system(("node '" + std::string(TONALITH_SOURCE_DIR) + "/e2e/fixtures/make-fixtures.mjs' --large").c_str()), 0);
  ASSERT_TRUE(wait_for_page("main", "document.readyState === 'complete' && document.querySelector('input[type=file]')"));
  std::ifstream in(fs::path(TONALITH_SOURCE_DIR) / "e2e" / "working-images.js");
  std::ostringstream snippet;
  snippet << in.rdbuf();
  eval("main", snippet.str() + "\nreturn null;");
  for (const std::string kind : {"", "-rgba16"}) {
    SCOPED_TRACE(kind);
    eval("main", "window.__workingImages.length = 0; return null;");
    for (const std::string& name : {"wide-9750" + kind + ".png", "wide-9750" + kind + "-adam7.png"}) {
      const Json r = import_watched(name);
      ASSERT_TRUE(r.is_object());
      EXPECT_EQ(r["size"], "6500 × 1000 px") << name;
    }
    // The first was read in the worker, the interlaced one by the engine.
    EXPECT_EQ(eval("main", "return window.__workingImages.map((k) => [k.width, k.height, k.fromPixels]);"),
              Json::parse("[[6500, 1000, 1], [6500, 1000, 0]]"));
    const Json d = eval("main", "return window.__workingDifference(0, 1);");
    std::cout << "[ png      ] wide-9750" << kind << ".png against the engine's decoder: " << d << std::endl;
    if (kind.empty()) {
      EXPECT_LE(d["largest"].get<double>(), 2.0);
    } else {
      // WebKit's own reading of the translucent 16-bit picture is 3 levels
      // off here and there (Chromium's is within 2 everywhere): a sample in
      // ten thousand, which the bound holds to.
      EXPECT_LE(d["largest"].get<double>(), 3.0);
      EXPECT_LT(d["over2"].get<double>(), 6500 * 1000 * 4 / 1000);
    }
  }
  eval("main", "setTimeout(() => location.reload(), 0); return null;");
  driver().pump(300);
  EXPECT_TRUE(wait_for_page("main", "document.readyState === 'complete' && document.querySelector('input[type=file]') && "
                                    "document.querySelectorAll('.thumbs .thumb').length === 0"));
}

TEST(Import, EachFurtherPhotoCostsItsFileAndASmallThumbnail) {
  ASSERT_EQ(std::system(("node '" + std::string(TONALITH_SOURCE_DIR) + "/e2e/fixtures/make-fixtures.mjs' --large").c_str()), 0);
  ASSERT_TRUE(wait_for_page("main", "document.readyState === 'complete' && document.querySelector('input[type=file]')"));
  const Memory idle = web_memory();
  ASSERT_TRUE(import_watched("photo-24mp.jpg").is_object());
  const Memory one = web_memory();
  for (int i = 2; i <= 20; i++) ASSERT_TRUE(import_watched("photo-24mp.jpg").is_object()) << "photo " << i;
  ASSERT_TRUE(wait_for_page("main", "document.querySelectorAll('.thumbs .thumb').length === 20"));
  const Memory twenty = web_memory();
  const double file_mib = fs::file_size(large_dir() / "photo-24mp.jpg") / 1048576.0;
  const double per_photo = (twenty.pss - one.pss) / 19;
  std::cout << "[ memory   ] 24-megapixel photos: idle PSS " << idle.pss << " MiB, 1 photo " << one.pss << " MiB, 20 photos "
            << twenty.pss << " MiB: " << per_photo << " MiB per further photo (its file " << file_mib << " MiB)" << std::endl;
  // A thumbnail that kept its full-size picture cost 92 MiB a photo.
  EXPECT_LT(per_photo - file_mib, 15.0);

  // Switching photos decodes the selected one's working image and gives the last one back.
  for (int i = 0; i < 10; i++) {
    const int pick = i % 2 == 0 ? 0 : 19;
    eval("main", "document.querySelectorAll('.thumbs .thumb')[" + std::to_string(pick) + "].click(); return null;");
    ASSERT_TRUE(wait_for_page("main", "document.querySelectorAll('.thumbs .thumb')[" + std::to_string(pick) +
                                          "].classList.contains('selected') && document.querySelector('.foot .format').textContent !== ''",
                              60000));
  }
  const Memory switched = web_memory();
  std::cout << "[ memory   ] after switching photos 10 times: PSS " << switched.pss << " MiB" << std::endl;
  EXPECT_LT(switched.pss, twenty.pss * 1.05 + 50);

  eval("main", "setTimeout(() => location.reload(), 0); return null;");
  driver().pump(300);
  EXPECT_TRUE(wait_for_page("main", "document.readyState === 'complete' && document.querySelector('input[type=file]') && "
                                    "document.querySelectorAll('.thumbs .thumb').length === 0"));
}

}  // namespace
