#include "kernel/develop_kernel.h"
#include "kernel/store_byte.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

// A fused multiply-add would round once where the JavaScript rounds twice.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

namespace tonalith::kernel {
namespace {

// NaN passes through, as with Math.max and Math.min.
inline double max0(double v) { return v < 0.0 ? 0.0 : v; }
inline double min1(double v) { return v > 1.0 ? 1.0 : v; }
inline double absd(double v) { return v < 0.0 ? -v : v; }

// Vignette term of one coordinate: ((i - n/2) / (0.72 n))^2.
inline double vignette_term(uint32_t i, uint32_t n) {
  const double d = (static_cast<double>(i) - static_cast<double>(n) / 2) /
                   (0.72 * static_cast<double>(n));
  return d * d;
}

// One pixel, straight from the formulas; the SIMD loop below is the same
// arithmetic two lanes at a time.
inline void develop_pixel(uint8_t* p, const DevelopFactors& f,
                          const double* tone, double qx, double qy,
                          uint32_t x, uint32_t y) {
  const double m =
      (static_cast<double>(p[0]) / 255 + static_cast<double>(p[1]) / 255 +
       static_cast<double>(p[2]) / 255) /
      3;
  double r = tone[p[0]];
  double g = tone[p[1]];
  double b = tone[p[2]];

  const double ds = max0(1 - 1.65 * m);
  const double dh = max0(1.45 * (m - 0.35));
  const double cs = f.cyan * ds;
  const double gh = f.golden * dh;
  r = r + (f.warmth + f.tintRed - 0.65 * cs + gh);
  g = g + (0.28 * gh + 0.18 * cs - f.tintGreen);
  b = b - (f.warmth + 0.6 * gh - cs);

  const double l = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double spread = absd(r - g) + absd(g - b) + absd(b - r);
  const double k = f.saturation * (1 + f.vibrance * (1 - min1(spread)));
  r = l + (r - l) * k;
  g = l + (g - l) * k;
  b = l + (b - l) * k;

  const double v = 1 - f.vignette * min1(qx + qy);
  const double n = f.grain * grain_noise(x, y);
  p[0] = store_byte((r * v + n) * 255);
  p[1] = store_byte((g * v + n) * 255);
  p[2] = store_byte((b * v + n) * 255);
}

// `x0` is the row's first column in the whole picture, `y` its row there.
inline void develop_span(uint8_t* row, uint32_t from, uint32_t to,
                         const DevelopFactors& f, const double* tone,
                         const double* qx, double qy, uint32_t x0, uint32_t y) {
  for (uint32_t x = from; x < to; ++x)
    develop_pixel(row + 4 * x, f, tone, qx[x], qy, x0 + x, y);
}

#if defined(__wasm_simd128__)

constexpr double two32 = 4294967296.0;
constexpr double invTwo32 = 1.0 / 4294967296.0;

// Four pixels per step, as two f64x2 halves (pixels 0-1 and 2-3).
struct Quad {
  v128_t lo, hi;
};

inline v128_t f64x2_max0(v128_t v) { return wasm_f64x2_pmax(v, wasm_f64x2_const_splat(0.0)); }
inline v128_t f64x2_min1(v128_t v) { return wasm_f64x2_pmin(v, wasm_f64x2_const_splat(1.0)); }

// `both` holds {byte / 255, tone} per byte value; one load fetches both.
inline void lookup_pair(const double* both, const uint8_t* p, int a, int b, v128_t& unit,
                        v128_t& tone) {
  const v128_t va = wasm_v128_load(both + 2 * p[a]);
  const v128_t vb = wasm_v128_load(both + 2 * p[b]);
  unit = wasm_i64x2_shuffle(va, vb, 0, 2);
  tone = wasm_i64x2_shuffle(va, vb, 1, 3);
}

// The grain hash of two positions whose p values are in lanes 0 and 1 of h32
// (after the first xor-shift). The double product keeps its rounding; its
// low 32 bits come from an exact remainder by 2^32 in double precision.
inline v128_t noise_pair(v128_t h32) {
  const v128_t w = wasm_f64x2_mul(wasm_f64x2_convert_low_i32x4(h32),
                                  wasm_f64x2_const_splat(1274126177.0));
  const v128_t hiWord =
      wasm_f64x2_floor(wasm_f64x2_mul(w, wasm_f64x2_const_splat(invTwo32)));
  const v128_t low =
      wasm_f64x2_sub(w, wasm_f64x2_mul(hiWord, wasm_f64x2_const_splat(two32)));
  return wasm_u32x4_trunc_sat_f64x2_zero(low);
}

inline Quad grain_quad(uint32_t x, uint32_t y) {
  const v128_t xs = wasm_i32x4_add(wasm_i32x4_splat(static_cast<int32_t>(x)),
                                   wasm_i32x4_const(0, 1, 2, 3));
  const uint32_t yTerm = y * 668265263u;
  const v128_t p = wasm_i32x4_add(wasm_i32x4_mul(xs, wasm_i32x4_splat(374761393)),
                                  wasm_i32x4_splat(static_cast<int32_t>(yTerm)));
  const v128_t h = wasm_v128_xor(p, wasm_i32x4_shr(p, 13));
  const v128_t e01 = noise_pair(h);
  const v128_t e23 = noise_pair(wasm_i32x4_shuffle(h, h, 2, 3, 2, 3));
  const v128_t e = wasm_i32x4_shuffle(e01, e23, 0, 1, 4, 5);
  const v128_t u = wasm_v128_xor(e, wasm_i32x4_shr(e, 16));
  const v128_t half = wasm_f64x2_const_splat(0.5);
  const v128_t maxU = wasm_f64x2_const_splat(4294967295.0);
  Quad q;
  q.lo = wasm_f64x2_sub(wasm_f64x2_div(wasm_f64x2_convert_low_u32x4(u), maxU), half);
  q.hi = wasm_f64x2_sub(
      wasm_f64x2_div(wasm_f64x2_convert_low_u32x4(wasm_i32x4_shuffle(u, u, 2, 3, 2, 3)), maxU),
      half);
  return q;
}

struct Lanes {
  v128_t warmTint, tintGreen, warmth, cyan, golden, saturation, vibrance,
      vignette, grain;
};

// Develops two pixels whose unadjusted channel bytes (as doubles) and tone
// values are given; returns the three stored channels as rounded doubles
// before the byte conversion.
// `plain`: no vignette and no grain. Then v is exactly 1 and n is 0, and
// r x 1 + 0 differs from r at most in the sign of a zero, which the byte
// store does not see, so those steps are left out.
template <bool plain>
inline void develop_pair(const Lanes& c, v128_t R, v128_t G, v128_t B, v128_t& r,
                         v128_t& g, v128_t& b, v128_t q, v128_t n) {
  const v128_t k255 = wasm_f64x2_const_splat(255.0);
  const v128_t one = wasm_f64x2_const_splat(1.0);
  const v128_t m = wasm_f64x2_div(wasm_f64x2_add(wasm_f64x2_add(R, G), B),
                                  wasm_f64x2_const_splat(3.0));

  const v128_t ds =
      f64x2_max0(wasm_f64x2_sub(one, wasm_f64x2_mul(wasm_f64x2_const_splat(1.65), m)));
  const v128_t dh = f64x2_max0(wasm_f64x2_mul(
      wasm_f64x2_const_splat(1.45), wasm_f64x2_sub(m, wasm_f64x2_const_splat(0.35))));
  const v128_t cs = wasm_f64x2_mul(c.cyan, ds);
  const v128_t gh = wasm_f64x2_mul(c.golden, dh);

  r = wasm_f64x2_add(
      r, wasm_f64x2_add(
             wasm_f64x2_sub(c.warmTint, wasm_f64x2_mul(wasm_f64x2_const_splat(0.65), cs)), gh));
  g = wasm_f64x2_add(
      g, wasm_f64x2_sub(wasm_f64x2_add(wasm_f64x2_mul(wasm_f64x2_const_splat(0.28), gh),
                                       wasm_f64x2_mul(wasm_f64x2_const_splat(0.18), cs)),
                        c.tintGreen));
  b = wasm_f64x2_sub(
      b, wasm_f64x2_sub(
             wasm_f64x2_add(c.warmth, wasm_f64x2_mul(wasm_f64x2_const_splat(0.6), gh)), cs));

  const v128_t l = wasm_f64x2_add(
      wasm_f64x2_add(wasm_f64x2_mul(wasm_f64x2_const_splat(0.2126), r),
                     wasm_f64x2_mul(wasm_f64x2_const_splat(0.7152), g)),
      wasm_f64x2_mul(wasm_f64x2_const_splat(0.0722), b));
  const v128_t spread =
      wasm_f64x2_add(wasm_f64x2_add(wasm_f64x2_abs(wasm_f64x2_sub(r, g)),
                                    wasm_f64x2_abs(wasm_f64x2_sub(g, b))),
                     wasm_f64x2_abs(wasm_f64x2_sub(b, r)));
  const v128_t k = wasm_f64x2_mul(
      c.saturation,
      wasm_f64x2_add(one, wasm_f64x2_mul(c.vibrance, wasm_f64x2_sub(one, f64x2_min1(spread)))));
  r = wasm_f64x2_add(l, wasm_f64x2_mul(wasm_f64x2_sub(r, l), k));
  g = wasm_f64x2_add(l, wasm_f64x2_mul(wasm_f64x2_sub(g, l), k));
  b = wasm_f64x2_add(l, wasm_f64x2_mul(wasm_f64x2_sub(b, l), k));

  if (plain) {
    r = wasm_f64x2_nearest(wasm_f64x2_mul(r, k255));
    g = wasm_f64x2_nearest(wasm_f64x2_mul(g, k255));
    b = wasm_f64x2_nearest(wasm_f64x2_mul(b, k255));
    return;
  }
  const v128_t v = wasm_f64x2_sub(one, wasm_f64x2_mul(c.vignette, f64x2_min1(q)));
  r = wasm_f64x2_nearest(wasm_f64x2_mul(wasm_f64x2_add(wasm_f64x2_mul(r, v), n), k255));
  g = wasm_f64x2_nearest(wasm_f64x2_mul(wasm_f64x2_add(wasm_f64x2_mul(g, v), n), k255));
  b = wasm_f64x2_nearest(wasm_f64x2_mul(wasm_f64x2_add(wasm_f64x2_mul(b, v), n), k255));
}

// Rounded doubles of two halves to one i32x4, clamped to 0..255 with NaN
// as 0, as in the byte store. Added to 2^52, a whole number in that range
// is the low word of the sum's bits: cheaper than the saturating conversion.
inline v128_t byte_bits(v128_t v) {
  const v128_t clamped =
      wasm_f64x2_pmin(wasm_f64x2_const_splat(255.0), wasm_f64x2_pmax(wasm_f64x2_const_splat(0.0), v));
  return wasm_f64x2_add(clamped, wasm_f64x2_const_splat(4503599627370496.0));
}

inline v128_t to_i32(v128_t lo, v128_t hi) {
  return wasm_i32x4_shuffle(byte_bits(lo), byte_bits(hi), 0, 2, 4, 6);
}

// Kept out of line: engines that tier up compiled code between calls (V8
// does, without on-stack replacement) then run the optimised row loop from
// the first image on, not only from the next.
template <bool plain>
__attribute__((noinline)) void develop_row_simd(uint8_t* row, uint32_t width, const DevelopFactors& f,
                      const double* tone, const double* both, const double* qx, double qy,
                      uint32_t x0, uint32_t y) {
  Lanes c;
  c.warmTint = wasm_f64x2_splat(f.warmth + f.tintRed);
  c.tintGreen = wasm_f64x2_splat(f.tintGreen);
  c.warmth = wasm_f64x2_splat(f.warmth);
  c.cyan = wasm_f64x2_splat(f.cyan);
  c.golden = wasm_f64x2_splat(f.golden);
  c.saturation = wasm_f64x2_splat(f.saturation);
  c.vibrance = wasm_f64x2_splat(f.vibrance);
  c.vignette = wasm_f64x2_splat(f.vignette);
  c.grain = wasm_f64x2_splat(f.grain);
  const v128_t qyv = wasm_f64x2_splat(qy);
  const bool grain = f.grain != 0.0;
  const v128_t zero = wasm_f64x2_const_splat(0.0);

  uint32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    uint8_t* p = row + 4 * x;
    const v128_t px = wasm_v128_load(p);
    // R0 holds byte / 255 of the red bytes of pixels 0 and 1, r0 their tone
    // values; the ...1 vectors hold pixels 2 and 3.
    v128_t R0, G0, B0, R1, G1, B1, r0, g0, b0, r1, g1, b1;
    lookup_pair(both, p, 0, 4, R0, r0);
    lookup_pair(both, p, 1, 5, G0, g0);
    lookup_pair(both, p, 2, 6, B0, b0);
    lookup_pair(both, p, 8, 12, R1, r1);
    lookup_pair(both, p, 9, 13, G1, g1);
    lookup_pair(both, p, 10, 14, B1, b1);

    v128_t q0 = zero, q1 = zero, n0 = zero, n1 = zero;
    if (!plain) {
      q0 = wasm_f64x2_add(wasm_v128_load(qx + x), qyv);
      q1 = wasm_f64x2_add(wasm_v128_load(qx + x + 2), qyv);
      if (grain) {
        const Quad nz = grain_quad(x0 + x, y);
        n0 = wasm_f64x2_mul(c.grain, nz.lo);
        n1 = wasm_f64x2_mul(c.grain, nz.hi);
      }
    }
    develop_pair<plain>(c, R0, G0, B0, r0, g0, b0, q0, n0);
    develop_pair<plain>(c, R1, G1, B1, r1, g1, b1, q1, n1);

    const v128_t rg = wasm_i16x8_narrow_i32x4(to_i32(r0, r1), to_i32(g0, g1));
    const v128_t bi = to_i32(b0, b1);
    const v128_t bb = wasm_i16x8_narrow_i32x4(bi, bi);
    const v128_t bytes = wasm_u8x16_narrow_i16x8(rg, bb);
    wasm_v128_store(p, wasm_i8x16_shuffle(bytes, px, 0, 4, 8, 19, 1, 5, 9, 23, 2, 6, 10,
                                          27, 3, 7, 11, 31));
  }
  develop_span(row, x, width, f, tone, qx, qy, x0, y);
}

#endif

}  // namespace

