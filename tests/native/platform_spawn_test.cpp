// Starting another program: it gets the standard descriptors and nothing else
// of this process, and the system's text when it cannot start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using tonalith::platform::spawn_program;

TEST(SpawnProgram, TheChildInheritsOnlyTheStandardDescriptorsAndGetsItsArgumentsUnchanged) {
  const fs::path dir = fs::temp_directory_path() / ("tonalith-spawn-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Descriptors as a library leaves them: not close-on-exec, low and high.
  std::vector<int> leaked;
  for (int i = 0; i < 4; ++i) leaked.push_back(open("/dev/null", O_RDONLY));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  leaked.push_back(fds[0]);
  leaked.push_back(fds[1]);
  leaked.push_back(dup2(fds[0], 200));
  std::string numbers;
  for (int fd : leaked) {
    ASSERT_GE(fd, 3);
    numbers += " " + std::to_string(fd);
  }

  const fs::path script = dir / "probe";
  const fs::path out = dir / "out";
  {
    std::ofstream s(script);
    s << "#!/bin/sh\n"
         "for n in 0 1 2" << numbers << "; do [ -e /proc/$$/fd/$n ] && printf '%s ' $n; done > '" << out.string()
      << ".part'\n"
         "printf '|%s' \"$@\" >> '" << out.string() << ".part'\n"
         "mv '" << out.string() << ".part' '" << out.string() << "'\n";
  }
  chmod(script.c_str(), 0755);

  auto pid = spawn_program(script.string(), {"https://x/a b", "$(id)"});
  ASSERT_TRUE(pid) << pid.error().message;
  int status = 0;
  ASSERT_EQ(waitpid(pid.value(), &status, 0), pid.value());
  std::ifstream in(out);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "0 1 2 |https://x/a b|$(id)");

  for (int fd : leaked) close(fd);
  fs::remove_all(dir);
}

TEST(SpawnProgram, AProgramThatCannotStartGivesTheSystemsText) {
  auto missing = spawn_program("/nonexistent/tonalith-program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
}

}  // namespace
