// The photo chooser is the toolkit's own: choosing a photo through it leaves
// the desktop's recently-used list as the toolkit keeps it, every other
// application's entries intact.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "integration/harness.h"

namespace {

using namespace tonalith::integration;
namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

constexpr const char* other_entry = "file:///home/someone/Documents/quarterly-report.odt";

const std::string seeded_list = std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0"
      xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks"
      xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info"
>
  <bookmark href=")") + other_entry + R"(" added="2026-12-01T09:00:00.000000Z" modified="2026-12-01T09:00:00.000000Z" visited="2026-12-01T09:00:00.000000Z">
    <info>
      <metadata owner="http://freedesktop.org">
        <mime:mime-type type="application/vnd.oasis.opendocument.text"/>
        <bookmark:applications>
          <bookmark:application name="LibreOffice" exec="&apos;soffice %u&apos;" modified="2026-12-01T09:00:00.000000Z" count="3"/>
        </bookmark:applications>
      </metadata>
    </info>
  </bookmark>
</xbel>
)";

TEST(FileChooser, ChoosingAPhotoKeepsTheDesktopsRecentFilesOfOtherApplications) {
  ASSERT_TRUE(wait_for_page("main", "document.readyState === 'complete' && document.querySelector('input[type=file]')"));
  const char* data_home = std::getenv("XDG_DATA_HOME");
  ASSERT_TRUE(data_home && *data_home);
  const fs::path list = fs::path(data_home) / "recently-used.xbel";
  fs::create_directories(list.parent_path());
  { std::ofstream(list) << seeded_list; }
  const fs::path photo = fs::path(std::getenv("HOME")) / "Pictures" / "chosen-photo.png";
  fs::create_directories(photo.parent_path());
  ASSERT_TRUE(write_png(photo));

  eval("main", "document.querySelector('input[type=file]').click(); return null;");
  ASSERT_TRUE(driver().answer_file_chooser(photo.string()).ok());
  const std::string title = "document.querySelector('.worktop h1')";
  ASSERT_TRUE(wait_for_page("main", title + " && " + title + ".textContent === 'chosen-photo.png'"))
      << eval("main", "return document.querySelector('.foot .msg').textContent;");
  driver().pump(500);  // the toolkit saves its list on an idle

  const std::string after = read_all(list);
  EXPECT_NE(after.find(std::string("href=\"") + other_entry + "\""), std::string::npos) << after;
  EXPECT_NE(after.find("LibreOffice"), std::string::npos) << after;

  eval("main", "window.__old_page = true; setTimeout(() => location.reload(), 0); return null;");
  EXPECT_TRUE(wait_for_page("main", "!window.__old_page && document.readyState === 'complete' && "
                                    "document.querySelector('input[type=file]')"));
  fs::remove(photo);
}

// A named pipe chosen in the dialog would block the page's read of it until
// something wrote to it: it never reaches the page, the page says why at
// once and goes on taking photos.
TEST(FileChooser, ANamedPipeIsRefusedByNameAndThePageGoesOn) {
  ASSERT_TRUE(wait_for_page("main", "document.readyState === 'complete' && document.querySelector('input[type=file]')"));
  eval("main", R"JS(
    window.__chosen = 0;
    document.querySelector('input[type=file]').addEventListener('change', () => window.__chosen++);
    return null;)JS");
  const fs::path dir = fs::path(std::getenv("HOME")) / "Pictures";
  fs::create_directories(dir);
  const fs::path pipe = dir / "pipe.jpg";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

  eval("main", "document.querySelector('input[type=file]').click(); return null;");
  ASSERT_TRUE(driver().answer_file_chooser(pipe.string()).ok());
  const std::string notice = "Could not open pipe.jpg: it is a named pipe, not a regular file";
  EXPECT_TRUE(wait_for_page("main", "document.querySelector('.qrvn-toast') && "
                                    "document.querySelector('.qrvn-toast').textContent === " + Json(notice).dump(), 5000));
  EXPECT_TRUE(wait_for_page("main", "document.querySelector('.foot .msg').textContent === " + Json(notice).dump(), 5000))
      << eval("main", "return document.querySelector('.foot .msg').textContent;");
  // The input got nothing: no change event, no photo.
  EXPECT_EQ(eval("main", "return [window.__chosen, document.querySelectorAll('.thumb').length];"), Json::array({0, 0}));

  // The chooser still works for a photo afterwards.
  const fs::path photo = dir / "after-pipe.png";
  ASSERT_TRUE(write_png(photo));
  eval("main", "document.querySelector('input[type=file]').click(); return null;");
  ASSERT_TRUE(driver().answer_file_chooser(photo.string()).ok());
  const std::string title = "document.querySelector('.worktop h1')";
  EXPECT_TRUE(wait_for_page("main", title + " && " + title + ".textContent === 'after-pipe.png'"));

  eval("main", "window.__old_page = true; setTimeout(() => location.reload(), 0); return null;");
  EXPECT_TRUE(wait_for_page("main", "!window.__old_page && document.readyState === 'complete' && "
                                    "document.querySelector('input[type=file]')"));
  fs::remove(pipe);
  fs::remove(photo);
}

}  // namespace
