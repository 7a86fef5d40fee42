// The develop kernel built natively: published worked values, single-pixel
// edge cases, and whole images against a direct per-pixel evaluation of the
// formulas (no tables, no precomputed vignette terms).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kernel/develop_kernel.h"

namespace {

using tonalith::kernel::DevelopFactors;

// Slider values; every field defaults to 0. The whole-image test draws them as integers in [-100,
// 100]. A default Recipe is the identity, which ZeroRecipeLeavesEveryByteAsItWas checks.
struct Recipe {
  double exposure = 0, contrast = 0, highlights = 0, shadows = 0, whites = 0,
         blacks = 0, warmth = 0, tint = 0, saturation = 0, vibrance = 0,
         clarity = 0, dehaze = 0, fade = 0, grain = 0, vignette = 0,
         sharpen = 0, cyanShadows = 0, goldenHighlights = 0;
};

// Divides each slider by a fixed per-slider constant. reference_pixel repeats the same constants
// inline, so a change here needs the same change there. For example, exposure 65 gives gain 2, and
// exposure 100 gives 2^(100/65) ≈ 2.904, which turns 60 into 174 in ExposurePlusHundred.
DevelopFactors factors_of(const Recipe& r) {
  // Value-initialised, so any factor not assigned below is zero.
  DevelopFactors f{};
  f.gain = std::pow(2.0, r.exposure / 65);
  f.contrast = 1 + r.contrast / 100;
  f.shadows = r.shadows / 190;
  f.highlights = r.highlights / 190;
  f.whites = r.whites / 160;
  f.blacks = r.blacks / 170;
  f.dehaze = 1 + r.dehaze / 190;
  f.fade = r.fade / 100;
  f.warmth = r.warmth / 550;
  f.tintRed = r.tint / 1050;
  f.tintGreen = r.tint / 720;
  f.cyan = r.cyanShadows / 250;
  f.golden = r.goldenHighlights / 270;
  f.saturation = 1 + r.saturation / 100;
  f.vibrance = r.vibrance / 100;
  f.vignette = r.vignette / 200;
  f.grain = r.grain / 160;
  return f;
}

struct Image {
  uint32_t w, h;
  std::vector<uint8_t> px;
  // RGBA, four bytes per pixel, rows packed with no padding. The size_t cast comes before the
  // multiply so y * w cannot wrap in 32 bits.
  uint8_t* at(uint32_t x, uint32_t y) { return &px[(static_cast<size_t>(y) * w + x) * 4]; }
};

Image filled(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  // The buffer is sized w * h * 4 in size_t, so a zero width or height gives an empty image.
  Image img{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  for (size_t i = 0; i < img.px.size(); i += 4) {
    img.px[i] = r;
    img.px[i + 1] = g;
    img.px[i + 2] = b;
    img.px[i + 3] = a;
  }
  return img;
}

void develop_image(Image& img, const Recipe& recipe) {
  // The tone table must be built from the same factors that develop receives; the kernel reads
  // both. Scratch is one double per column, and the pixels are changed in place.
  const DevelopFactors f = factors_of(recipe);
  double tone[256];
  tonalith::kernel::build_tone_table(f, tone);
  std::vector<double> scratch(img.w);
  tonalith::kernel::develop(img.px.data(), img.w, img.h, f, tone, scratch.data());
}

// The formulas evaluated directly for one pixel, with the grain hash done in
// 64-bit integer arithmetic on the rounded product.
double reference_noise(int64_t x, int64_t y) {
  // Computed in 64 bits. With coordinates up to 20000 both products fit, and the remainder keeps
  // the low 32 bits, which are non-negative because x and y are.
  const int64_t p = (x * 374761393 + y * 668265263) % 4294967296;
  // Reinterprets those 32 bits as signed, so values of 2^31 or more become negative.
  const int32_t a = static_cast<int32_t>(static_cast<uint32_t>(p));
  // For a negative a, the right shift is arithmetic and brings in one bits; case (5, 7) in the
  // worked values depends on this.
  const int32_t h = a ^ (a >> 13);
  // The product is formed in double, so it is rounded to 53 significant bits. Its low bits
  // therefore differ from the exact integer product; case (1, 0) depends on this.
  const double w = static_cast<double>(h) * 1274126177.0;
  // Truncates toward zero. |h| < 2^31 and the constant is below 2^31, so the value fits in int64.
  const int64_t wi = static_cast<int64_t>(w);
  const int32_t e = static_cast<int32_t>(static_cast<uint32_t>(wi & 0xffffffff));
  const uint32_t u = static_cast<uint32_t>(e ^ (e >> 16));
  // Maps u in [0, 2^32 - 1] onto [-0.5, 0.5]. At (0, 0) every step yields 0, so the noise is -0.5.
  return static_cast<double>(u) / 4294967295.0 - 0.5;
}

// Clamps first, then rounds with nearbyint, which under the default mode sends halves to even.
// That is why 34.5 stores as 34 in GrainHalfwayRoundsToEven.
uint8_t reference_store(double v) {
  const double c = std::max(0.0, std::min(255.0, v));
  return static_cast<uint8_t>(std::nearbyint(c));
}

void reference_pixel(uint8_t* p, const Recipe& rc, uint32_t x, uint32_t y, uint32_t W,
                     uint32_t H) {
  // Applies the sliders in a fixed order: exposure, then per-channel tone, fade, colour shifts,
  // saturation and vibrance, vignette, and grain. Alpha (p[3]) is never touched.
  const double gain = std::pow(2.0, rc.exposure / 65);
  const double kc = 1 + rc.contrast / 100, ks = 1 + rc.saturation / 100;
  const double kv = rc.vibrance / 100, f = rc.fade / 100;
  double r = p[0] / 255.0, g = p[1] / 255.0, b = p[2] / 255.0;
  // The mean is taken from the input bytes before exposure, so the cyan and golden weights depend
  // on the original brightness.
  const double m = (r + g + b) / 3;
  double ch[3] = {r * gain, g * gain, b * gain};
  for (double& c : ch) {
    // Contrast about mid-grey. At contrast -100, kc is 0, so every channel becomes 0.5 and stores
    // as 127.5, which rounds to even 128.
    double t = (c - 0.5) * kc + 0.5;
    // ws is nonzero only below t = 0.5 and wh only above it. For 180, t ≈ 0.706 and wh ≈ 0.412, so
    // highlights 30 subtracts ≈ 0.065, giving 163.
    const double ws = std::max(0.0, 1 - 2 * t), wh = std::max(0.0, 2 * t - 1);
    t = t + (rc.shadows / 190 * ws - rc.highlights / 190 * wh);
    // Cubic terms: whites act mostly near 1 and blacks mostly near 0. The max() keeps each base
    // non-negative.
    t = t + (rc.whites / 160 * std::pow(std::max(t, 0.0), 3) +
             rc.blacks / 170 * std::pow(std::max(1 - t, 0.0), 3));
    // Dehaze is a second contrast about 0.5, applied after the tone shifts.
    t = (t - 0.5) * (1 + rc.dehaze / 190) + 0.5;
    // Fade maps t to 0.16 f + (1 - 0.23 f) t, which lifts blacks and lowers whites; f = 0 leaves t
    // as it is.
    c = 0.16 * f + (1 - 0.23 * f) * t;
  }
  r = ch[0], g = ch[1], b = ch[2];
  // ds falls to 0 once the mean reaches 1/1.65; dh is 0 up to a mean of 0.35.
  const double ds = std::max(0.0, 1 - 1.65 * m), dh = std::max(0.0, 1.45 * (m - 0.35));
  const double cs = rc.cyanShadows / 250 * ds, gh = rc.goldenHighlights / 270 * dh;
  r = r + (rc.warmth / 550 + rc.tint / 1050 - 0.65 * cs + gh);
  g = g + (0.28 * gh + 0.18 * cs - rc.tint / 720);
  b = b - (rc.warmth / 550 + 0.6 * gh - cs);
  // Rec. 709 luma of the shifted colour. Saturation and vibrance scale each channel's distance
  // from it, so with saturation -100 the pixel (200, 150, 100) becomes its luma, 157.
  const double L = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double spread = std::abs(r - g) + std::abs(g - b) + std::abs(b - r);
  // The vibrance boost shrinks as the channel spread grows and vanishes once the spread reaches 1.
  const double k = ks * (1 + kv * (1 - std::min(1.0, spread)));
  r = L + (r - L) * k, g = L + (g - L) * k, b = L + (b - L) * k;
  // Offsets from the centre, scaled by 0.72 of each side. At the corner of a 640×480 image, dx² +
  // dy² ≈ 0.965, so vignette 100 gives v ≈ 0.518 and 128 becomes 66. At the exact centre v is 1.
  const double dx = (x - W / 2.0) / (0.72 * W), dy = (y - H / 2.0) / (0.72 * H);
  const double v = 1 - rc.vignette / 200 * std::min(1.0, dx * dx + dy * dy);
  // The same grain value is added to all three channels, after the vignette.
  const double n = rc.grain / 160 * reference_noise(x, y);
  p[0] = reference_store((r * v + n) * 255);
  p[1] = reference_store((g * v + n) * 255);
  p[2] = reference_store((b * v + n) * 255);
}

TEST(GrainNoise, MatchesTheWorkedValuesIncludingRoundedProductAndSignedShifts) {
  struct Case {
    uint32_t x, y;
    double expected;
  };
  // Exact double equality, so any reordering of the noise arithmetic in the kernel shows up here.
  const Case cases[] = {
      {0, 0, -0.5},
      {1, 0, -0.008126149770833146},  // an exact integer product would differ
      {0, 1, -0.2682702436037991},
      {5, 7, -0.480973192020546},  // negative a: the shift brings in one bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tonalith::kernel::grain_noise(c.x, c.y), c.expected) << c.x << "," << c.y;
  }
}

TEST(GrainNoise, AgreesWithSixtyFourBitArithmeticAcrossLargeCanvases) {
  // Fixed seed for repeatable coordinates. ASSERT stops at the first mismatch, and the message
  // carries the coordinates.
  std::mt19937 rng(7);
  std::uniform_int_distribution<uint32_t> coord(0, 20000);
  for (int i = 0; i < 20000; ++i) {
    const uint32_t x = coord(rng), y = coord(rng);
    ASSERT_EQ(tonalith::kernel::grain_noise(x, y), reference_noise(x, y)) << x << "," << y;
  }
}

TEST(Develop, WorkedPixelGivesPublishedBytesAndKeepsAlpha) {
  Recipe r;
  r.exposure = 10, r.contrast = 20, r.highlights = -30, r.shadows = 25, r.whites = 15;
  r.blacks = -10, r.warmth = 12, r.tint = -6, r.saturation = 15, r.vibrance = 20;
  r.dehaze = 10, r.fade = 12, r.grain = 25, r.vignette = 30, r.cyanShadows = 20;
  r.goldenHighlights = 30;
  // The point (100, 50) lies away from the centre of a 400×300 picture, so both vignette and grain
  // apply. Red saturates to 255, and alpha 77 must come through unchanged.
  Image img = filled(400, 300, 180, 120, 60, 77);
  develop_image(img, r);
  const uint8_t* p = img.at(100, 50);
  EXPECT_EQ(p[0], 255);
  EXPECT_EQ(p[1], 134);
  EXPECT_EQ(p[2], 46);
  EXPECT_EQ(p[3], 77);
}

struct PixelCase {
  std::string name;
  Recipe recipe;
  uint8_t in[3];
  uint32_t w, h, x, y;
  uint8_t out[3];
};

// Sets one slider through a pointer to member and leaves the rest at zero, so each case exercises
// one formula alone.
Recipe with(double Recipe::*field, double value) {
  Recipe r;
  r.*field = value;
  return r;
}

class DevelopPixel : public testing::TestWithParam<PixelCase> {};

TEST_P(DevelopPixel, StoresTheExpectedBytes) {
  const PixelCase& c = GetParam();
  // Alpha 200 lets the test confirm that developing never alters alpha.
  Image img = filled(c.w, c.h, c.in[0], c.in[1], c.in[2], 200);
  develop_image(img, c.recipe);
  const uint8_t* p = img.at(c.x, c.y);
  EXPECT_EQ(p[0], c.out[0]);
  EXPECT_EQ(p[1], c.out[1]);
  EXPECT_EQ(p[2], c.out[2]);
  EXPECT_EQ(p[3], 200);
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, DevelopPixel,
    testing::Values(
        // 60/255 + 32/160 * -0.5 = 34.5/255 exactly: halfway goes to even.
        PixelCase{"GrainHalfwayRoundsToEven", with(&Recipe::grain, 32), {60, 60, 60}, 3, 3, 0, 0, {34, 34, 34}},
        PixelCase{"GrainFullAtOrigin", with(&Recipe::grain, 100), {128, 128, 128}, 3, 3, 0, 0, {48, 48, 48}},
        PixelCase{"ContrastMinusHundredIsMidGrey", with(&Recipe::contrast, -100), {250, 3, 90}, 5, 4, 2, 3, {128, 128, 128}},
        PixelCase{"SaturationMinusHundredIsLuma", with(&Recipe::saturation, -100), {200, 150, 100}, 2, 2, 1, 1, {157, 157, 157}},
        PixelCase{"ExposurePlusHundred", with(&Recipe::exposure, 100), {60, 40, 20}, 3, 3, 1, 1, {174, 116, 58}},
        PixelCase{"ExposureMinusHundred", with(&Recipe::exposure, -100), {200, 100, 50}, 3, 3, 1, 1, {69, 34, 17}},
        PixelCase{"VignetteCorner", with(&Recipe::vignette, 100), {128, 128, 128}, 640, 480, 0, 0, {66, 66, 66}},
        PixelCase{"VignetteCentreUnchanged", with(&Recipe::vignette, 100), {128, 90, 7}, 640, 480, 320, 240, {128, 90, 7}},
        PixelCase{"HighlightsPositiveDarkensBright", with(&Recipe::highlights, 30), {180, 180, 180}, 1, 1, 0, 0, {163, 163, 163}},
        PixelCase{"HighlightsNegativeBrightensBright", with(&Recipe::highlights, -30), {180, 180, 180}, 1, 1, 0, 0, {197, 197, 197}},
        PixelCase{"ShadowsPositiveBrightensDark", with(&Recipe::shadows, 100), {30, 30, 30}, 1, 1, 0, 0, {133, 133, 133}}),
    [](const testing::TestParamInfo<PixelCase>& info) { return info.param.name; });

TEST(Develop, ZeroRecipeLeavesEveryByteAsItWas) {
  std::mt19937 rng(3);
  // Random colour and alpha bytes. With all factors at their identity values, even a one-level
  // rounding difference would fail the comparison.
  Image img{37, 11, std::vector<uint8_t>(37 * 11 * 4)};
  for (auto& b : img.px) b = static_cast<uint8_t>(rng());
  const std::vector<uint8_t> before = img.px;
  develop_image(img, Recipe{});
  EXPECT_EQ(img.px, before);
}

// The kernel goes through the tone table, the reference evaluates the formulas directly, and the
// bytes must match exactly. Sizes include 1×1 and odd dimensions so that the centre and edge
// positions vary.
TEST(Develop, WholeImagesMatchDirectEvaluationOfTheFormulas) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> unit(-1, 1);
  const uint32_t sizes[][2] = {{1, 1}, {2, 1}, {1, 5}, {3, 2}, {7, 5}, {16, 9}, {33, 4}};
  for (const auto& size : sizes) {
    for (int trial = 0; trial < 6; ++trial) {
      Recipe r;
      double* fields[] = {&r.exposure, &r.contrast, &r.highlights, &r.shadows,
                          &r.whites, &r.blacks, &r.warmth, &r.tint,
                          &r.saturation, &r.vibrance, &r.dehaze, &r.fade,
                          &r.grain, &r.vignette, &r.cyanShadows, &r.goldenHighlights};
      for (double* field : fields) *field = std::round(unit(rng) * 100);
      Image img{size[0], size[1], std::vector<uint8_t>(size_t{size[0]} * size[1] * 4)};
      // Alpha is random too; the reference leaves it as it is, so the kernel must do the same.
      for (auto& b : img.px) b = static_cast<uint8_t>(rng());
      Image expected = img;
      for (uint32_t y = 0; y < img.h; ++y)
        for (uint32_t x = 0; x < img.w; ++x)
          reference_pixel(expected.at(x, y), r, x, y, img.w, img.h);
      develop_image(img, r);
      ASSERT_EQ(img.px, expected.px) << size[0] << "x" << size[1] << " trial " << trial;
    }
  }
}

struct ContrastCase {
  std::string name;
  double opacity, amount;
  uint8_t in[4];
  uint8_t out[4];
};

class ContrastOverlay : public testing::TestWithParam<ContrastCase> {};

TEST_P(ContrastOverlay, BlendsTheFilteredCopyOverThePixel) {
  const ContrastCase& c = GetParam();
  // The second pixel is all zero, which makes it fully transparent.
  uint8_t px[8] = {c.in[0], c.in[1], c.in[2], c.in[3], 0, 0, 0, 0};
  tonalith::kernel::contrast_overlay(px, 2, c.opacity, c.amount);
  EXPECT_EQ(std::vector<uint8_t>(px, px + 4), std::vector<uint8_t>(c.out, c.out + 4));
  // A transparent pixel stays as it was.
  EXPECT_EQ(std::vector<uint8_t>(px + 4, px + 8), std::vector<uint8_t>(4, 0));
}

// In the first case the expected bytes fit a contrast of 1.25 about mid-grey blended at 0.7. For
// example, 200 would become ≈ 218.1 and 200 + 0.7 × 18.1 ≈ 212.7 rounds to 213; 128 stays 128.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContrastOverlay,
    testing::Values(
        // Clarity 100 and sharpen 100: opacity 0.7, contrast(125%).
        ContrastCase{"FullStrengthSpreadsTones", 0.7, 1.25, {200, 30, 128, 255}, {213, 13, 128, 255}},
        // Sharpen alone: contrast(100%) changes no colour, yet the copy
        // composited over a translucent pixel makes it more opaque.
        ContrastCase{"SharpenAloneKeepsOpaquePixels", 0.4, 1.0, {200, 30, 128, 255}, {200, 30, 128, 255}},
        ContrastCase{"SharpenAloneRaisesTranslucentAlpha", 0.4, 1.0, {200, 30, 128, 128}, {200, 30, 128, 153}}),
    [](const testing::TestParamInfo<ContrastCase>& info) { return info.param.name; });

