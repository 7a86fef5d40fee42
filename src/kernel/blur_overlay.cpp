// The blur overlay: integer arithmetic on premultiplied bytes, the same
// roundings as ui/develop.ts's blurOverlay, so both give the same bytes.
//
// Every pass ends on a byte and every sum is exact, so the order in which a
// window's samples are added never matters. That leaves this source free to
// work in the order that suits the machine: the picture streams through once,
// row by row. Each row is blurred across as it comes, the three vertical box
// passes follow a few rows behind, each keeping only the rows its window
// still needs, and the finished row is blended over its picture row at once.
// Nothing image-sized is allocated, and the picture is read from memory once.
//
// The WebAssembly build runs the hot loops in 16-bit lanes, eight at a time;
// the native build (the unit tests) runs the scalar loops, which are also the
// tails of the vector ones and the path of boxes wider than 128.
#include "kernel/develop_kernel.h"
#include "kernel/store_byte.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace tonalith::kernel {
namespace {

// c x a / 255 rounded (the product of two bytes is never halfway).
inline uint32_t div255(uint32_t v) {
  const uint32_t t = v + 128;
  return (t + (t >> 8)) >> 8;
}

inline uint64_t align16(uint64_t n) { return (n + 15) & ~uint64_t{15}; }

// One box pass: its window and the fixed-point reciprocal of its size. A
// window sum s becomes (s * scale + 2^(shift - 1)) >> shift; up to a box of
// 128 the shift is 15, which i16x8.q15mulr_sat computes exactly.
struct Box {
  int32_t d, lo, hi, scale, shift;
};

Box box_of(int32_t d, int pass) {
  Box b{};
  b.d = d;
  // An even box leans left on the first pass and right on the second, so the
  // pair stays centred; an odd box is centred on the sample.
  b.lo = d % 2 == 1 ? (d - 1) / 2 : pass == 0 ? d / 2 : d / 2 - 1;
  b.hi = d - 1 - b.lo;
  b.shift = d <= 128 ? 15 : 22;
  b.scale = static_cast<int32_t>(((int64_t{1} << (b.shift + 1)) + d) / (2 * int64_t{d}));
  return b;
}

struct Plan {
  bool boxes;
  Box box[3];
  int32_t reach;  // how far the passes spread a sample to either side
  int32_t pad;    // zero pixels either side of the line buffers
  uint64_t rowBytes;
  // Byte offsets into the scratch.
  uint64_t line, lineA, lineB, rings[3], acc[3], zero, out, total;
};

Plan plan_of(uint32_t width, const BlurShape& shape) {
  Plan p{};
  p.boxes = shape.boxes[0] > 0;
  p.rowBytes = uint64_t{width} * 4;
  int32_t widest = 0;
  if (p.boxes) {
    for (int pass = 0; pass < 3; ++pass) {
      p.box[pass] = box_of(shape.boxes[pass], pass);
      p.reach += p.box[pass].lo > p.box[pass].hi ? p.box[pass].lo : p.box[pass].hi;
      if (shape.boxes[pass] > widest) widest = shape.boxes[pass];
    }
    // Room beyond the reach for the widest window's far end, and for the
    // vector loop's pair of pixels.
    p.pad = p.reach + widest + 4;
  } else {
    p.reach = shape.radius;
    p.pad = shape.radius;
  }
  const uint64_t lineBytes = (uint64_t{width} + 2 * static_cast<uint64_t>(p.pad)) * 4;
  uint64_t at = 0;
  p.line = at;
  at += align16(lineBytes);
  if (p.boxes) {
    p.lineA = at;
    at += align16(lineBytes * 2);
    p.lineB = at;
    at += align16(lineBytes * 2);
    // A stage keeps its last d input rows and the one coming in.
    for (int pass = 0; pass < 3; ++pass) {
      p.rings[pass] = at;
      at += align16(p.rowBytes * static_cast<uint64_t>(p.box[pass].d + 1));
    }
    for (int pass = 0; pass < 3; ++pass) {
      p.acc[pass] = at;
      at += align16(p.rowBytes * 4);
    }
  } else {
    // Rows of 16-bit samples.
    p.rings[0] = at;
    at += align16(p.rowBytes * 2 * static_cast<uint64_t>(2 * shape.radius + 1));
  }
  // Zeros enough for a row of 16-bit samples too.
  p.zero = at;
  at += align16(p.rowBytes * 2);
  p.out = at;
  at += align16(p.rowBytes);
  p.total = at;
  return p;
}

void fill_zero(uint8_t* p, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) p[i] = 0;
}

