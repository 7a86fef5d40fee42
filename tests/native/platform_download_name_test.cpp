// Where the page's downloads land: a plain name, numbered while taken.
#include <gtest/gtest.h>

#include <set>
#include <string>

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
      {"..\\..\\win.ini", "win.ini"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"dir/", "download"},
      {"...hidden.jpg", "hidden.jpg"},
      {" . .x.jpg", "x.jpg"},
      {"name.jpg  ", "name.jpg"},
      {"bad\nname\t.jpg", "badname.jpg"},
      {"\x7f", "download"},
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

}  // namespace