// Builds symmetric Q15 weights out to a radius of ceil(3s), at least 1. For s = 0.5 the radius is
// 2, the side weights are 3488 and 9, and the centre is 32768 - 2 × 3497 = 25774.
tonalith::kernel::BlurShape gaussian_shape(double s) {
  tonalith::kernel::BlurShape shape{};
  const int radius = std::max(1, static_cast<int>(std::ceil(3 * s)));
  shape.radius = radius;
  std::vector<double> w(radius + 1);
  double sum = 0;
  for (int k = 0; k <= radius; ++k) {
    w[k] = std::exp(-(k * k) / (2 * s * s));
    // The centre tap counts once and every side tap twice, because each side weight is used at -k
    // and at +k.
    sum += k == 0 ? w[k] : 2 * w[k];
  }
  int sides = 0;
  for (int k = 1; k <= radius; ++k) {
    shape.weights[k] = static_cast<int32_t>(std::floor(w[k] / sum * 32768 + 0.5));
    sides += 2 * shape.weights[k];
  }
  // The centre takes the rounding remainder so the weights sum to exactly 2^15. The >> 15 in
  // blur_line_plainly then keeps a flat interior line flat.
  shape.weights[0] = 32768 - sides;
  return shape;
}

tonalith::kernel::BlurShape box_shape(int a, int b, int c) {
  tonalith::kernel::BlurShape shape{};
  // A nonzero boxes[0] selects three box passes in blur_line_plainly; the weights stay zero.
  shape.boxes[0] = a, shape.boxes[1] = b, shape.boxes[2] = c;
  return shape;
}

