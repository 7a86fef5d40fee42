#include "shell/links.h"

#include <string_view>
#include <utility>

namespace tonalith::shell {

namespace {

std::string& opener_path() {
  static std::string path = default_link_opener;
  return path;
}

bool accepted(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://") ||
         url.starts_with("mailto:");
}

}  // namespace

std::string set_link_opener(std::string path) { return std::exchange(opener_path(), std::move(path)); }

platform::Status open_url(platform::AppHandle& app, const std::string& url) {
  if (!accepted(url)) return platform::Error{"Only web links can be opened."};
  // The platform starts it without a command interpreter and reaps it.
  return app.start_program(opener_path(), {url});
}

}  // namespace tonalith::shell
