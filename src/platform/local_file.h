// Files the user hands to a page (chosen in the file dialog or dropped on a
// window): the page reads each one to its end, so only a regular file may
// reach it. A named pipe blocks that read until something writes to it, a
// device may never end, a socket or a folder cannot be read at all.
#pragma once

#include <optional>
#include <string>

namespace tonalith::platform {

// Why the file at `path` (its link followed) cannot be handed to a page, or
// nothing when it is a regular file: "it is a named pipe, not a regular
// file", or the system's text when it cannot be looked at.
std::optional<std::string> refusal_reason(const std::string& path);

// The last part of `path`, as the page would name the file.
std::string file_name_of(const std::string& path);

}  // namespace tonalith::platform
