// Where the page's downloads land: a plain name, numbered while taken.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/download_name.h"

namespace {

using namespace tonalith::platform;

TEST(DownloadName, ThePageNameIsReducedToAPlainFileName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"IMG_0042-QRVN-Edited.jpg", "IMG_0042-QRVN-Edited.jpg"},
      {"-QRVN-Edited.jpg", "-QRVN-Edited.jpg"},
      {"my photo.png", "my photo.png"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"a/b/c.jpg", "c.jpg"},
      {"..\\..\\win.ini", "_.._win.ini"},
      {"back\\slash-QRVN-Edited.jpg", "back_slash-QRVN-Edited.jpg"},
      {"two\nlines-QRVN-Edited.jpg", "two_lines-QRVN-Edited.jpg"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"dir/", "download"},
      {"...hidden.jpg", "hidden.jpg"},
      {" . .x.jpg", "x.jpg"},
      {"name.jpg  ", "name.jpg"},
      {"bad\nname\t.jpg", "bad_name_.jpg"},
      {"\x7f", "_"},
      {"caf\xc3\xa9.jpg", "caf\xc3\xa9.jpg"},
  };
  for (const auto& [suggested, plain] : cases) {
    EXPECT_EQ(plain_download_name(suggested), plain) << suggested;
  }
}

TEST(DownloadName, TheNumberGoesBeforeTheFirstDot) {
  const std::vector<std::tuple<std::string, unsigned, std::string>> cases = {
      {"IMG_0042-QRVN-Edited.jpg", 0, "IMG_0042-QRVN-Edited.jpg"},
      {"IMG_0042-QRVN-Edited.jpg", 1, "IMG_0042-QRVN-Edited (1).jpg"},
      {"IMG_0042-QRVN-Edited.jpg", 12, "IMG_0042-QRVN-Edited (12).jpg"},
      {"my.trip-QRVN-Edited.png", 2, "my (2).trip-QRVN-Edited.png"},
      {"archive.tar.gz", 1, "archive (1).tar.gz"},
      {"README", 3, "README (3)"},
  };
  for (const auto& [name, n, expected] : cases) {
    EXPECT_EQ(numbered_download_name(name, n), expected) << name << " " << n;
  }
}

TEST(DownloadName, TheFirstFreeNameIsTaken) {
  std::set<std::string> folder;
  auto taken = [&](const std::string& name) { return folder.count(name) > 0; };
  std::vector<std::string> written;
  for (int i = 0; i < 4; ++i) {
    const std::string name = free_download_name("NAME.jpg", taken);
    folder.insert(name);
    written.push_back(name);
  }
  EXPECT_EQ(written, (std::vector<std::string>{"NAME.jpg", "NAME (1).jpg", "NAME (2).jpg",
                                               "NAME (3).jpg"}));
  // A gap left by a deleted file is filled first.
  folder.erase("NAME (1).jpg");
  EXPECT_EQ(free_download_name("NAME.jpg", taken), "NAME (1).jpg");
}

std::string repeat(const std::string& unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

bool valid_utf8(const std::string& s) {
  try {
    (void)nlohmann::json(s).dump();
    return true;
  } catch (...) {
    return false;
  }
}

TEST(DownloadName, ANameTooLongForTheFileSystemIsCutBeforeItsMarkerNumberIncluded) {
  const std::string tail = "-QRVN-Edited.jpg";
  const std::string cjk = "\xe5\x86\x99";  // one character of three bytes
  struct Case {
    std::string what, name;
    unsigned n;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"fits", "IMG_0042" + tail, 3, "IMG_0042-QRVN-Edited (3).jpg"},
      {"exactly the limit", repeat("a", 239) + tail, 0, repeat("a", 239) + tail},
      {"240-character photo", repeat("a", 240) + tail, 0, repeat("a", 239) + tail},
      {"its first copy", repeat("a", 240) + tail, 1, repeat("a", 235) + "-QRVN-Edited (1).jpg"},
      {"a 255-byte name's copy", repeat("b", 239) + tail, 1, repeat("b", 235) + "-QRVN-Edited (1).jpg"},
      {"copy 100", repeat("b", 239) + tail, 100, repeat("b", 233) + "-QRVN-Edited (100).jpg"},
      // 80 characters of three bytes: one byte over, one whole character goes.
      {"80 CJK characters", repeat(cjk, 80) + tail, 0, repeat(cjk, 79) + tail},
      {"80 CJK characters, copy", repeat(cjk, 80) + tail, 1, repeat(cjk, 78) + "-QRVN-Edited (1).jpg"},
      {"a dot in the photo name", "my." + repeat("c", 240) + tail, 2, "my (2)." + repeat("c", 232) + tail},
      {"no extension", repeat("d", 300), 0, repeat("d", 255)},
      {"png", repeat("e", 250) + "-QRVN-Edited.png", 0, repeat("e", 239) + "-QRVN-Edited.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string fitted = fitted_download_name(c.name, c.n, 255);
    EXPECT_EQ(fitted, c.expected);
    EXPECT_LE(fitted.size(), 255u);
    EXPECT_TRUE(valid_utf8(fitted));
  }
}

TEST(DownloadName, FreeNamesOfALongNameStayWithinTheLimit) {
  std::set<std::string> folder;
  auto taken = [&](const std::string& name) { return folder.count(name) > 0; };
  const std::string name = repeat("\xc3\xa9", 120) + "-QRVN-Edited.jpg";  // 256 bytes
  for (int i = 0; i < 12; ++i) {
    const std::string free = free_download_name(name, taken, 255);
    EXPECT_LE(free.size(), 255u) << free;
    EXPECT_TRUE(valid_utf8(free));
    EXPECT_EQ(free.substr(free.size() - 4), ".jpg");
    EXPECT_TRUE(folder.insert(free).second) << "given twice: " << free;
  }
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// A process id that is certainly gone: a child that has ended and been reaped.
pid_t ended_pid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

TEST(DownloadTemps, OnlyThoseOfEndedRunsAreRemovedAtStart) {
  const fs::path dir = fs::temp_directory_path() / ("tonalith-temps-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string dead = std::to_string(ended_pid());
  // This run's own template names the file after this process.
  const std::string made = tonalith::platform::download_temp_template(dir.string());
  EXPECT_EQ(fs::path(made).filename().string(), ".tonalith-download-" + std::to_string(getpid()) + "-XXXXXX");

  const std::vector<std::string> gone = {".tonalith-download-" + dead + "-a1b2c3",
                                         ".tonalith-download-" + dead + "-d4e5f6.wkdownload"};
  const std::vector<std::string> kept = {
      ".tonalith-download-" + std::to_string(getpid()) + "-g7h8i9",  // this run's, in use
      ".tonalith-download-1-j0k1l2",                                 // a live process's
      ".tonalith-download-notes", ".tonalith-download--x", "IMG_0042-QRVN-Edited.jpg",
      "." + dead + "-a1b2c3"};
  for (const auto& n : gone) std::ofstream(dir / n) << "partial";
  for (const auto& n : kept) std::ofstream(dir / n) << "keep";
  fs::create_directories(dir / (".tonalith-download-" + dead + "-folder"));

  tonalith::platform::remove_stale_download_temps(dir.string());
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
  std::set<std::string> expected(kept.begin(), kept.end());
  expected.insert(".tonalith-download-" + dead + "-folder");  // not a file of ours
  EXPECT_EQ(left, expected);
  fs::remove_all(dir);
}

}  // namespace