struct BlurCase {
  std::string name;
  tonalith::kernel::BlurShape shape;
};

class BlurOverlay : public testing::TestWithParam<BlurCase> {};

constexpr double blurOpacity = 0.6;
// 0.6 × 32768 = 19660.8. The plain blend uses this for opaque pixels and blurOpacity for
// translucent ones.
constexpr int32_t blurOpacity15 = 19661;  // 0.6 x 2^15, rounded

void blur(Image& img, const tonalith::kernel::BlurShape& shape) {
  // The 16 spare bytes let the start move forward by up to 15 to reach 16-byte alignment. The
  // final % 16 gives an offset of 0, not 16, when the buffer is already aligned.
  std::vector<uint8_t> scratch(tonalith::kernel::blur_scratch_bytes(img.w, img.h, shape) + 16);
  uint8_t* aligned = scratch.data() + (16 - reinterpret_cast<uintptr_t>(scratch.data()) % 16) % 16;
  tonalith::kernel::blur_overlay(img.px.data(), img.w, img.h, blurOpacity, blurOpacity15, shape, aligned);
}

// The blur's definition written out plainly, one whole line at a time: every
// pass over a zero-extended line, rows first, then columns, then the blend.
// The kernel streams the rows through ring buffers instead; it must agree.
std::vector<int64_t> blur_line_plainly(std::vector<int64_t> v, const tonalith::kernel::BlurShape& shape) {
  const int64_t n = static_cast<int64_t>(v.size());
  // Positions outside the line read as 0, so every pass sees a zero-extended line.
  const auto at = [](const std::vector<int64_t>& line, int64_t i, int64_t offset) {
    const int64_t j = i + offset;
    return j >= 0 && j < static_cast<int64_t>(line.size()) ? line[j] : 0;
  };
  if (shape.boxes[0] == 0) {
    std::vector<int64_t> out(n);
    for (int64_t x = 0; x < n; ++x) {
      // The weight sum is 32768, so adding 16384 before >> 15 rounds halves upward.
      int64_t acc = int64_t{shape.weights[0]} * v[x];
      for (int k = 1; k <= shape.radius; ++k) acc += shape.weights[k] * (at(v, x, -k) + at(v, x, k));
      out[x] = (acc + 16384) >> 15;
    }
    return out;
  }
  // Padded by the whole reach, so nothing spread beyond an end is lost.
  int64_t reach = 0;
  // Each pass can move a value by at most d / 2, so the padding holds the sum of all three.
  for (int pass = 0; pass < 3; ++pass) reach += shape.boxes[pass] / 2;
  std::vector<int64_t> line(n + 2 * reach, 0);
  for (int64_t x = 0; x < n; ++x) line[reach + x] = v[x];
  for (int pass = 0; pass < 3; ++pass) {
    const int64_t d = shape.boxes[pass];
    // An odd box is centred. An even box leans one column left in the first pass and one column
    // right in later passes, so with (4, 4, 5) the first two passes lean in opposite directions.
    const int64_t lo = d % 2 == 1 ? (d - 1) / 2 : pass == 0 ? d / 2 : d / 2 - 1;
    const int64_t shift = d <= 128 ? 15 : 22;
    // This is 2^shift / d rounded to the nearest integer. d = 4 gives 8192 exactly, d = 7 gives
    // 4681, and d = 130, on the 22-bit shift, gives 32264.
    const int64_t scale = ((int64_t{1} << (shift + 1)) + d) / (2 * d);
    std::vector<int64_t> next(line.size());
    for (int64_t x = 0; x < static_cast<int64_t>(line.size()); ++x) {
      int64_t sum = 0;
      for (int64_t k = -lo; k <= d - 1 - lo; ++k) sum += at(line, x, k);
      next[x] = (sum * scale + (int64_t{1} << (shift - 1))) >> shift;
    }
    line = next;
  }
  // Drops the padding; anything spread into it is not written back.
  return std::vector<int64_t>(line.begin() + reach, line.begin() + reach + n);
}

