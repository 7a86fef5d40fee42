// Files dragged onto the main window from another application, through the
// X server's drag and drop as a file manager's drag arrives. A named pipe
// among them would block the page's read of it until something wrote to it:
// it never reaches the page, the page says why, and the rest of the drop is
// imported.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "integration/harness.h"

namespace {

using namespace tonalith::integration;
namespace fs = std::filesystem;

const std::string drop_zone = "document.querySelector('.photo-stage button.drop')";
const std::string title = "document.querySelector('.worktop h1').textContent";
const std::string status_line = "document.querySelector('.foot .msg').textContent";
const std::string pipe_notice = "Could not open pipe.jpg: it is a named pipe, not a regular file";

// Drags `paths` onto the middle of the element `onto` (the empty stage's
// drop zone unless told) and drops them there, or takes them away again;
// whether the page took a drop.
bool drag_to_stage(const std::vector<fs::path>& paths, bool drop, const std::string& onto = drop_zone) {
  const Json centre = eval("main", "const r = " + onto + ".getBoundingClientRect();"
                                   "return [r.left + r.width / 2, r.top + r.height / 2];");
  if (!centre.is_array()) return false;
  std::vector<std::string> files;
  for (const auto& p : paths) files.push_back(p.string());
  auto dropped = driver().drag_files("main", files, centre[0].get<double>(), centre[1].get<double>(), drop);
  if (!dropped) ADD_FAILURE() << "no drag: " << dropped.error().message;
  return dropped && dropped.value();
}

// Keeps, from now on, the notices the shell sends the page, the names of
// the files its drops hand over and the kinds of data they carry, and the
// name, size and type of each file its file input is given.
void watch_page() {
  eval("main", R"JS(
    window.__notices = [];
    window.__dropped = [];
    window.__dropTypes = [];
    window.__chosen = [];
    document.addEventListener('drop', (e) => {
      window.__dropped.push([...e.dataTransfer.files].map((f) => f.name));
      window.__dropTypes.push([...e.dataTransfer.types]);
    }, true);
    document.addEventListener('change', (e) => {
      if (e.target.type === 'file') window.__chosen.push([...e.target.files].map((f) => [f.name, f.size, f.type]));
    }, true);
    const handler = window.__QRVN_SHELL__.registerCallback((e) => window.__notices.push(e.payload));
    await invoke('plugin:event|listen', {event: 'qrvn-notice', target: {kind: 'Any'}, handler});
    return null;)JS");
}

bool drop_on_stage(const std::vector<fs::path>& paths) { return drag_to_stage(paths, true); }

Json thumbs() { return eval("main", "return [...document.querySelectorAll('.thumb')].length;"); }

void reload_page() {
  eval("main", "window.__old_page = true; setTimeout(() => location.reload(), 0); return null;");
  EXPECT_TRUE(wait_for_page("main", "!window.__old_page && document.readyState === 'complete' && " + drop_zone));
}

// A folder of a named pipe "pipe.jpg" and the photos a test names, and a
// page with its empty stage that keeps what it is told and given.
class DroppedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh page: none of an earlier test's listeners hears what this one is told.
    ASSERT_TRUE(page_loaded("main"));
    reload_page();
    ASSERT_TRUE(wait_for_page("main", drop_zone));
    fs::create_directories(dir);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    watch_page();
  }
  void TearDown() override {
    reload_page();
    fs::remove_all(dir);
  }
  fs::path photo(const std::string& name) {
    const fs::path path = dir / name;
    EXPECT_TRUE(write_png(path));
    return path;
  }
  const fs::path dir = home() / "Pictures" / "dropped";
  const fs::path pipe = dir / "pipe.jpg";
};

// The pipe never reaches the page: the page names it with its reason, once
// per drop, adds no card for it and keeps taking photos.
TEST_F(DroppedFiles, ANamedPipeIsRefusedByNameAndThePageGoesOn) {
  EXPECT_TRUE(drop_on_stage({pipe}));
  EXPECT_TRUE(wait_for_page("main", "window.__dropped.length === 1 && window.__notices.length > 0", 5000));
  EXPECT_TRUE(wait_for_page("main", "document.querySelector('.qrvn-toast')?.textContent === " + Json(pipe_notice).dump(), 5000));
  EXPECT_TRUE(wait_for_page("main", status_line + " === " + Json(pipe_notice).dump(), 5000))
      << eval("main", "return " + status_line + ";");
  EXPECT_EQ(eval("main", "return window.__dropped;"), Json::array({Json::array()}));
  EXPECT_EQ(thumbs(), 0);
  EXPECT_TRUE(wait_for_page("main", drop_zone, 1000));

  // With a photo: the pipe is named again, and only once; of the two only
  // the photo can reach the page.
  driver().pump(300);
  EXPECT_EQ(eval("main", "const n = window.__notices; window.__notices = []; return n;"), Json::array({pipe_notice}));
  EXPECT_TRUE(drop_on_stage({pipe, photo("beside-pipe.png")}));
  EXPECT_TRUE(wait_for_page("main", "window.__dropped.length === 2 && window.__notices.length > 0", 5000));
  driver().pump(300);
  EXPECT_EQ(eval("main", "return window.__notices;"), Json::array({pipe_notice}));
  EXPECT_TRUE(wait_for_page("main", title + " === 'beside-pipe.png'", 10000)) << eval("main", "return " + status_line + ";");
  EXPECT_EQ(thumbs(), 1);

  // The import button still takes a photo.
  const int before = thumbs().get<int>();
  eval("main", "document.querySelector('input[type=file]').click(); return null;");
  ASSERT_TRUE(driver().answer_file_chooser(photo("chosen-after.png").string()).ok());
  EXPECT_TRUE(wait_for_page("main", title + " === 'chosen-after.png'", 10000)) << eval("main", "return " + status_line + ";");
  EXPECT_EQ(thumbs(), before + 1);
}