double grain_noise(uint32_t x, uint32_t y) {
  const uint32_t p = x * 374761393u + y * 668265263u;
  const int32_t a = static_cast<int32_t>(p);
  const int32_t h = a ^ (a >> 13);
  const double w = static_cast<double>(h) * 1274126177.0;
  const int32_t e = static_cast<int32_t>(static_cast<uint32_t>(
      static_cast<uint64_t>(static_cast<int64_t>(w))));
  const uint32_t u = static_cast<uint32_t>(e ^ (e >> 16));
  return static_cast<double>(u) / 4294967295.0 - 0.5;
}

void build_tone_table(const DevelopFactors& f, double* table256) {
  for (int i = 0; i < 256; ++i) {
    const double c = static_cast<double>(i) / 255 * f.gain;
    double t = (c - 0.5) * f.contrast + 0.5;
    const double ws = max0(1 - 2 * t);
    const double wh = max0(2 * t - 1);
    t = t + (f.shadows * ws - f.highlights * wh);
    const double lo = max0(t);
    const double hi = max0(1 - t);
    t = t + (f.whites * (lo * lo * lo) + f.blacks * (hi * hi * hi));
    t = (t - 0.5) * f.dehaze + 0.5;
    table256[i] = 0.16 * f.fade + (1 - 0.23 * f.fade) * t;
  }
}