Image blur_plainly(const Image& img, const tonalith::kernel::BlurShape& shape) {
  Image blurred = img;
  for (uint32_t c = 0; c < 4; ++c) {
    std::vector<std::vector<int64_t>> plane(img.h, std::vector<int64_t>(img.w));
    for (uint32_t y = 0; y < img.h; ++y)
      for (uint32_t x = 0; x < img.w; ++x) {
        const uint8_t* p = &img.px[(static_cast<size_t>(y) * img.w + x) * 4];
        // Colour is premultiplied by alpha with rounding; alpha itself is blurred unchanged.
        plane[y][x] = c == 3 ? p[3] : (p[c] * p[3] + 127) / 255;
      }
    // Rows first, then columns, each over the whole plane, for all four channels.
    for (auto& row : plane) row = blur_line_plainly(row, shape);
    for (uint32_t x = 0; x < img.w; ++x) {
      std::vector<int64_t> column(img.h);
      for (uint32_t y = 0; y < img.h; ++y) column[y] = plane[y][x];
      column = blur_line_plainly(column, shape);
      for (uint32_t y = 0; y < img.h; ++y) blurred.at(x, y)[c] = static_cast<uint8_t>(column[y]);
    }
  }
  Image out = img;
  for (size_t i = 0; i < out.px.size(); i += 4) {
    uint8_t* p = &out.px[i];
    const uint8_t* b = &blurred.px[i];
    // Opaque destination: q scales the pixel's colour by the blurred alpha, and 0.6 of the gap to
    // the premultiplied blurred colour is added. A negative product shifts toward minus infinity.
    // Alpha stays 255.
    if (p[3] == 255) {
      for (int c = 0; c < 3; ++c) {
        const int64_t q = (p[c] * b[3] + 127) / 255;
        const int64_t t = p[c] + ((blurOpacity15 * (b[c] - q)) >> 15);
        p[c] = static_cast<uint8_t>(std::clamp<int64_t>(t, 0, 255));
      }
      continue;
    }
    // Otherwise a floating-point source-over: the blurred copy, at opacity times its alpha, is
    // laid over the pixel. The result is un-premultiplied by outA and floored; the alpha is
    // rounded.
    const double ad = p[3] / 255.0;
    const double as = b[3] / 255.0 * blurOpacity;
    const double outA = as + ad * (1 - as);
    // Both sides are fully transparent here, so the pixel is kept as it was.
    if (outA <= 0) continue;
    for (int c = 0; c < 3; ++c)
      p[c] = static_cast<uint8_t>(std::floor(std::clamp((b[c] / 255.0 * blurOpacity + p[c] / 255.0 * ad * (1 - as)) / outA * 255, 0.0, 255.0)));
    p[3] = static_cast<uint8_t>(std::nearbyint(std::clamp(outA * 255, 0.0, 255.0)));
  }
  return out;
}

