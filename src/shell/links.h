// Opening web and mail links in the user's default applications.
#pragma once

#include <string>

#include "platform/platform.h"

namespace tonalith::shell {

// The desktop's "open with the default application" program.
inline constexpr const char* default_link_opener = "/usr/bin/xdg-open";

// Replaces the program that links are handed to and returns the previous one
// (tests put a recording program in its place).
std::string set_link_opener(std::string path);

// Hands an https, http or mailto link to the opener program, unchanged, as its
// one argument, started through `app`'s platform; the program is not waited for.
platform::Status open_url(platform::AppHandle& app, const std::string& url);

}  // namespace tonalith::shell
