// Where a download that the page starts is written: a plain file name in one
// folder, never a path the page could steer elsewhere, never over an existing
// file, and never longer than the folder's file system allows.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tonalith::platform {

// The common limit of a file name's length in bytes (ext4, tmpfs, btrfs, xfs).
inline constexpr std::size_t default_name_max = 255;

// The page's suggested name reduced to a plain file name: no folder parts
// ("/"), control characters and backslashes replaced by "_", no leading dots
// or blanks (so neither "..", a hidden file nor an empty name); "download"
// when nothing is left.
std::string plain_download_name(std::string_view suggested);

// `name` with " (n)" inserted before its first "." (at its end when it has
// none); n == 0 gives the name itself.
std::string numbered_download_name(std::string_view name, unsigned n);

// `numbered_download_name(name, n)` made to fit `limit` bytes: when it is too
// long, `name` loses bytes, whole UTF-8 characters only, from the end of its
// body before a short trailing marker of letters and hyphens such as
// "-QRVN-Edited", which is kept together with the extension and the number.
std::string fitted_download_name(std::string_view name, unsigned n, std::size_t limit);

// The first of `name`, "name (1)", "name (2)", ... (each fitted to `limit`)
// that `taken` rejects not.
std::string free_download_name(std::string_view name,
                               const std::function<bool(const std::string&)>& taken,
                               std::size_t limit = default_name_max);

// A download is written to a hidden file in its folder until it is complete:
// the mkstemp template of one, named after this process.
std::string download_temp_template(const std::string& folder);

// Removes from `folder` the temporary download files of runs that have ended
// (a program killed during a download). Those of a running process, and
// every file not named as ours, stay.
void remove_stale_download_temps(const std::string& folder);

}  // namespace tonalith::platform