// Transparent black lies beyond the edges, but the blur works on
// premultiplied colour: at the border colour and alpha fall together, so a
// uniform opaque picture keeps its colour inside, and along the edges (where
// the blurred colour and alpha are each rounded to a byte) within a level.
TEST_P(BlurOverlay, LeavesAUniformOpaquePictureUnchanged) {
  // The point (10, 15) is beyond the reach of every shape in this suite (at most 9 per side), so
  // it must come back exactly.
  Image img = filled(41, 30, 200, 120, 40);
  const Image before = img;
  blur(img, GetParam().shape);
  int worst = 0;
  for (size_t i = 0; i < img.px.size(); ++i) worst = std::max(worst, std::abs(img.px[i] - before.px[i]));
  EXPECT_LE(worst, 1);
  EXPECT_EQ(std::vector<uint8_t>(img.at(10, 15), img.at(10, 15) + 4), std::vector<uint8_t>({200, 120, 40, 255}));
}

TEST_P(BlurOverlay, SpreadsABrightPixelOverItsNeighbours) {
  // An opaque black field with one white pixel. The corner (0, 0) is farther from it than any
  // shape reaches, and alpha stays 255 because the blurred alpha is 255 everywhere.
  Image img = filled(31, 21, 0, 0, 0);
  uint8_t* spot = img.at(15, 10);
  spot[0] = spot[1] = spot[2] = 255;
  blur(img, GetParam().shape);
  EXPECT_LT(img.at(15, 10)[0], 255);
  EXPECT_GT(img.at(16, 10)[0], 0);
  EXPECT_GT(img.at(15, 11)[1], 0);
  EXPECT_EQ(img.at(0, 0)[2], 0);
  EXPECT_EQ(img.at(15, 10)[3], 255);
}

