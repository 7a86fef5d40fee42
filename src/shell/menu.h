// The application menu bar, made once while the application starts.
#pragma once

#include <string>

#include "platform/platform.h"
#include "shell/state.h"

namespace tonalith::shell {

// `display_name` without every leading "QRVN ".
std::string short_name(const std::string& display_name);

// Makes the four submenus through `app`; the first refused item, submenu or
// menu ends the build and its error is returned.
platform::Result<platform::Menu> build_menu(platform::AppHandle& app,
                                            const ProductConfig& product,
                                            const MenuConfig& menu);

}  // namespace tonalith::shell