bool all_opaque(const uint8_t* px, uint64_t count) {
  uint64_t i = 0;
#if defined(__wasm_simd128__)
  v128_t all = wasm_i32x4_splat(-1);
  for (; i + 4 <= count; i += 4) all = wasm_v128_and(all, wasm_v128_load(px + i * 4));
  if (!wasm_i32x4_all_true(wasm_i32x4_eq(wasm_v128_and(all, wasm_i32x4_splat(static_cast<int32_t>(0xff000000u))),
                                         wasm_i32x4_splat(static_cast<int32_t>(0xff000000u)))))
    return false;
#endif
  for (; i < count; ++i)
    if (px[i * 4 + 3] != 255) return false;
  return true;
}

// The premultiplied bytes of one row: colour x alpha / 255, alpha as it is.
void premultiply_row(const uint8_t* src, uint8_t* dst, uint64_t n, bool opaque) {
  uint64_t i = 0;
  if (opaque) {
    for (; i < n; ++i) dst[i] = src[i];
    return;
  }
#if defined(__wasm_simd128__)
  const v128_t alphaLanes = wasm_i32x4_splat(static_cast<int32_t>(0xff000000u));
  const v128_t k128 = wasm_i16x8_splat(128);
  for (; i + 16 <= n; i += 16) {
    const v128_t c = wasm_v128_load(src + i);
    const v128_t a = wasm_i8x16_shuffle(c, c, 3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    v128_t lo = wasm_i16x8_add(wasm_u16x8_extmul_low_u8x16(c, a), k128);
    v128_t hi = wasm_i16x8_add(wasm_u16x8_extmul_high_u8x16(c, a), k128);
    lo = wasm_u16x8_shr(wasm_i16x8_add(lo, wasm_u16x8_shr(lo, 8)), 8);
    hi = wasm_u16x8_shr(wasm_i16x8_add(hi, wasm_u16x8_shr(hi, 8)), 8);
    const v128_t pm = wasm_u8x16_narrow_i16x8(lo, hi);
    wasm_v128_store(dst + i, wasm_v128_bitselect(c, pm, alphaLanes));
  }
#endif
  for (; i < n; i += 4) {
    const uint32_t a = src[i + 3];
    dst[i] = static_cast<uint8_t>(div255(src[i] * a));
    dst[i + 1] = static_cast<uint8_t>(div255(src[i + 1] * a));
    dst[i + 2] = static_cast<uint8_t>(div255(src[i + 2] * a));
    dst[i + 3] = static_cast<uint8_t>(a);
  }
}

// ---------------------------------------------------------------------------
// Across a row: three box passes on a line of 16-bit samples (four channels
// per pixel) with `pad` zero pixels either side.

void box_pass_scalar(const int16_t* in, int16_t* out, int32_t from, int32_t to, const Box& b) {
  const int32_t half = 1 << (b.shift - 1);
  for (int c = 0; c < 4; ++c) {
    int32_t sum = 0;
    for (int32_t j = from - b.lo; j <= from + b.hi; ++j) sum += in[j * 4 + c];
    for (int32_t x = from; x < to; ++x) {
      out[x * 4 + c] = static_cast<int16_t>((sum * b.scale + half) >> b.shift);
      sum += in[(x + b.hi + 1) * 4 + c] - in[(x - b.lo) * 4 + c];
    }
  }
}

#if defined(__wasm_simd128__)
// Two neighbouring pixels per vector, lane for lane the scalar pass, two
// steps at a time. The sums wrap in between but always come back in range.
void box_pass_simd(const int16_t* in, int16_t* out, int32_t from, int32_t to, const Box& b) {
  const v128_t scale = wasm_i16x8_splat(static_cast<int16_t>(b.scale));
  const auto pair = [in](int32_t x) { return wasm_v128_load(in + x * 4); };
  v128_t sum = wasm_i16x8_splat(0);
  for (int32_t j = from - b.lo; j <= from + b.hi; ++j) sum = wasm_i16x8_add(sum, pair(j));
  for (int32_t x = from; x < to; x += 2) {
    wasm_v128_store(out + x * 4, wasm_i16x8_q15mulr_sat(sum, scale));
    sum = wasm_i16x8_add(sum, wasm_i16x8_add(pair(x + b.hi + 1), pair(x + b.hi + 2)));
    sum = wasm_i16x8_sub(sum, wasm_i16x8_add(pair(x - b.lo), pair(x - b.lo + 1)));
  }
}
#endif

void box_pass(const int16_t* in, int16_t* out, int32_t from, int32_t to, const Box& b) {
#if defined(__wasm_simd128__)
  // An odd stretch gets one more pixel at its end: it lies beyond the
  // reach, where the pass gives 0 as the line beyond it holds.
  if (b.shift == 15) return box_pass_simd(in, out, from, to + ((to - from) & 1), b);
#endif
  box_pass_scalar(in, out, from, to, b);
}

void boxes_across(const uint8_t* premul, uint32_t width, const Plan& p, int16_t* a, int16_t* b,
                  uint8_t* out) {
  const int64_t n = int64_t{width} * 4;
  int16_t* centre = a + p.pad * 4;
  int64_t i = 0;
#if defined(__wasm_simd128__)
  for (; i + 16 <= n; i += 16) {
    const v128_t v = wasm_v128_load(premul + i);
    wasm_v128_store(centre + i, wasm_u16x8_extend_low_u8x16(v));
    wasm_v128_store(centre + i + 8, wasm_u16x8_extend_high_u8x16(v));
  }
#endif
  for (; i < n; ++i) centre[i] = premul[i];
  // The second pass left its values beside the row in `a`; the first pass
  // of this row must find zeros there.
  for (int64_t j = (p.pad - p.reach) * 4; j < p.pad * 4; ++j) a[j] = 0;
  for (int64_t j = (p.pad + width) * 4, e = (p.pad + width + p.reach + 2) * 4; j < e; ++j) a[j] = 0;
  const int32_t from = p.pad - p.reach;
  const int32_t to = p.pad + static_cast<int32_t>(width) + p.reach;
  box_pass(a, b, from, to, p.box[0]);
  box_pass(b, a, from, to, p.box[1]);
  box_pass(a, b, from, to, p.box[2]);
  const int16_t* result = b + p.pad * 4;
  i = 0;
#if defined(__wasm_simd128__)
  for (; i + 16 <= n; i += 16) {
    wasm_v128_store(out + i, wasm_u8x16_narrow_i16x8(wasm_v128_load(result + i), wasm_v128_load(result + i + 8)));
  }
#endif
  for (; i < n; ++i) out[i] = static_cast<uint8_t>(result[i]);
}

// ---------------------------------------------------------------------------
// Down the columns: one box pass of a stream of rows. Each pushed row is
// added to the running sums, the row that left the window subtracted, and the
// pass's row `hi` rows back comes out.

struct Stage {
  Box box;
  uint8_t* ring;  // box.d + 1 rows: the window and the row coming in
  int32_t* acc;   // one running sum per byte of a row
  uint32_t pushed;
};

uint8_t* incoming(const Stage& s, uint64_t rowBytes) {
  return s.ring + (s.pushed % static_cast<uint32_t>(s.box.d + 1)) * rowBytes;
}

template <typename Acc>
void box_down_scalar(const uint8_t* in, const uint8_t* old, Acc* acc, uint8_t* out, uint64_t from,
                     uint64_t to, const Box& b) {
  const int32_t half = 1 << (b.shift - 1);
  for (uint64_t i = from; i < to; ++i) {
    const int32_t sum = static_cast<int32_t>(acc[i]) + in[i] - old[i];
    acc[i] = static_cast<Acc>(sum);
    out[i] = static_cast<uint8_t>((sum * b.scale + half) >> b.shift);
  }
}

// Pushes the row written at incoming(s) and writes the pass's next row to `out`.
void push_row(Stage& s, const uint8_t* zero, uint8_t* out, uint64_t rowBytes) {
  const uint32_t slots = static_cast<uint32_t>(s.box.d) + 1;
  const uint8_t* in = s.ring + (s.pushed % slots) * rowBytes;
  const uint8_t* old =
      s.pushed >= static_cast<uint32_t>(s.box.d) ? s.ring + ((s.pushed + 1) % slots) * rowBytes : zero;
  ++s.pushed;
#if defined(__wasm_simd128__)
  if (s.box.shift == 15) {
    // Sums of up to 128 bytes fit 16-bit lanes.
    int16_t* acc = reinterpret_cast<int16_t*>(s.acc);
    const v128_t scale = wasm_i16x8_splat(static_cast<int16_t>(s.box.scale));
    uint64_t i = 0;
    for (; i + 16 <= rowBytes; i += 16) {
      const v128_t vin = wasm_v128_load(in + i);
      const v128_t vold = wasm_v128_load(old + i);
      v128_t lo = wasm_v128_load(acc + i);
      v128_t hi = wasm_v128_load(acc + i + 8);
      lo = wasm_i16x8_sub(wasm_i16x8_add(lo, wasm_u16x8_extend_low_u8x16(vin)), wasm_u16x8_extend_low_u8x16(vold));
      hi = wasm_i16x8_sub(wasm_i16x8_add(hi, wasm_u16x8_extend_high_u8x16(vin)), wasm_u16x8_extend_high_u8x16(vold));
      wasm_v128_store(acc + i, lo);
      wasm_v128_store(acc + i + 8, hi);
      wasm_v128_store(out + i, wasm_u8x16_narrow_i16x8(wasm_i16x8_q15mulr_sat(lo, scale),
                                                       wasm_i16x8_q15mulr_sat(hi, scale)));
    }
    box_down_scalar(in, old, acc, out, i, rowBytes, s.box);
    return;
  }
#endif
  box_down_scalar(in, old, s.acc, out, 0, rowBytes, s.box);
}

// ---------------------------------------------------------------------------
// The Gaussian of small deviations: out = (sum of weight x sample + 2^14) >> 15
// over 2 radius + 1 taps, each tap a pointer to bytes (pixels of a padded line
// across, rows down). taps[radius] is the centre.

#if defined(__wasm_simd128__)
// Interleaves two sets of eight 16-bit sums, so that i32x4.dot_i16x8_s
// weighs two taps at once: lanes a0 b0 a1 b1 a2 b2 a3 b3, and the upper four.
inline v128_t pair_low(v128_t a, v128_t b) { return wasm_i16x8_shuffle(a, b, 0, 8, 1, 9, 2, 10, 3, 11); }
inline v128_t pair_high(v128_t a, v128_t b) { return wasm_i16x8_shuffle(a, b, 4, 12, 5, 13, 6, 14, 7, 15); }
#endif

#if defined(__wasm_simd128__)
// Sixteen samples as two vectors of eight 16-bit lanes, from bytes or from
// 16-bit samples, and back.
inline void load16(const uint8_t* p, v128_t& lo, v128_t& hi) {
  const v128_t v = wasm_v128_load(p);
  lo = wasm_u16x8_extend_low_u8x16(v);
  hi = wasm_u16x8_extend_high_u8x16(v);
}
inline void load16(const uint16_t* p, v128_t& lo, v128_t& hi) {
  lo = wasm_v128_load(p);
  hi = wasm_v128_load(p + 8);
}
inline void store16(uint8_t* p, v128_t lo, v128_t hi) { wasm_v128_store(p, wasm_u8x16_narrow_i16x8(lo, hi)); }
inline void store16(uint16_t* p, v128_t lo, v128_t hi) {
  wasm_v128_store(p, lo);
  wasm_v128_store(p + 8, hi);
}
#endif

// The radius is a template argument so the vector loop unrolls and keeps its
// sums in registers. The rows between the two directions are kept as 16-bit
// samples (their values are still bytes), which spares the vertical taps the
// widening of every row each of the 2 r + 1 times it is read.
template <int32_t r, typename In, typename Out>
void gauss_taps_of(const In* const* taps, const int32_t* w, Out* out, uint64_t n) {
  uint64_t i = 0;
#if defined(__wasm_simd128__)
  // The centre and the r sums of a tap pair, weighed two at a time: the
  // weights (each below 2^15) of term 2g and 2g + 1 in one vector.
  constexpr int32_t groups = (r + 2) / 2;
  v128_t wg[groups];
  for (int32_t g = 0; g < groups; ++g) {
    const int16_t w0 = static_cast<int16_t>(w[2 * g]);
    const int16_t w1 = static_cast<int16_t>(2 * g + 1 <= r ? w[2 * g + 1] : 0);
    wg[g] = wasm_i16x8_make(w0, w1, w0, w1, w0, w1, w0, w1);
  }
  const v128_t half = wasm_i32x4_splat(1 << 14);
  const v128_t none = wasm_i16x8_splat(0);
  for (; i + 16 <= n; i += 16) {
    v128_t lo[r + 2];
    v128_t hi[r + 2];
    load16(taps[r] + i, lo[0], hi[0]);
    for (int32_t k = 1; k <= r; ++k) {
      v128_t mlo, mhi, plo, phi;
      load16(taps[r - k] + i, mlo, mhi);
      load16(taps[r + k] + i, plo, phi);
      lo[k] = wasm_i16x8_add(mlo, plo);
      hi[k] = wasm_i16x8_add(mhi, phi);
    }
    lo[r + 1] = none;
    hi[r + 1] = none;
    v128_t a0 = half, a1 = half, a2 = half, a3 = half;
    for (int32_t g = 0; g < groups; ++g) {
      a0 = wasm_i32x4_add(a0, wasm_i32x4_dot_i16x8(pair_low(lo[2 * g], lo[2 * g + 1]), wg[g]));
      a1 = wasm_i32x4_add(a1, wasm_i32x4_dot_i16x8(pair_high(lo[2 * g], lo[2 * g + 1]), wg[g]));
      a2 = wasm_i32x4_add(a2, wasm_i32x4_dot_i16x8(pair_low(hi[2 * g], hi[2 * g + 1]), wg[g]));
      a3 = wasm_i32x4_add(a3, wasm_i32x4_dot_i16x8(pair_high(hi[2 * g], hi[2 * g + 1]), wg[g]));
    }
    store16(out + i, wasm_u16x8_narrow_i32x4(wasm_i32x4_shr(a0, 15), wasm_i32x4_shr(a1, 15)),
            wasm_u16x8_narrow_i32x4(wasm_i32x4_shr(a2, 15), wasm_i32x4_shr(a3, 15)));
  }
#endif
  for (; i < n; ++i) {
    int32_t acc = w[0] * taps[r][i];
    for (int32_t k = 1; k <= r; ++k) acc += w[k] * (taps[r - k][i] + taps[r + k][i]);
    out[i] = static_cast<Out>((acc + (1 << 14)) >> 15);
  }
}

template <typename In, typename Out>
void gauss_taps(const In* const* taps, const BlurShape& shape, Out* out, uint64_t n) {
  static_assert(maxBlurRadius == 7, "one case per radius");
  switch (shape.radius) {
    case 1: return gauss_taps_of<1>(taps, shape.weights, out, n);
    case 2: return gauss_taps_of<2>(taps, shape.weights, out, n);
    case 3: return gauss_taps_of<3>(taps, shape.weights, out, n);
    case 4: return gauss_taps_of<4>(taps, shape.weights, out, n);
    case 5: return gauss_taps_of<5>(taps, shape.weights, out, n);
    case 6: return gauss_taps_of<6>(taps, shape.weights, out, n);
    default: return gauss_taps_of<7>(taps, shape.weights, out, n);
  }
}

// ---------------------------------------------------------------------------
// The blend of the blurred row over the picture's row. An opaque pixel stays
// opaque, and its colour c becomes
//   c + ((opacity15 x (blurred - round(c x blurredAlpha / 255))) >> 15);
// a translucent one is composited and unpremultiplied in doubles, its colour
// rounded down. Both round down, as a canvas's 8-bit compositor does.

// The clamped byte store, rounding down.
inline uint8_t floor_byte(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<uint8_t>(v);
}

void blend_pixel(uint8_t* px, const uint8_t* bl, double opacity, int32_t opacity15) {
  const uint32_t a = px[3];
  const uint32_t ba = bl[3];
  if (a == 255) {
    for (int c = 0; c < 3; ++c) {
      const int32_t v = px[c];
      const int32_t diff = static_cast<int32_t>(bl[c]) - static_cast<int32_t>(div255(static_cast<uint32_t>(v) * ba));
      const int32_t t = v + ((opacity15 * diff) >> 15);
      px[c] = static_cast<uint8_t>(t < 0 ? 0 : t > 255 ? 255 : t);
    }
    return;
  }
  const double ad = static_cast<double>(a) / 255;
  const double as = static_cast<double>(ba) / 255 * opacity;
  const double outA = as + ad * (1 - as);
  if (outA <= 0) return;
  for (int c = 0; c < 3; ++c) {
    px[c] = floor_byte((static_cast<double>(bl[c]) / 255 * opacity + static_cast<double>(px[c]) / 255 * ad * (1 - as)) /
                       outA * 255);
  }
  px[3] = store_byte(outA * 255);
}

#if defined(__wasm_simd128__)
// (a x b) >> 15 lane by lane, the product in 32 bits.
inline v128_t scale_down(v128_t a, v128_t b) {
  return wasm_i16x8_narrow_i32x4(wasm_i32x4_shr(wasm_i32x4_extmul_low_i16x8(a, b), 15),
                                 wasm_i32x4_shr(wasm_i32x4_extmul_high_i16x8(a, b), 15));
}
#endif

void blend_row(uint8_t* px, const uint8_t* bl, uint32_t width, double opacity, int32_t opacity15) {
  uint32_t x = 0;
#if defined(__wasm_simd128__)
  const v128_t alphaLanes = wasm_i32x4_splat(static_cast<int32_t>(0xff000000u));
  const v128_t op = wasm_i16x8_splat(static_cast<int16_t>(opacity15));
  const v128_t k128 = wasm_i16x8_splat(128);
  for (; x + 4 <= width; x += 4) {
    uint8_t* p = px + x * 4;
    const v128_t c = wasm_v128_load(p);
    if (!wasm_i32x4_all_true(wasm_i32x4_eq(wasm_v128_and(c, alphaLanes), alphaLanes))) {
      for (uint32_t k = 0; k < 4; ++k) blend_pixel(p + k * 4, bl + (x + k) * 4, opacity, opacity15);
      continue;
    }
    const v128_t b = wasm_v128_load(bl + x * 4);
    const v128_t clo = wasm_u16x8_extend_low_u8x16(c);
    const v128_t chi = wasm_u16x8_extend_high_u8x16(c);
    // Away from the edges the blurred alpha is 255, and c x 255 / 255 is c.
    v128_t qlo = clo;
    v128_t qhi = chi;
    if (!wasm_i32x4_all_true(wasm_i32x4_eq(wasm_v128_and(b, alphaLanes), alphaLanes))) {
      const v128_t ba = wasm_i8x16_shuffle(b, b, 3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
      qlo = wasm_i16x8_add(wasm_u16x8_extmul_low_u8x16(c, ba), k128);
      qhi = wasm_i16x8_add(wasm_u16x8_extmul_high_u8x16(c, ba), k128);
      qlo = wasm_u16x8_shr(wasm_i16x8_add(qlo, wasm_u16x8_shr(qlo, 8)), 8);
      qhi = wasm_u16x8_shr(wasm_i16x8_add(qhi, wasm_u16x8_shr(qhi, 8)), 8);
    }
    const v128_t dlo = wasm_i16x8_sub(wasm_u16x8_extend_low_u8x16(b), qlo);
    const v128_t dhi = wasm_i16x8_sub(wasm_u16x8_extend_high_u8x16(b), qhi);
    const v128_t lo = wasm_i16x8_add(clo, scale_down(dlo, op));
    const v128_t hi = wasm_i16x8_add(chi, scale_down(dhi, op));
    // The alpha lanes come out as 255: there c is 255 and the difference 0.
    wasm_v128_store(p, wasm_u8x16_narrow_i16x8(lo, hi));
  }
#endif
  for (; x < width; ++x) blend_pixel(px + x * 4, bl + x * 4, opacity, opacity15);
}

}  // namespace

uint64_t blur_scratch_bytes(uint32_t width, uint32_t, const BlurShape& shape) {
  return plan_of(width, shape).total;
}

namespace {

// `prepare(row, y)` readies each picture row just before the blur first reads it.
template <typename Prepare>
void blur_rows(uint8_t* pixels, uint32_t width, uint32_t height, double opacity, int32_t opacity15,
               const BlurShape& shape, uint8_t* scratch, bool opaque, const Prepare& prepare) {
  const Plan p = plan_of(width, shape);
  const uint64_t rowBytes = p.rowBytes;
  uint8_t* line = scratch + p.line;
  uint8_t* zero = scratch + p.zero;
  uint8_t* out = scratch + p.out;
  fill_zero(zero, rowBytes * 2);
  uint8_t* row0 = pixels;

  if (p.boxes) {
    int16_t* a = reinterpret_cast<int16_t*>(scratch + p.lineA);
    int16_t* b = reinterpret_cast<int16_t*>(scratch + p.lineB);
    const uint64_t lineBytes = (uint64_t{width} + 2 * static_cast<uint64_t>(p.pad)) * 4;
    fill_zero(reinterpret_cast<uint8_t*>(a), lineBytes * 2);
    fill_zero(reinterpret_cast<uint8_t*>(b), lineBytes * 2);
    Stage stage[3];
    for (int k = 0; k < 3; ++k) {
      stage[k] = Stage{p.box[k], scratch + p.rings[k], reinterpret_cast<int32_t*>(scratch + p.acc[k]), 0};
      fill_zero(scratch + p.acc[k], rowBytes * 4);
    }
    // The last pass's row y comes out when row y + lag goes in.
    const uint32_t lag = static_cast<uint32_t>(p.box[0].hi + p.box[1].hi + p.box[2].hi);
    for (uint32_t j = 0; j < height + lag; ++j) {
      uint8_t* across = incoming(stage[0], rowBytes);
      if (j < height) {
        prepare(row0 + j * rowBytes, j);
        // An opaque row is its own premultiplied row.
        const uint8_t* row = row0 + j * rowBytes;
        if (!opaque) {
          premultiply_row(row, line, rowBytes, false);
          row = line;
        }
        boxes_across(row, width, p, a, b, across);
      } else {
        fill_zero(across, rowBytes);
      }
      push_row(stage[0], zero, incoming(stage[1], rowBytes), rowBytes);
      push_row(stage[1], zero, incoming(stage[2], rowBytes), rowBytes);
      push_row(stage[2], zero, out, rowBytes);
      if (j >= lag) blend_row(row0 + (j - lag) * rowBytes, out, width, opacity, opacity15);
    }
    return;
  }

  const int32_t r = shape.radius;
  const uint32_t slots = static_cast<uint32_t>(2 * r + 1);
  uint16_t* ring = reinterpret_cast<uint16_t*>(scratch + p.rings[0]);
  const uint16_t* zeros = reinterpret_cast<const uint16_t*>(zero);
  fill_zero(line, (uint64_t{width} + 2 * static_cast<uint64_t>(r)) * 4);
  uint8_t* centre = line + r * 4;
  const uint8_t* taps[2 * maxBlurRadius + 1];
  for (int32_t k = -r; k <= r; ++k) taps[r + k] = centre + k * 4;
  const uint16_t* across[2 * maxBlurRadius + 1];
  for (uint32_t j = 0; j < height + static_cast<uint32_t>(r); ++j) {
    uint16_t* slot = ring + (j % slots) * rowBytes;
    if (j < height) {
      prepare(row0 + j * rowBytes, j);
      premultiply_row(row0 + j * rowBytes, centre, rowBytes, opaque);
      gauss_taps(taps, shape, slot, rowBytes);
    } else {
      fill_zero(reinterpret_cast<uint8_t*>(slot), rowBytes * 2);
    }
    if (j < static_cast<uint32_t>(r)) continue;
    const int64_t y = int64_t{j} - r;
    for (int32_t k = -r; k <= r; ++k) {
      const int64_t row = y + k;
      across[r + k] = row < 0 ? zeros : ring + (static_cast<uint64_t>(row) % slots) * rowBytes;
    }
    gauss_taps(across, shape, out, rowBytes);
    blend_row(row0 + static_cast<uint64_t>(y) * rowBytes, out, width, opacity, opacity15);
  }
}

struct Ready {
  void operator()(uint8_t*, uint32_t) const {}
};

}  // namespace

void blur_overlay(uint8_t* pixels, uint32_t width, uint32_t height, double opacity, int32_t opacity15,
                  const BlurShape& shape, uint8_t* scratch) {
  if (width == 0 || height == 0) return;
  const bool opaque = all_opaque(pixels, uint64_t{width} * height);
  blur_rows(pixels, width, height, opacity, opacity15, shape, scratch, opaque, Ready{});
}

void develop_blur_overlay(uint8_t* pixels, uint32_t width, uint32_t height, const DevelopFactors& f,
                          const double* tone, const ContrastTables* contrast, double opacity,
                          int32_t opacity15, const BlurShape& shape, uint8_t* scratch,
                          const Frame* frame) {
  if (width == 0 || height == 0) return;
  double* qx = reinterpret_cast<double*>(scratch + align16(blur_scratch_bytes(width, height, shape)));
  DevelopRows rows;
  rows.begin(width, height, f, tone, qx, frame);
  const uint64_t count = uint64_t{width} * height;
  if (!all_opaque(pixels, count)) {
    // The contrast overlay may turn a translucent pixel opaque, so the blur
    // must see the whole finished picture to know whether it is opaque.
    for (uint32_t y = 0; y < height; ++y) rows.row(pixels + uint64_t{width} * 4 * y, y);
    if (contrast) contrast->apply(pixels, static_cast<uint32_t>(count));
    blur_overlay(pixels, width, height, opacity, opacity15, shape, scratch);
    return;
  }
  const auto prepare = [&rows, contrast, width](uint8_t* row, uint32_t y) {
    rows.row(row, y);
    if (contrast) contrast->apply(row, width);
  };
  blur_rows(pixels, width, height, opacity, opacity15, shape, scratch, true, prepare);
}

}  // namespace tonalith::kernel
