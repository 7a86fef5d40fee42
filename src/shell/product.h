// The product as it ships: what the program's entry point hands to start-up.
// The integration tests and the benchmark start the very same product.
#pragma once

#include "shell/state.h"

namespace tonalith::shell {

const ProductConfig& shipped_product();
MenuConfig shipped_menu();

}  // namespace tonalith::shell
