// Downloads the page starts, written by the real web view: names that do not
// fit the file system or hold odd characters, and folders the file cannot be
// written to. A download is either complete under its name or absent, and a
// failure reaches the main window's page.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "integration/harness.h"

namespace {

using namespace tonalith::integration;
namespace fs = std::filesystem;


std::string repeat(const std::string& unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

// Starts a download of `bytes` bytes named `name` the way the export does.
void start_download(const std::string& name, int bytes) {
  eval("main", "const data = new Uint8Array(" + std::to_string(bytes) + R"JS();
    for (let i = 0; i < data.length; i++) data[i] = (i * 2654435761) >>> 24;
    const url = URL.createObjectURL(new Blob([data], {type: 'image/jpeg'}));
    const a = document.createElement('a');
    a.href = url;
    a.download = )JS" + Json(name).dump() + R"JS(;
    a.click();
    setTimeout(() => URL.revokeObjectURL(url), 20000);
    return null;)JS");
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// Collects the notices the main page receives from the shell.
void listen_for_notices() {
  eval("main", R"JS(
    if (window.__notices) { window.__notices.length = 0; return null; }
    window.__notices = [];
    const shell = window.__QRVN_SHELL__;
    const handle = shell.registerCallback((e) => window.__notices.push(e.payload));
    await invoke('plugin:event|listen', {event: 'qrvn-notice', target: {kind: 'Any'}, handler: handle});
    return null;)JS");
}

Json notices() { return eval("main", "return window.__notices;"); }

// The files a test made leave the shared Downloads folder again.
struct CleanDownloads {
  std::set<std::string> before = names_in(downloads_dir());
  ~CleanDownloads() {
    for (const auto& n : names_in(downloads_dir())) {
      if (!before.count(n)) fs::remove(downloads_dir() / n);
    }
  }
};

// Imports one small PNG named `photo` through the editor's file input and
// presses "Export image" once it is ready.
void import_and_export(const std::string& photo) {
  eval("main", R"JS(
    const c = document.createElement('canvas');
    c.width = 96; c.height = 64;
    const ctx = c.getContext('2d');
    ctx.fillStyle = '#3a6'; ctx.fillRect(0, 0, 96, 64);
    const blob = await new Promise((resolve) => c.toBlob(resolve, 'image/png'));
    importFile(new File([blob], )JS" + Json(photo).dump() + R"JS(, {type: 'image/png'}));
    return null;)JS");
  const std::string title = "document.querySelector('.worktop h1')";
  ASSERT_TRUE(wait_for_page("main", title + " && " + title + ".textContent === " + Json(photo).dump()));
  const std::string button =
      "[...document.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith('Export image'))";
  ASSERT_TRUE(wait_for_page("main", button + " && !" + button + ".disabled"));
  eval("main", button + ".click(); return null;");
}

// The editor's photos stay behind the test that imported them: the later
// tests start from a fresh main page.
struct FreshEditorAfterwards {
  ~FreshEditorAfterwards() {
    eval("main", "window.__old_page = true; setTimeout(() => location.reload(), 0); return null;");
    EXPECT_TRUE(wait_for_page("main", "!window.__old_page && document.readyState === 'complete' && "
                                      "window.__QRVN_SHELL__ && document.querySelector('input[type=file]')"));
  }
};

TEST(DownloadNames, LongAndOddNamesAreWrittenWithinTheLimitAsTheUsersOwnName) {
  ASSERT_TRUE(page_loaded("main"));
  FreshEditorAfterwards fresh;
  CleanDownloads clean;
  listen_for_notices();
  const std::string tail = "-QRVN-Edited.jpg";
  const std::string cjk = "\xe5\x86\x99";
  struct Case {
    std::string what, suggested;
    std::vector<std::string> expected;  // one per download, in order
  };
  const std::vector<Case> cases = {
      {"a 240-character photo", repeat("p", 240) + tail, {repeat("p", 239) + tail}},
      {"80 CJK characters", repeat(cjk, 80) + tail, {repeat(cjk, 79) + tail}},
      {"a 255-byte name twice", repeat("q", 239) + tail,
       {repeat("q", 239) + tail, repeat("q", 235) + "-QRVN-Edited (1).jpg"}},
      {"a backslash", "photos\\IMG_7" + tail, {"photos_IMG_7" + tail}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& expected : c.expected) {
      start_download(c.suggested, 4096);
      const fs::path path = downloads_dir() / expected;
      EXPECT_TRUE(wait_for([&] {
        std::error_code ec;
        return fs::file_size(path, ec) == 4096;
      }, 15000)) << "missing: " << expected << "; folder holds " << Json(names_in(downloads_dir())).dump();
    }
  }
  // A photo whose name holds a line break, exported from the editor: the web
  // engine would drop such a download name.
  import_and_export("two\nlines.png");
  EXPECT_TRUE(wait_for([&] { return fs::exists(downloads_dir() / ("two_lines" + tail)); }, 15000))
      << Json(names_in(downloads_dir())).dump();
  driver().pump(300);
  // An export is a file like any other the user makes: its permissions are
  // those of a file the program creates there itself, not only its owner's.
  const fs::path reference = downloads_dir() / ".mode-reference";
  std::ofstream(reference).put('x');
  struct stat made {};
  ASSERT_EQ(stat(reference.c_str(), &made), 0);
  fs::remove(reference);
  for (const auto& n : names_in(downloads_dir())) {
    EXPECT_LE(n.size(), 255u);
    EXPECT_NE(n.rfind(".tonalith-", 0), 0u) << "a temporary file was left: " << n;
    struct stat st {};
    ASSERT_EQ(stat((downloads_dir() / n).c_str(), &st), 0) << n;
    EXPECT_EQ(st.st_mode & 0777, made.st_mode & 0777) << n;
  }
  EXPECT_EQ(notices(), Json::array());
}

// Each export of one photo is numbered by the shell, and the status line
// names the file as it was saved, with its folder.
TEST(DownloadNames, TheStatusLineNamesEachExportAsItWasSaved) {
  ASSERT_TRUE(page_loaded("main"));
  FreshEditorAfterwards fresh;
  CleanDownloads clean;
  const std::string status = "document.querySelector('.foot .msg').textContent";
  const std::vector<std::string> names = {"same-QRVN-Edited.jpg", "same-QRVN-Edited (1).jpg",
                                          "same-QRVN-Edited (2).jpg"};
  for (size_t n = 0; n < names.size(); ++n) {
    if (n == 0) {
      import_and_export("same.png");
    } else {
      const std::string button =
          "[...document.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith('Export image'))";
      ASSERT_TRUE(wait_for_page("main", button + " && !" + button + ".disabled"));
      eval("main", button + ".click(); return null;");
    }
    const std::string expected = "Exported " + names[n] + " to " + downloads_dir().string();
    EXPECT_TRUE(wait_for_page("main", status + " === " + Json(expected).dump()))
        << eval("main", "return " + status + ";");
    EXPECT_TRUE(fs::exists(downloads_dir() / names[n]));
  }
  // Two exports the panel asks for in one moment are both saved.
  eval("main", R"JS(
    const cmd = {target: {kind: 'AnyLabel', label: 'main'}, event: 'tn-cmd', payload: {t: 'export'}};
    await Promise.all([invoke('plugin:event|emit_to', cmd), invoke('plugin:event|emit_to', cmd)]);
    return null;)JS");
  EXPECT_TRUE(wait_for([&] {
    return fs::exists(downloads_dir() / "same-QRVN-Edited (3).jpg") && fs::exists(downloads_dir() / "same-QRVN-Edited (4).jpg");
  }, 15000)) << Json(names_in(downloads_dir())).dump();
}

// Downloads the page starts in one moment are each written, none dropped.
TEST(DownloadNames, DownloadsStartedTogetherAreEachSaved) {
  ASSERT_TRUE(page_loaded("main"));
  CleanDownloads clean;
  listen_for_notices();
  eval("main", R"JS(
    for (let n = 0; n < 5; n++) {
      const url = URL.createObjectURL(new Blob([new Uint8Array(1000 + n)], {type: 'image/jpeg'}));
      const a = document.createElement('a');
      a.href = url;
      a.download = 'together-' + n + '-QRVN-Edited.jpg';
      a.click();
      setTimeout(() => URL.revokeObjectURL(url), 20000);
    }
    return null;)JS");
  std::set<std::string> expected;
  for (int n = 0; n < 5; ++n) expected.insert("together-" + std::to_string(n) + "-QRVN-Edited.jpg");
  EXPECT_TRUE(wait_for([&] {
    std::set<std::string> got;
    for (const auto& n : names_in(downloads_dir())) if (n.rfind("together-", 0) == 0) got.insert(n);
    return got == expected;
  }, 15000)) << Json(names_in(downloads_dir())).dump();
  // Each file holds its own download.
  for (int n = 0; n < 5; ++n) {
    EXPECT_EQ(fs::file_size(downloads_dir() / ("together-" + std::to_string(n) + "-QRVN-Edited.jpg")), 1000u + n);
  }
  EXPECT_EQ(notices(), Json::array());
}

// Run in a program of its own by the test after it.
TEST(DownloadsFolder, InAHomeWithoutOne) {
  if (!std::getenv(without_downloads_folder_env)) GTEST_SKIP() << "run by DownloadsFolder.WithoutADesktopFolder";
  ASSERT_TRUE(page_loaded("main"));
  EXPECT_FALSE(fs::exists(downloads_dir()));
  import_and_export("nofolder.png");
  const std::string expected = "Exported nofolder-QRVN-Edited.jpg to " + (home() / "Downloads").string();
  EXPECT_TRUE(wait_for_page("main", "document.querySelector('.foot .msg').textContent === " + Json(expected).dump()))
      << eval("main", "return document.querySelector('.foot .msg').textContent;");
  EXPECT_TRUE(fs::is_regular_file(home() / "Downloads" / "nofolder-QRVN-Edited.jpg"));
  EXPECT_EQ(names_in(fs::current_path()), std::set<std::string>{});
}

// Where the desktop names no Downloads folder, exports go to ~/Downloads,
// made for them, and never to the folder the program was started from.
TEST(DownloadsFolder, WithoutADesktopFolder) {
  const ChildRun run = run_this_program("DownloadsFolder.InAHomeWithoutOne", without_downloads_folder_env,
                                        "without-downloads-folder.log", 120000);
  EXPECT_TRUE(run.passed_one_test()) << "ended " << run.ended << ", status " << run.status << ":\n" << run.output;
}

// Replaces the Downloads folder for one test and puts it back.
struct ReplacedDownloads {
  fs::path dir = downloads_dir(), away = downloads_dir().string() + ".away";
  ReplacedDownloads() { fs::rename(dir, away); }
  ~ReplacedDownloads() {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::rename(away, dir);
  }
};

TEST(DownloadFailures, AFolderThatCannotHoldTheFileIsReportedAndTheStatusStopsClaimingTheExport) {
  ASSERT_TRUE(page_loaded("main"));
  FreshEditorAfterwards fresh;
  listen_for_notices();
  ReplacedDownloads replaced;
  // A plain file where the folder should be: nothing can be created in it,
  // whoever runs the test.
  { std::ofstream(replaced.dir) << "not a folder"; }

  // A real export from the editor.
  import_and_export("IMG_0042.png");

  const std::string notice = "Could not save IMG_0042-QRVN-Edited.jpg: Not a directory";
  ASSERT_TRUE(wait_for_page("main", "window.__notices.length > 0")) << "no notice reached the page";
  EXPECT_EQ(notices(), Json::array({notice}));
  EXPECT_TRUE(wait_for_page("main", "document.querySelector('.qrvn-toast') && document.querySelector('.qrvn-toast').textContent === " +
                                        Json(notice).dump()));
  EXPECT_TRUE(wait_for_page("main", "document.querySelector('.foot .msg').textContent === " + Json(notice).dump()))
      << eval("main", "return document.querySelector('.foot .msg').textContent;");
  EXPECT_TRUE(fs::is_regular_file(replaced.dir));
}

// A small file system of its own over the Downloads folder; needs the right
// to mount, which CI's root has and an unprivileged run has not.
struct SmallDownloads {
  bool mounted = false;
  std::string why;
  SmallDownloads() {
    if (mount("tonalith-test", downloads_dir().c_str(), "tmpfs", 0, "size=16k") == 0) {
      mounted = true;
    } else {
      why = std::strerror(errno);
    }
  }
  ~SmallDownloads() {
    if (mounted) umount2(downloads_dir().c_str(), MNT_DETACH);
  }
};

TEST(DownloadFailures, AFullOrReadOnlyFolderKeepsNoPartOfTheFileAndSaysWhy) {
  ASSERT_TRUE(page_loaded("main"));
  SmallDownloads small;
  if (!small.mounted) GTEST_SKIP() << "cannot mount a 16 KiB tmpfs here (" << small.why << ")";
  listen_for_notices();

  start_download("IMG_0042-QRVN-Edited.jpg", 64 * 1024);
  ASSERT_TRUE(wait_for_page("main", "window.__notices.length > 0")) << "no notice for a full folder";
  EXPECT_EQ(notices(), Json::array({"Could not save IMG_0042-QRVN-Edited.jpg: No space left on device"}));
  driver().pump(300);
  EXPECT_EQ(names_in(downloads_dir()), std::set<std::string>{});

  ASSERT_EQ(mount(nullptr, downloads_dir().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=16k"), 0)
      << std::strerror(errno);
  listen_for_notices();
  start_download("IMG_0043-QRVN-Edited.jpg", 1024);
  ASSERT_TRUE(wait_for_page("main", "window.__notices.length > 0")) << "no notice for a read-only folder";
  EXPECT_EQ(notices(), Json::array({"Could not save IMG_0043-QRVN-Edited.jpg: Read-only file system"}));
  EXPECT_EQ(names_in(downloads_dir()), std::set<std::string>{});
}

}  // namespace

namespace {

std::string contents_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The size of a PNG file as libpng reads it whole (every chunk's CRC and the
// compressed stream checked); {0, 0} when it cannot.
std::pair<unsigned, unsigned> decoded_size(const std::string& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return {0, 0};
  image.format = PNG_FORMAT_RGBA;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  const bool read = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
  png_image_free(&image);
  return read ? std::pair<unsigned, unsigned>{image.width, image.height} : std::pair<unsigned, unsigned>{0, 0};
}

// The export is developed and encoded in a worker; where the page's own
// thread does it (no ImageBitmap to hand over), the file is the same to the byte.
TEST(Downloads, AnExportMadeInAWorkerHoldsTheBytesThePageMakesItself) {
  ASSERT_TRUE(page_loaded("main"));
  FreshEditorAfterwards fresh;
  CleanDownloads clean;
  eval("main", R"JS(
    const c = document.createElement('canvas');
    c.width = 320; c.height = 240;
    const ctx = c.getContext('2d');
    const img = ctx.createImageData(320, 240);
    for (let i = 0; i < img.data.length; i++) img.data[i] = (i & 3) === 3 ? 255 : ((i * 2654435761) >>> 24);
    ctx.putImageData(img, 0, 0);
    const blob = await new Promise((resolve) => c.toBlob(resolve, 'image/png'));
    importFile(new File([blob], 'worker.png', {type: 'image/png'}));
    return null;)JS");
  const std::string title = "document.querySelector('.worktop h1')";
  ASSERT_TRUE(wait_for_page("main", title + " && " + title + ".textContent === 'worker.png'"));
  const std::string button =
      "[...document.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith('Export image'))";
  // Counts the workers the page starts, and whether each answered with a file.
  eval("main", R"JS(
    window.__renders = [];
    const Real = window.Worker;
    window.Worker = class extends Real {
      constructor(...args) {
        super(...args);
        const seen = {answered: false};
        window.__renders.push(seen);
        this.addEventListener('message', (e) => { seen.answered = Boolean(e.data && e.data.ok && (e.data.blob || e.data.pieces)); });
      }
    };
    return null;)JS");
  const std::string select = "document.querySelector('select[aria-label=\"Export format\"]')";
  // JPEG is the engine's own encoder in both places; a PNG is written by the page's own code.
  for (const std::string ext : {"jpg", "png"}) {
    SCOPED_TRACE(ext);
    eval("main", "const s = " + select + "; Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, '" +
                     (ext == "png" ? "image/png" : "image/jpeg") +
                     "'); s.dispatchEvent(new Event('change', {bubbles: true})); window.__renders = []; "
                     "window.createImageBitmap = window.__realBitmap || window.createImageBitmap; return null;");
    const std::vector<std::string> files = {"worker-QRVN-Edited." + ext, "worker-QRVN-Edited (1)." + ext};
    for (size_t i = 0; i < files.size(); ++i) {
      if (i == 1) {
        eval("main", "window.__realBitmap = window.__realBitmap || window.createImageBitmap; "
                     "window.createImageBitmap = () => Promise.reject(new Error('none here')); return null;");
      }
      ASSERT_TRUE(wait_for_page("main", button + " && !" + button + ".disabled"));
      eval("main", button + ".click(); return null;");
      ASSERT_TRUE(wait_for_page("main", "document.querySelector('.foot .msg').textContent.startsWith('Exported " + files[i] + "') && !" + button + ".disabled"));
      const fs::path path = downloads_dir() / files[i];
      EXPECT_TRUE(wait_for([&] {
        std::error_code ec;
        return fs::file_size(path, ec) > 1000 && fs::file_size(path, ec) != static_cast<uintmax_t>(-1);
      }, 15000)) << "missing: " << files[i] << "; folder holds " << Json(names_in(downloads_dir())).dump();
    }
    EXPECT_EQ(eval("main", "return window.__renders.map((r) => r.answered);"), Json::parse("[true]"));
    // A download is written whole before it takes its name, so both are complete here.
    const std::string in_worker = contents_of(downloads_dir() / files[0]);
    EXPECT_GT(in_worker.size(), 1000u);
    EXPECT_TRUE(in_worker == contents_of(downloads_dir() / files[1]));
    if (ext == "png") {
      EXPECT_EQ(decoded_size(in_worker), (std::pair<unsigned, unsigned>{320, 240})) << "libpng could not read the export";
    }
  }
}

}  // namespace
