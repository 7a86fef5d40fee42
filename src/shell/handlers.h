// The menu-event and window-event handlers registered at start-up.
#pragma once

#include <string>

#include "platform/platform.h"
#include "shell/state.h"

namespace tonalith::shell {

// Answers one of the menu's own items; failures are dropped.
void handle_menu_event(const ProductConfig& product, platform::AppHandle& app,
                       const std::string& id);

// Keeps the main window's page and the panel windows consistent as windows go.
void handle_window_event(platform::Window& window, const platform::WindowEvent& event);

// A download the page started could not be written: the main window's page
// hears it as a notice naming the file and the reason.
void handle_download_failed(platform::AppHandle& app, const platform::DownloadFailure& failure);
// A download was written: the main window's page learns the name it got.
void handle_download_saved(platform::AppHandle& app, const platform::DownloadSaved& saved);
// A file the user gave a page was kept from it: that page is told which and why.
void handle_file_refused(platform::AppHandle& app, const platform::FileRefusal& refusal);

}  // namespace tonalith::shell
