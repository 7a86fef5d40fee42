// The TIFF reader's reducer (the `Reducer` of ui/tiffDecode.ts) compiled to
// WebAssembly: it area-averages the page's rows, as they are read, into the
// working image and writes that turned by the Orientation tag. After the LZW
// decoder it is where a large scan spends its time. It must give exactly the
// bytes of the script's reducer, which stays for engines that cannot run the
// module: the same double-precision operations in the same order (the module
// is built without contraction into fused multiply-adds).
//
// The page places the reducer and everything it holds at one address and
// hands each page row in at another.
#include <stdint.h>

#include "kernel/wasm_export.h"

namespace tonalith::kernel {

struct PageReducer {
  int32_t pw;
  int32_t ph;
  int32_t tw;
  int32_t th;
  int32_t channels;
  int32_t depth;
  int32_t orientation;
  int32_t width;
  int32_t y;
  int32_t ty;
  double scale;
  double curSum;
  double aheadSum;
  int32_t* colTo;
  double* colWeight;
  double* colSum;
  double* reduced;
  double* cur;
  double* ahead;
  void* data;
};

namespace {

constexpr uint32_t align16(uint32_t n) { return (n + 15) & ~15u; }

double floorOf(double v) { return __builtin_floor(v); }
double least(double a, double b) { return a < b ? a : b; }

double clampRound(double v, double max) { return v > 0 ? (v < max ? floorOf(v + 0.5) : max) : 0; }

void addScaled(double* to, const double* from, int32_t n, double w) {
  for (int32_t i = 0; i < n; i++) to[i] += from[i] * w;
}

template <typename T>
void writeRow(const PageReducer* r, T* data, int32_t o, int32_t step) {
  const int32_t n = r->channels;
  const double* cur = r->cur;
  for (int32_t tx = 0, i = 0; tx < r->tw; tx++, i += n, o += step) {
    const double weight = r->curSum * r->colSum[tx];
    const double a = n == 4 ? cur[i + 3] : weight;
    const double k = a > 0 ? r->scale / a : 0;
    data[o] = static_cast<T>(clampRound(cur[i] * k, r->scale));
    data[o + 1] = static_cast<T>(clampRound(cur[i + 1] * k, r->scale));
    data[o + 2] = static_cast<T>(clampRound(cur[i + 2] * k, r->scale));
    if (n == 4) data[o + 3] = static_cast<T>(clampRound(weight > 0 ? (a / weight) * r->scale : 0, r->scale));
  }
}

void flush(PageReducer* r) {
  const int32_t n = r->channels;
  const int32_t ty = r->ty;
  const int32_t tw = r->tw;
  const int32_t th = r->th;
  const int32_t ow = r->width;
  int32_t start;
  int32_t step;
  switch (r->orientation) {
    case 2: start = ty * ow + tw - 1; step = -1; break;
    case 3: start = (th - 1 - ty) * ow + tw - 1; step = -1; break;
    case 4: start = (th - 1 - ty) * ow; step = 1; break;
    case 5: start = ty; step = ow; break;
    case 6: start = th - 1 - ty; step = ow; break;
    case 7: start = (tw - 1) * ow + th - 1 - ty; step = -ow; break;
    case 8: start = (tw - 1) * ow + ty; step = -ow; break;
    default: start = ty * ow; step = 1;
  }
  if (r->depth == 16) writeRow(r, static_cast<uint16_t*>(r->data), start * n, step * n);
  else writeRow(r, static_cast<uint8_t*>(r->data), start * n, step * n);
  double* done = r->cur;
  for (int32_t i = 0; i < tw * n; i++) done[i] = 0;
  r->cur = r->ahead;
  r->ahead = done;
  r->curSum = r->aheadSum;
  r->aheadSum = 0;
  r->ty++;
}

void distribute(PageReducer* r) {
  const double sy = static_cast<double>(r->th) / r->ph;
  const double t0 = r->y * sy;
  const int32_t row = static_cast<int32_t>(least(r->th - 1, floorOf(t0)));
  while (r->ty < row) flush(r);
  const double w = least((r->y + 1) * sy, row + 1) - t0;
  const double rest = sy - w;
  const int32_t n = r->tw * r->channels;
  addScaled(r->cur, r->reduced, n, w);
  r->curSum += w;
  if (rest > 1e-12 && row + 1 < r->th) {
    addScaled(r->ahead, r->reduced, n, rest);
    r->aheadSum += rest;
  }
  r->y++;
}

void clear(double* d, int32_t n) {
  for (int32_t i = 0; i < n; i++) d[i] = 0;
}

template <typename T>
void reducePlain(PageReducer* r, const T* px, double factor, bool grey, bool differenced, uint32_t max) {
  double* reduced = r->reduced;
  const int32_t last = r->tw * 3 - 3;
  const int32_t step = grey ? 1 : 3;
  const int32_t green = grey ? 0 : 1;
  const int32_t blue = grey ? 0 : 2;
  const double sx = static_cast<double>(r->tw) / r->pw;
  uint32_t vr = 0;
  uint32_t vg = 0;
  uint32_t vb = 0;
  for (int32_t x = 0, i = 0; x < r->pw; x++, i += step) {
    const int32_t c = r->colTo[x] * 3;
    const double w = r->colWeight[x];
    const double rest = sx - w;
    if (differenced) {
      vr = (vr + px[i]) & max;
      vg = grey ? vr : (vg + px[i + 1]) & max;
      vb = grey ? vr : (vb + px[i + 2]) & max;
    } else {
      vr = px[i];
      vg = px[i + green];
      vb = px[i + blue];
    }
    const double cr = vr * factor;
    const double cg = vg * factor;
    const double cb = vb * factor;
    reduced[c] += cr * w;
    reduced[c + 1] += cg * w;
    reduced[c + 2] += cb * w;
    if (rest > 1e-12 && c < last) {
      reduced[c + 3] += cr * rest;
      reduced[c + 4] += cg * rest;
      reduced[c + 5] += cb * rest;
    }
  }
}

}  // namespace

// What a reducer of these sizes holds at its address: itself, its tables and
// rows, and the picture.
TN_EXPORT("reducer_bytes")
uint32_t tn_reducer_bytes(int32_t pw, int32_t tw, int32_t th, int32_t channels, int32_t depth) {
  const uint32_t row = static_cast<uint32_t>(tw) * static_cast<uint32_t>(channels) * 8;
  return align16(sizeof(PageReducer)) + align16(4 * static_cast<uint32_t>(pw)) + align16(8 * static_cast<uint32_t>(pw)) +
         align16(8 * static_cast<uint32_t>(tw)) + 3 * align16(row) +
         align16(static_cast<uint32_t>(tw) * static_cast<uint32_t>(th) * static_cast<uint32_t>(channels) * static_cast<uint32_t>(depth / 8));
}

TN_EXPORT("reducer_init")
void tn_reducer_init(PageReducer* r, int32_t pw, int32_t ph, int32_t tw, int32_t th, int32_t channels, int32_t depth, int32_t orientation) {
  uint8_t* at = reinterpret_cast<uint8_t*>(r) + align16(sizeof(PageReducer));
  auto take = [&](uint32_t bytes) {
    uint8_t* p = at;
    at += align16(bytes);
    return p;
  };
  const bool swap = orientation >= 5 && orientation <= 8;
  r->pw = pw;
  r->ph = ph;
  r->tw = tw;
  r->th = th;
  r->channels = channels;
  r->depth = depth;
  r->orientation = orientation;
  r->width = swap ? th : tw;
  r->y = 0;
  r->ty = 0;
  r->scale = depth == 16 ? 65535 : 255;
  r->curSum = 0;
  r->aheadSum = 0;
  r->colTo = reinterpret_cast<int32_t*>(take(4 * static_cast<uint32_t>(pw)));
  r->colWeight = reinterpret_cast<double*>(take(8 * static_cast<uint32_t>(pw)));
  r->colSum = reinterpret_cast<double*>(take(8 * static_cast<uint32_t>(tw)));
  const uint32_t row = static_cast<uint32_t>(tw) * static_cast<uint32_t>(channels);
  r->reduced = reinterpret_cast<double*>(take(8 * row));
  r->cur = reinterpret_cast<double*>(take(8 * row));
  r->ahead = reinterpret_cast<double*>(take(8 * row));
  r->data = take(row * static_cast<uint32_t>(th) * static_cast<uint32_t>(depth / 8));
  clear(r->colSum, tw);
  clear(r->reduced, static_cast<int32_t>(row));
  clear(r->cur, static_cast<int32_t>(row));
  clear(r->ahead, static_cast<int32_t>(row));
  const double sx = static_cast<double>(tw) / pw;
  for (int32_t x = 0; x < pw; x++) {
    const double t0 = x * sx;
    const int32_t c = static_cast<int32_t>(least(tw - 1, floorOf(t0)));
    const double w = least((x + 1) * sx, c + 1) - t0;
    r->colTo[x] = c;
    r->colWeight[x] = w;
    r->colSum[c] += w;
    if (c + 1 < tw && sx - w > 1e-12) r->colSum[c + 1] += sx - w;
  }
}

// The picture's address (the picture is zeros where no row reached it yet).
TN_EXPORT("reducer_data") void* tn_reducer_data(const PageReducer* r) { return r->data; }

// Adds the next page row, `pw` pixels of RGB(A) from 0 to 1, colour by its alpha.
TN_EXPORT("reducer_add") void tn_reducer_add(PageReducer* r, const float* px) {
  if (r->y >= r->ph) return;
  const int32_t n = r->channels;
  double* reduced = r->reduced;
  const int32_t length = r->tw * n;
  clear(reduced, length);
  const double sx = static_cast<double>(r->tw) / r->pw;
  for (int32_t x = 0, i = 0; x < r->pw; x++, i += n) {
    const int32_t c = r->colTo[x] * n;
    const double w = r->colWeight[x];
    const double rest = sx - w;
    const double a = n == 4 ? static_cast<double>(px[i + 3]) : 1;
    const double cr = static_cast<double>(px[i]) * a;
    const double cg = static_cast<double>(px[i + 1]) * a;
    const double cb = static_cast<double>(px[i + 2]) * a;
    reduced[c] += cr * w;
    reduced[c + 1] += cg * w;
    reduced[c + 2] += cb * w;
    if (n == 4) reduced[c + 3] += a * w;
    if (rest > 1e-12 && c + n < length) {
      reduced[c + n] += cr * rest;
      reduced[c + n + 1] += cg * rest;
      reduced[c + n + 2] += cb * rest;
      if (n == 4) reduced[c + n + 3] += a * rest;
    }
  }
  distribute(r);
}

// Adds the next page row of plain RGB or grey samples of 8 or 16 bits (see
// `Reducer.addPlain`).
TN_EXPORT("reducer_add_plain")
void tn_reducer_add_plain(PageReducer* r, const void* px, int32_t bits16, double factor, int32_t grey, int32_t differenced, uint32_t max) {
  if (r->y >= r->ph) return;
  clear(r->reduced, r->tw * r->channels);
  if (bits16 != 0) reducePlain(r, static_cast<const uint16_t*>(px), factor, grey != 0, differenced != 0, max);
  else reducePlain(r, static_cast<const uint8_t*>(px), factor, grey != 0, differenced != 0, max);
  distribute(r);
}

TN_EXPORT("reducer_finish") void tn_reducer_finish(PageReducer* r) {
  while (r->ty < r->th) flush(r);
}

}  // namespace tonalith::kernel
