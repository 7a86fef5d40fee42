// A link from the page reaches the opener program as its one argument; the
// opener inherits no descriptor of the application but the standard three
// and is reaped by the main loop as soon as it ends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "integration/harness.h"
#include "shell/links.h"

namespace {

using namespace tonalith::integration;
namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(Links, TheOpenerGetsOnlyTheStandardDescriptorsAndIsReapedWhenItEnds) {
  ASSERT_TRUE(wait_for_page("main", "document.readyState === 'complete' && window.__QRVN_SHELL__"));
  char pattern[] = "/tmp/tonalith-opener-XXXXXX";
  ASSERT_TRUE(mkdtemp(pattern));
  const fs::path dir = pattern;
  const fs::path script = dir / "opener";
  {
    // Records its arguments and pid, then waits to be looked at before it ends.
    std::ofstream s(script);
    s << "#!/bin/sh\n"
         "d=\"$(dirname \"$0\")\"\n"
         "printf '%s' \"$*\" > \"$d/args\"\n"
         "echo $$ > \"$d/pid.part\" && mv \"$d/pid.part\" \"$d/pid\"\n"
         "while [ ! -e \"$d/go\" ]; do sleep 0.05; done\n";
  }
  chmod(script.c_str(), 0755);
  const std::string previous = tonalith::shell::set_link_opener(script.string());
  const Json reply = eval("main", "return await invoke('open_url', {url: 'https://example.com/a b'});");
  tonalith::shell::set_link_opener(previous);
  EXPECT_EQ(reply, nullptr);

  ASSERT_TRUE(wait_for([&] { return fs::exists(dir / "pid"); }, 10000)) << "the opener never ran";
  EXPECT_EQ(read_all(dir / "args"), "https://example.com/a b");
  const std::string pid = read_all(dir / "pid").substr(0, read_all(dir / "pid").find('\n'));
  const fs::path fds = "/proc/" + pid + "/fd";
  std::set<int> inherited;
  std::string listing;
  for (const auto& entry : fs::directory_iterator(fds)) {
    std::error_code ec;
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    listing += entry.path().filename().string() + " -> " + target + "\n";
    // The shell's own handle on the script it runs.
    if (target == script.string()) continue;
    inherited.insert(std::stoi(entry.path().filename().string()));
  }
  EXPECT_EQ(inherited, (std::set<int>{0, 1, 2})) << listing;
  { std::ofstream(dir / "go") << "go"; }

  const std::string proc = "/proc/" + pid;
  EXPECT_TRUE(wait_for([&] { return !fs::exists(proc); }, 5000)) << "the ended opener was left as a zombie";
  fs::remove_all(dir);
}

}  // namespace
