// The benchmark program's "serve" mode (serve.cpp).
#pragma once

#include <chrono>

#include "platform/gtk/testing.h"

namespace tonalith::bench {

// Answers the commands on standard input until "quit" or its end.
void serve(platform::testing::Driver& d, std::chrono::steady_clock::time_point started);

}  // namespace tonalith::bench
