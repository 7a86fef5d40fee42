// The clamped byte store that both kernel sources share.
#pragma once

#include <stdint.h>

namespace tonalith::kernel {

// The clamped byte store: clamp to 0..255, round half to even, NaN to 0.
inline uint8_t store_byte(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
#if defined(__wasm__)
  return static_cast<uint8_t>(__builtin_nearbyint(v));
#else
  // Adding and removing 2^52 leaves the nearest integer under the default
  // round-to-nearest-even mode, for any 0 <= v < 2^52.
  const double big = 4503599627370496.0;
  return static_cast<uint8_t>((v + big) - big);
#endif
}

}  // namespace tonalith::kernel