// A pipe dragged over the page and taken away is not told of, neither then
// nor at a later drop that has no pipe.
TEST_F(DroppedFiles, APipeTakenAwayIsNotToldOfAtTheNextDrop) {
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(drag_to_stage({pipe}, false));
    const fs::path alone = photo("alone-" + std::to_string(i) + ".png");
    EXPECT_TRUE(drop_on_stage({alone}));
    EXPECT_TRUE(wait_for_page("main", "window.__dropped.length === 1", 5000));
    driver().pump(500);
    EXPECT_EQ(eval("main", "return window.__notices;"), Json::array()) << "round " << i;
    EXPECT_NE(eval("main", "return " + status_line + ";"), Json(pipe_notice)) << "round " << i;
    reload_page();
    watch_page();
  }
}

// The photos of a drop open; a pipe among them takes nothing from them, and
// a later drop hears nothing more of it.
TEST_F(DroppedFiles, APhotoDroppedBesideANamedPipeOpens) {
  const fs::path alone = photo("alone.png");

  // A photo alone.
  EXPECT_TRUE(drop_on_stage({alone}));
  ASSERT_TRUE(wait_for_page("main", "window.__dropped.length === 1", 5000));
  EXPECT_TRUE(wait_for_page("main", title + " === 'alone.png'", 10000)) << eval("main", "return " + status_line + ";");
  reload_page();

  watch_page();
  const fs::path beside = photo("beside-pipe.png");
  EXPECT_TRUE(drop_on_stage({pipe, beside}));
  EXPECT_TRUE(wait_for_page("main", title + " === 'beside-pipe.png'", 10000)) << eval("main", "return " + status_line + ";");
  // The page has the photo as a real file, as a chooser gives it, and the pipe not at all.
  const Json given = eval("main", "return window.__chosen;");
  EXPECT_EQ(given.dump(), Json::array({Json::array({Json::array({"beside-pipe.png", fs::file_size(beside), "image/png"})})}).dump())
      << given;
  EXPECT_EQ(eval("main", "return window.__notices;"), Json::array({pipe_notice}));
  EXPECT_EQ(thumbs(), 1);

  reload_page();
  watch_page();
  EXPECT_TRUE(drop_on_stage({alone}));
  EXPECT_TRUE(wait_for_page("main", title + " === 'alone.png'", 10000));
  driver().pump(300);
  EXPECT_EQ(eval("main", "return window.__notices;"), Json::array());
}

// The files of a drop reach the page once, only for the drop the page has
// just taken: neither the page nor a later click of the import button gets
// them again.
TEST_F(DroppedFiles, ADropIsHandedOverOnceAndOnlyWhenThePageTookIt) {
  const std::string take = "return await window.__QRVN_SHELL__.takeDrop().then(() => 'handed', (e) => String(e));";
  const Json no_drop = "no files were dropped on this window just now";
  EXPECT_EQ(eval("main", take), no_drop);

  // Asked for twice as it is dropped, by a script before the page: the
  // files come once, and the page's own asking is refused with the reason.
  eval("main", R"JS(
    window.__asked = [];
    document.addEventListener('drop', () => window.__QRVN_SHELL__.takeDrop().then(
      () => window.__asked.push('handed'), (e) => window.__asked.push(String(e))), {capture: true, once: true});
    return null;)JS");
  EXPECT_TRUE(drop_on_stage({photo("first.png")}));
  EXPECT_TRUE(wait_for_page("main", title + " === 'first.png'", 10000)) << eval("main", "return " + status_line + ";");
  EXPECT_EQ(eval("main", "return window.__asked;"), Json::array({"handed"}));
  EXPECT_TRUE(wait_for_page("main", "document.querySelector('.qrvn-toast')?.textContent === "
                                    "'the files dropped on this window were handed over already'", 5000));
  EXPECT_EQ(thumbs(), 1);
  EXPECT_EQ(eval("main", take), no_drop);

  // With a photo shown there is no drop zone: a drop on it is taken by no
  // one, and the import button, clicked at once, shows the real chooser.
  const std::string stage = "document.querySelector('.photo-stage')";
  drag_to_stage({photo("not-taken.png")}, true, stage);
  eval("main", "document.querySelector('input[type=file]').click(); return null;");
  ASSERT_TRUE(driver().answer_file_chooser(photo("chosen.png").string()).ok());
  EXPECT_TRUE(wait_for_page("main", title + " === 'chosen.png'", 10000)) << eval("main", "return " + status_line + ";");
  EXPECT_EQ(eval("main", "return [...document.querySelectorAll('.thumb')].map((t) => t.title);"),
            Json::array({"first.png", "chosen.png"}));
  EXPECT_EQ(eval("main", "return window.__chosen.map((c) => c.map((f) => f[0]));"),
            Json::array({Json::array({"first.png"}), Json::array({"chosen.png"})}));
}

}  // namespace