void DevelopRows::begin(uint32_t w, uint32_t h, const DevelopFactors& factors, const double* toneTable,
                        double* scratch, const Frame* part) {
  width = w;
  height = h;
  frame = part ? *part : Frame{0, 0, w, h};
  f = &factors;
  tone = toneTable;
  qx = scratch;
  for (uint32_t x = 0; x < width; ++x) qx[x] = vignette_term(frame.x + x, frame.width);
#if defined(__wasm_simd128__)
  // byte / 255 and the tone value side by side, looked up together: cheaper
  // than three vector divisions and separate lane inserts per pixel pair.
  for (int i = 0; i < 256; ++i) {
    both[2 * i] = static_cast<double>(i) / 255;
    both[2 * i + 1] = tone[i];
  }
#endif
}

void DevelopRows::row(uint8_t* px, uint32_t row) const {
  const uint32_t y = frame.y + row;
  const double qy = vignette_term(y, frame.height);
#if defined(__wasm_simd128__)
  if (f->vignette == 0.0 && f->grain == 0.0) {
    develop_row_simd<true>(px, width, *f, tone, both, qx, qy, frame.x, y);
  } else {
    develop_row_simd<false>(px, width, *f, tone, both, qx, qy, frame.x, y);
  }
#else
  develop_span(px, 0, width, *f, tone, qx, qy, frame.x, y);
#endif
}

