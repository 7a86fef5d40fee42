// The real platform: GTK 3 windows hosting WebKitGTK 4.1 web views.
// No GTK header here, so the program's entry needs none either.
#pragma once

#include <memory>

#include "platform/platform.h"

std::unique_ptr<tonalith::platform::Platform> make_gtk_platform();
