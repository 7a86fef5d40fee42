#include "shell/links.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace tonalith::shell {

namespace {

std::string& opener_path() {
  static std::string path = default_link_opener;
  return path;
}

// Openers that have been started and not yet reaped. The opener hands the link
// to the desktop and exits at once, so instead of starting a reaper thread or
// taking over SIGCHLD (which the toolkit's own child watches rely on), each
// new start collects the ones that have finished since. At most the openers
// started since the previous link stay unreaped, and only our own pids are
// waited for, never another part of the process's children.
std::vector<pid_t>& pending_openers() {
  static std::vector<pid_t> pids;
  return pids;
}

void reap_finished_openers() {
  auto& pids = pending_openers();
  std::erase_if(pids, [](pid_t pid) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

bool accepted(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://") ||
         url.starts_with("mailto:");
}

}  // namespace

std::string set_link_opener(std::string path) { return std::exchange(opener_path(), std::move(path)); }

platform::Status open_url(const std::string& url) {
  if (!accepted(url)) return platform::Error{"Only web links can be opened."};

  reap_finished_openers();
  std::string program = opener_path();
  std::string link = url;
  char* argv[] = {program.data(), link.data(), nullptr};
  pid_t pid = 0;
  // No file actions and no attributes: the child inherits standard input,
  // output, error and the environment, and no command interpreter is involved.
  int err = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (err != 0) return platform::Error{std::strerror(err)};
  pending_openers().push_back(pid);
  return platform::ok();
}

}  // namespace tonalith::shell