void develop(uint8_t* pixels, uint32_t width, uint32_t height,
             const DevelopFactors& f, const double* tone, double* scratch, const Frame* frame) {
  DevelopRows rows;
  rows.begin(width, height, f, tone, scratch, frame);
  const uint64_t stride = static_cast<uint64_t>(width) * 4;
  for (uint32_t y = 0; y < height; ++y) rows.row(pixels + stride * y, y);
}

namespace {

inline double clamp01(double v) {
  // max(0, min(1, v)), NaN passing through as in Math.max and Math.min.
  return max0(v > 1.0 ? 1.0 : v);
}

// Source-over of the filtered copy (premultiplied colour `srcPremul`, alpha
// `as`) over the pixel's own channel (alpha `ad`), stored as a byte.
inline uint8_t composite_over(double srcPremul, double as, double ad, uint8_t channel) {
  const double outA = as + ad * (1 - as);
  if (outA <= 0) return 0;
  const double dst = static_cast<double>(channel) / 255 * ad;
  return store_byte((srcPremul + dst * (1 - as)) / outA * 255);
}

}  // namespace

void ContrastTables::build(double op, double amount) {
  opacity = op;
  for (int v = 0; v < 256; ++v) {
    unit[v] = static_cast<double>(v) / 255;
    curve[v] = clamp01((unit[v] - 0.5) * amount + 0.5);
    opaque[v] = store_byte((opacity * curve[v] + (1 - opacity) * unit[v]) * 255);
  }
}

void ContrastTables::apply(uint8_t* pixels, uint32_t count) const {
  for (uint64_t i = 0, end = static_cast<uint64_t>(count) * 4; i < end; i += 4) {
    uint8_t* p = pixels + i;
    const uint8_t a = p[3];
    if (a == 255) {
      // An opaque pixel's result depends on its channel byte alone.
      p[0] = opaque[p[0]];
      p[1] = opaque[p[1]];
      p[2] = opaque[p[2]];
      continue;
    }
    if (a == 0) continue;
    const double ad = unit[a];
    const double as = ad * opacity;
    const uint8_t r = composite_over(curve[p[0]] * as, as, ad, p[0]);
    const uint8_t g = composite_over(curve[p[1]] * as, as, ad, p[1]);
    const uint8_t b = composite_over(curve[p[2]] * as, as, ad, p[2]);
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = store_byte((as + ad * (1 - as)) * 255);
  }
}

void contrast_overlay(uint8_t* pixels, uint32_t count, double opacity, double amount) {
  ContrastTables t;
  t.build(opacity, amount);
  t.apply(pixels, count);
}

}  // namespace tonalith::kernel
