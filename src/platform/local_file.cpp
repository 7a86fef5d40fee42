#include "platform/local_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tonalith::platform {

std::optional<std::string> refusal_reason(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::string(std::strerror(errno));
  const char* kind = nullptr;
  switch (st.st_mode & S_IFMT) {
    case S_IFREG:
      return std::nullopt;
    case S_IFIFO:
      kind = "a named pipe";
      break;
    case S_IFCHR:
    case S_IFBLK:
      kind = "a device";
      break;
    case S_IFSOCK:
      kind = "a socket";
      break;
    case S_IFDIR:
      kind = "a folder";
      break;
    default:
      kind = "a special file";
      break;
  }
  return std::string("it is ") + kind + ", not a regular file";
}

std::string file_name_of(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t cut = trimmed.find_last_of('/');
  return cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
}

}  // namespace tonalith::platform
