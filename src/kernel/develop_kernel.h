// The per-pixel develop stage and the per-pixel parts of the overlay passes.
//
// This source is built twice: to WebAssembly with SIMD128 for the page, and
// natively for the unit tests. It uses no library at all (not even libc), so
// the WebAssembly build needs no sysroot; everything it needs is here or is a
// compiler builtin that lowers to a single instruction.
//
// Every result must be byte-identical to the page's JavaScript kernel:
// double precision throughout, operations in the order the JavaScript
// evaluates them, and the clamped byte store's round-half-to-even. Factors
// that need a power function (the exposure gain) are computed by the caller
// and passed in, so both engines use the very same double.
#pragma once

#include <stdint.h>

#include "kernel/wasm_export.h"

namespace tonalith::kernel {

// Per-call factors of the develop stage. The page writes them as a
// Float64Array, so the field order is part of the interface with
// ui/developWasm.ts (factorIndex there).
struct DevelopFactors {
  double gain;        // 2^(exposure / 65)
  double contrast;    // 1 + contrast / 100
  double shadows;     // shadows / 190
  double highlights;  // highlights / 190
  double whites;      // whites / 160
  double blacks;      // blacks / 170
  double dehaze;      // 1 + dehaze / 190
  double fade;        // fade / 100
  double warmth;      // warmth / 550
  double tintRed;     // tint / 1050
  double tintGreen;   // tint / 720
  double cyan;        // cyanShadows / 250
  double golden;      // goldenHighlights / 270
  double saturation;  // 1 + saturation / 100
  double vibrance;    // vibrance / 100
  double vignette;    // vignette / 200
  double grain;       // grain / 160
};

constexpr int factorCount = sizeof(DevelopFactors) / sizeof(double);

// Where a buffer lies in the picture it is part of: its top-left corner and
// the whole picture's size. The vignette and the grain follow the pixel's
// place in the whole picture, so a part develops as that part of the whole.
struct Frame {
  uint32_t x, y, width, height;
};

// The grain hash of one pixel position, in -0.5 .. 0.5.
double grain_noise(uint32_t x, uint32_t y);

// The tone curve of one channel for each of the 256 byte values, after the
// exposure gain.
void build_tone_table(const DevelopFactors& f, double* table256);

// Develops width x height RGBA pixels in place; alpha is left as read.
// `tone` holds build_tone_table's result for `f`; `scratch` holds at least
// `width` doubles (the horizontal vignette term per column).
// With `frame` the pixels are that part of a larger picture.
void develop(uint8_t* pixels, uint32_t width, uint32_t height,
             const DevelopFactors& f, const double* tone, double* scratch,
             const Frame* frame = nullptr);

// The develop stage a row at a time, for passes that consume the picture
// as it is developed and so find each row still in the cache.
struct DevelopRows {
  uint32_t width, height;
  Frame frame;
  const DevelopFactors* f;
  const double* tone;
  double* qx;
#if defined(__wasm_simd128__)
  alignas(16) double both[512];
#endif
  // `scratch` as for develop(); it must outlive the rows.
  void begin(uint32_t width, uint32_t height, const DevelopFactors& f, const double* tone,
             double* scratch, const Frame* frame = nullptr);
  void row(uint8_t* px, uint32_t y) const;
};

// The contrast overlay: each pixel's copy through contrast(amount), blended
// over the pixel with source-over at `opacity` (0 < opacity). In place on
// `count` RGBA pixels.
void contrast_overlay(uint8_t* pixels, uint32_t count, double opacity, double amount);

// contrast_overlay's per-value tables, built once for a picture and applied
// to any run of its pixels.
struct ContrastTables {
  double opacity;
  double unit[256];
  double curve[256];
  uint8_t opaque[256];
  void build(double opacity, double amount);
  void apply(uint8_t* pixels, uint32_t count) const;
};

// How the blur overlay approximates its Gaussian, as the page computes it:
// three box sizes for larger deviations, or else integer weights in units of
// 2^-15 that add up to 2^15 (weights[0] at the centre, `radius` further ones
// each side).
struct BlurShape {
  int32_t boxes[3];  // all 0 when the weights apply
  int32_t radius;
  int32_t weights[8];
};

constexpr int maxBlurRadius = 7;

// Scratch the blur overlay with `shape` needs beyond the image, in bytes.
uint64_t blur_scratch_bytes(uint32_t width, uint32_t height, const BlurShape& shape);

// The blur overlay: the premultiplied bytes of the image (transparent black
// beyond its edges) blurred with `shape`, blended over the image with
// source-over at `opacity`, which `opacity15` gives in units of 2^-15
// (rounded, halves up) for the integer blend of opaque pixels. In place;
// `scratch` holds blur_scratch_bytes(width, height, shape) bytes, 16-byte
// aligned.
void blur_overlay(uint8_t* pixels, uint32_t width, uint32_t height, double opacity,
                  int32_t opacity15, const BlurShape& shape, uint8_t* scratch);

// develop(), then contrast_overlay() when `contrast` is given, then
// blur_overlay(), with the same bytes as that sequence. An opaque picture
// stays opaque through the first two, so there each row is developed just
// before the blur reads it. `scratch` holds blur_scratch_bytes() bytes and
// then `width` doubles.
void develop_blur_overlay(uint8_t* pixels, uint32_t width, uint32_t height,
                          const DevelopFactors& f, const double* tone,
                          const ContrastTables* contrast, double opacity, int32_t opacity15,
                          const BlurShape& shape, uint8_t* scratch,
                          const Frame* frame = nullptr);

}  // namespace tonalith::kernel
