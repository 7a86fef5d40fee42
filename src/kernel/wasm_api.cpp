// The WebAssembly module's entry points. The page owns the memory layout:
// it writes the factors, the tone table (built by the page's own code, so
// both engines use the same doubles) and the blur shape into the static
// blocks below, places the pixels at or after __heap_base, and grows the
// memory itself.
#include "kernel/develop_kernel.h"

namespace {

tonalith::kernel::DevelopFactors factors;
double toneTable[256];
// The part of the whole picture that the pixels are: x, y, width, height.
tonalith::kernel::Frame frame;

}  // namespace

TN_EXPORT("factors") double* tn_factors() { return &factors.gain; }

TN_EXPORT("frame") uint32_t* tn_frame() { return &frame.x; }

TN_EXPORT("tone_table") double* tn_tone_table() { return toneTable; }

TN_EXPORT("develop")
void tn_develop(uint8_t* pixels, uint32_t width, uint32_t height, double* scratch) {
  tonalith::kernel::develop(pixels, width, height, factors, toneTable, scratch, &frame);
}

TN_EXPORT("grain_noise") double tn_grain_noise(uint32_t x, uint32_t y) {
  return tonalith::kernel::grain_noise(x, y);
}

namespace {

tonalith::kernel::BlurShape blurShape;

}  // namespace

TN_EXPORT("blur_shape") int32_t* tn_blur_shape() { return blurShape.boxes; }

TN_EXPORT("blur_scratch_bytes") double tn_blur_scratch_bytes(uint32_t width, uint32_t height) {
  return static_cast<double>(tonalith::kernel::blur_scratch_bytes(width, height, blurShape));
}

TN_EXPORT("contrast_overlay")
void tn_contrast_overlay(uint8_t* pixels, uint32_t count, double opacity, double amount) {
  tonalith::kernel::contrast_overlay(pixels, count, opacity, amount);
}

TN_EXPORT("blur_overlay")
void tn_blur_overlay(uint8_t* pixels, uint32_t width, uint32_t height, double opacity,
                     int32_t opacity15, uint8_t* scratch) {
  tonalith::kernel::blur_overlay(pixels, width, height, opacity, opacity15, blurShape, scratch);
}

// contrastOpacity 0 leaves the contrast overlay out.
TN_EXPORT("develop_blur_overlay")
void tn_develop_blur_overlay(uint8_t* pixels, uint32_t width, uint32_t height, double contrastOpacity,
                             double contrastAmount, double opacity, int32_t opacity15, uint8_t* scratch) {
  tonalith::kernel::ContrastTables contrast;
  if (contrastOpacity > 0) contrast.build(contrastOpacity, contrastAmount);
  tonalith::kernel::develop_blur_overlay(pixels, width, height, factors, toneTable,
                                         contrastOpacity > 0 ? &contrast : nullptr, opacity, opacity15,
                                         blurShape, scratch, &frame);
}