// Opaque and translucent random pictures, widths with and without a tail of
// fewer than four pixels, pictures smaller than the blur's reach.
class BlurStreaming : public testing::TestWithParam<BlurCase> {};

TEST_P(BlurStreaming, GivesTheSameBytesAsThePlainDefinition) {
  std::mt19937 gen(7);
  // Widths 37 and 130 leave tails of 1 and 2 pixels past a multiple of four, 64 leaves none, and
  // 1×1 and 3-wide pictures are smaller than every reach.
  for (const auto& [w, h] : {std::pair{37u, 23u}, {64u, 5u}, {3u, 40u}, {1u, 1u}, {130u, 2u}}) {
    for (const bool opaque : {true, false}) {
      Image img{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
      for (size_t i = 0; i < img.px.size(); ++i) {
        const uint8_t v = static_cast<uint8_t>(gen());
        // Colour bytes are random. In translucent pictures, alpha is 255 for v < 100, 0 for
        // 100–129, and v itself from 130 up.
        img.px[i] = i % 4 != 3 || opaque ? (i % 4 == 3 ? 255 : v) : (v < 100 ? 255 : v < 130 ? 0 : v);
      }
      // The expected image is built from the untouched image, because blur changes its input in
      // place.
      const Image expected = blur_plainly(img, GetParam().shape);
      blur(img, GetParam().shape);
      EXPECT_EQ(img.px, expected.px) << w << " x " << h << (opaque ? " opaque" : " translucent");
    }
  }
}

// Developing each row just before the blur reads it, with and without the
// contrast overlay in between, against the three stages one after another.
TEST_P(BlurStreaming, DevelopedRowByRowGivesTheSameBytesAsTheStagesInTurn) {
  std::mt19937 gen(11);
  Recipe recipe;
  recipe.exposure = 12, recipe.contrast = 25, recipe.shadows = 19, recipe.vibrance = 22;
  recipe.grain = 30, recipe.vignette = 40, recipe.cyanShadows = 35;
  const DevelopFactors f = factors_of(recipe);
  double tone[256];
  tonalith::kernel::build_tone_table(f, tone);
  const auto& shape = GetParam().shape;
  for (const auto& [w, h] : {std::pair{37u, 23u}, {3u, 40u}, {130u, 2u}}) {
    for (const bool opaque : {true, false}) {
      for (const bool withContrast : {true, false}) {
        Image img{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
        for (size_t i = 0; i < img.px.size(); ++i) {
          const uint8_t v = static_cast<uint8_t>(gen());
          img.px[i] = i % 4 != 3 ? v : opaque || v < 100 ? 255 : v < 130 ? 0 : v;
        }
        tonalith::kernel::ContrastTables contrast;
        // Built with the same opacity 0.4 and amount 0.95 that the staged contrast_overlay call
        // uses.
        contrast.build(0.4, 0.95);
        Image expected = img;
        develop_image(expected, recipe);
        if (withContrast) tonalith::kernel::contrast_overlay(expected.px.data(), w * h, 0.4, 0.95);
        blur(expected, shape);
        // This scratch holds the blur's own bytes plus 32 more and eight bytes per column.
        std::vector<uint8_t> scratch(tonalith::kernel::blur_scratch_bytes(w, h, shape) + 32 + w * 8);
        uint8_t* aligned = scratch.data() + (16 - reinterpret_cast<uintptr_t>(scratch.data()) % 16) % 16;
        // A null contrast pointer matches the staged path without contrast_overlay.
        tonalith::kernel::develop_blur_overlay(img.px.data(), w, h, f, tone, withContrast ? &contrast : nullptr,
                                               blurOpacity, blurOpacity15, shape, aligned);
        EXPECT_EQ(img.px, expected.px) << w << " x " << h << (opaque ? " opaque" : " translucent")
                                       << (withContrast ? " with contrast" : "");
      }
    }
  }
}

const auto blurCaseName = [](const testing::TestParamInfo<BlurCase>& info) { return info.param.name; };

INSTANTIATE_TEST_SUITE_P(Shapes, BlurOverlay,
                         testing::Values(BlurCase{"GaussianWeights", gaussian_shape(0.5)},
                                         BlurCase{"GaussianWeightsWide", gaussian_shape(1.9)},
                                         BlurCase{"EvenBoxes", box_shape(4, 4, 5)},
                                         BlurCase{"OddBoxes", box_shape(7, 7, 7)}),
                         blurCaseName);

INSTANTIATE_TEST_SUITE_P(Shapes, BlurStreaming,
                         testing::Values(BlurCase{"GaussianWeights", gaussian_shape(0.5)},
                                         BlurCase{"GaussianWeightsWide", gaussian_shape(1.9)},
                                         BlurCase{"EvenBoxes", box_shape(4, 4, 5)},
                                         BlurCase{"OddBoxes", box_shape(7, 7, 7)},
                                         // Beyond a box of 128 the sums take the 22-bit scale.
                                         BlurCase{"WideBoxes", box_shape(130, 130, 131)}),
                         blurCaseName);

}  // namespace
