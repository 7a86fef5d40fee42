// Starting another program: directly, with nothing of this process but the
// standard descriptors and the environment.
#include <spawn.h>

#include <cstring>

#include "platform/platform.h"

extern char** environ;

namespace tonalith::platform {

Result<int> spawn_program(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program);
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (int err = posix_spawn_file_actions_init(&actions); err != 0) return Error{std::strerror(err)};
  // Much of what the toolkit and the web engine open is not close-on-exec.
  int err = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  if (err == 0) err = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return Error{std::strerror(err)};
  return static_cast<int>(pid);
}

}  // namespace tonalith::platform
