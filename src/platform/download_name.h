// Where a download that the page starts is written: a plain file name in one
// folder, never a path the page could steer elsewhere, and never over an
// existing file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tonalith::platform {

// The page's suggested name reduced to a plain file name: no folder parts,
// no control characters, no leading dots or blanks (so neither "..", a hidden
// file nor an empty name); "download" when nothing is left.
std::string plain_download_name(std::string_view suggested);

// `name` with " (n)" inserted before its first "." (at its end when it has
// none); n == 0 gives the name itself.
std::string numbered_download_name(std::string_view name, unsigned n);

// The first of `name`, "name (1)", "name (2)", ... that `taken` rejects not.
std::string free_download_name(std::string_view name,
                               const std::function<bool(const std::string&)>& taken);

}  // namespace tonalith::platform
