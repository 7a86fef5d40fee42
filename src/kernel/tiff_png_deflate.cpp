// The PNG that a TIFF page is written as on its way to the engine's decoder:
// its scanlines, Sub-filtered, in one zlib stream. The PNG only carries the
// working image to the engine, so it is made quickly rather than small, the
// way zlib's Z_RLE strategy makes it: every byte is a literal except runs of
// the byte before, which are matches at distance 1. A filtered photo is
// mostly small differences that Huffman codes take well, and a flat area is
// runs of zeros; each band of rows is one block with its own codes, or a
// stored block where coding would not make it smaller.
//
// The page hands the rows a band at a time and places every buffer; the
// writer keeps only the bits not yet written and the running Adler-32.
#include <stdint.h>

#include "kernel/wasm_export.h"

namespace tonalith::kernel {

namespace {

constexpr int kLitLen = 286;
constexpr int kMaxSymbols = kLitLen;
constexpr int kCodeLengths = 19;
constexpr uint32_t kAdlerBase = 65521;
// The most bytes summed before Adler-32's sums must be reduced (zlib's NMAX).
constexpr uint32_t kAdlerRun = 5552;
constexpr uint32_t kStoredMost = 65535;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t kCodeLengthOrder[kCodeLengths] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

}  // namespace

struct PngWriter {
  int32_t rowSamples;
  int32_t channels;
  int32_t depth;
  int32_t started;
  uint32_t adlerA;
  uint32_t adlerB;
  // Bits not yet written, lowest first, and how many there are (under 32
  // between calls).
  uint64_t bits;
  int32_t count;
  // Each match length's code (less 257), from length 3.
  uint8_t lengthCode[256];
};

namespace {

struct Out {
  PngWriter* w;
  uint8_t* at;

  void put(uint32_t value, int n) {
    w->bits |= static_cast<uint64_t>(value) << w->count;
    w->count += n;
    if (w->count >= 32) {
      const uint32_t b = static_cast<uint32_t>(w->bits);
      at[0] = static_cast<uint8_t>(b);
      at[1] = static_cast<uint8_t>(b >> 8);
      at[2] = static_cast<uint8_t>(b >> 16);
      at[3] = static_cast<uint8_t>(b >> 24);
      at += 4;
      w->bits >>= 32;
      w->count -= 32;
    }
  }

  // Writes out the whole bytes held and pads the last one with zeros.
  void align() {
    while (w->count > 0) {
      *at++ = static_cast<uint8_t>(w->bits);
      w->bits >>= 8;
      w->count = w->count > 8 ? w->count - 8 : 0;
    }
    w->bits = 0;
  }

  void byte(uint8_t b) { *at++ = b; }
};

uint32_t reversed(uint32_t code, int n) {
  uint32_t r = 0;
  for (int k = 0; k < n; k++, code >>= 1) r = (r << 1) | (code & 1);
  return r;
}

// Huffman code lengths of at most `limit` bits for the `n` symbols' counts.
// The code is always complete: a lone symbol gets a partner of its length,
// since zlib refuses an incomplete code for the code lengths. Where the
// optimal code is too deep, the counts are halved until it is not.
void buildLengths(const uint32_t* counts, int n, int limit, uint8_t* lengths) {
  uint32_t freq[kMaxSymbols];
  for (int i = 0; i < n; i++) freq[i] = counts[i];
  for (;;) {
    int leaves[kMaxSymbols];
    int m = 0;
    for (int i = 0; i < n; i++) {
      lengths[i] = 0;
      if (freq[i] != 0) leaves[m++] = i;
    }
    if (m == 0) return;
    if (m == 1) {
      lengths[leaves[0]] = 1;
      lengths[leaves[0] == 0 ? 1 : 0] = 1;
      return;
    }
    // Leaves by count, then two queues: leaves, and the nodes made from them
    // (which come in order of weight).
    for (int k = 1; k < m; k++) {
      const int s = leaves[k];
      int j = k;
      for (; j > 0 && freq[leaves[j - 1]] > freq[s]; j--) leaves[j] = leaves[j - 1];
      leaves[j] = s;
    }
    uint64_t weight[2 * kMaxSymbols];
    int parent[2 * kMaxSymbols];
    for (int k = 0; k < m; k++) weight[k] = freq[leaves[k]];
    int nextLeaf = 0;
    int nextNode = m;
    int made = m;
    auto pick = [&]() {
      if (nextLeaf < m && (nextNode >= made || weight[nextLeaf] <= weight[nextNode])) return nextLeaf++;
      return nextNode++;
    };
    while (made < 2 * m - 1) {
      const int a = pick();
      const int b = pick();
      weight[made] = weight[a] + weight[b];
      parent[a] = made;
      parent[b] = made;
      made++;
    }
    int depth[2 * kMaxSymbols];
    depth[made - 1] = 0;
    int deepest = 0;
    for (int k = made - 2; k >= 0; k--) {
      depth[k] = depth[parent[k]] + 1;
      if (k < m && depth[k] > deepest) deepest = depth[k];
    }
    if (deepest <= limit) {
      for (int k = 0; k < m; k++) lengths[leaves[k]] = static_cast<uint8_t>(depth[k]);
      return;
    }
    for (int i = 0; i < n; i++) {
      if (freq[i] != 0) freq[i] = (freq[i] >> 1) | 1;
    }
  }
}

// The canonical codes of `lengths`, bit-reversed for writing lowest bit first.
void codesOf(const uint8_t* lengths, int n, uint16_t* codes) {
  uint32_t perLength[16] = {};
  for (int i = 0; i < n; i++) perLength[lengths[i]]++;
  perLength[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int bits = 1; bits < 16; bits++) {
    code = (code + perLength[bits - 1]) << 1;
    next[bits] = code;
  }
  for (int i = 0; i < n; i++) {
    codes[i] = lengths[i] != 0 ? static_cast<uint16_t>(reversed(next[lengths[i]]++, lengths[i])) : 0;
  }
}

void addAdler(PngWriter* w, const uint8_t* d, uint32_t n) {
  uint32_t a = w->adlerA;
  uint32_t b = w->adlerB;
  while (n > 0) {
    const uint32_t run = n < kAdlerRun ? n : kAdlerRun;
    for (uint32_t i = 0; i < run; i++) {
      a += d[i];
      b += a;
    }
    a %= kAdlerBase;
    b %= kAdlerBase;
    d += run;
    n -= run;
  }
  w->adlerA = a;
  w->adlerB = b;
}

// `rows` rows of samples as Sub-filtered scanlines; 16-bit samples (held
// little-endian) are written big-endian.
uint32_t filterRows(const PngWriter* w, const uint8_t* samples, int32_t rows, uint8_t* raw) {
  const int32_t rs = w->rowSamples;
  const int32_t ch = w->channels;
  uint8_t* o = raw;
  if (w->depth == 8) {
    for (int32_t y = 0; y < rows; y++, samples += rs) {
      *o++ = 1;
      for (int32_t i = 0; i < ch && i < rs; i++) *o++ = samples[i];
      for (int32_t i = ch; i < rs; i++) *o++ = static_cast<uint8_t>(samples[i] - samples[i - ch]);
    }
  } else {
    for (int32_t y = 0; y < rows; y++, samples += 2 * rs) {
      *o++ = 1;
      uint32_t prevHi[4] = {};
      uint32_t prevLo[4] = {};
      for (int32_t i = 0, c = 0; i < rs; i++) {
        const uint32_t v = samples[2 * i] | (static_cast<uint32_t>(samples[2 * i + 1]) << 8);
        const uint32_t hi = v >> 8;
        const uint32_t lo = v & 255;
        *o++ = static_cast<uint8_t>(hi - prevHi[c]);
        *o++ = static_cast<uint8_t>(lo - prevLo[c]);
        prevHi[c] = hi;
        prevLo[c] = lo;
        if (++c == ch) c = 0;
      }
    }
  }
  return static_cast<uint32_t>(o - raw);
}

void storedBlocks(Out& out, const uint8_t* d, uint32_t n, bool last) {
  do {
    const uint32_t piece = n < kStoredMost ? n : kStoredMost;
    n -= piece;
    out.put(last && n == 0 ? 1 : 0, 3);
    out.align();
    out.byte(static_cast<uint8_t>(piece));
    out.byte(static_cast<uint8_t>(piece >> 8));
    out.byte(static_cast<uint8_t>(~piece));
    out.byte(static_cast<uint8_t>(~piece >> 8));
    for (uint32_t i = 0; i < piece; i++) out.byte(d[i]);
    d += piece;
  } while (n > 0);
}

// One block of `d`: literals, and runs of the byte before as matches at distance 1.
void block(PngWriter* w, Out& out, const uint8_t* d, uint32_t n, uint16_t* symbols, bool last) {
  uint32_t litCount[kLitLen] = {};
  uint32_t used = 0;
  for (uint32_t i = 0; i < n;) {
    if (i > 0) {
      const uint8_t before = d[i - 1];
      const uint32_t end = n - i < 258 ? n : i + 258;
      uint32_t j = i;
      while (j < end && d[j] == before) j++;
      if (j - i >= 3) {
        const uint32_t length = j - i;
        symbols[used++] = static_cast<uint16_t>(256 + length - 3);
        litCount[257 + w->lengthCode[length - 3]]++;
        i = j;
        continue;
      }
    }
    symbols[used++] = d[i];
    litCount[d[i]]++;
    i++;
  }
  litCount[256] = 1;

  uint8_t litLengths[kLitLen];
  uint16_t litCodes[kLitLen];
  buildLengths(litCount, kLitLen, 15, litLengths);
  codesOf(litLengths, kLitLen, litCodes);
  int lits = kLitLen;
  while (lits > 257 && litLengths[lits - 1] == 0) lits--;
  // Distance 1 is code 0; code 1 only completes the code.
  const uint8_t distLengths[2] = {1, 1};

  uint32_t clCount[kCodeLengths] = {};
  for (int i = 0; i < lits; i++) clCount[litLengths[i]]++;
  clCount[1] += 2;
  uint8_t clLengths[kCodeLengths];
  uint16_t clCodes[kCodeLengths];
  buildLengths(clCount, kCodeLengths, 7, clLengths);
  codesOf(clLengths, kCodeLengths, clCodes);
  int cls = kCodeLengths;
  while (cls > 4 && clLengths[kCodeLengthOrder[cls - 1]] == 0) cls--;

  uint64_t coded = 3 + 5 + 5 + 4 + 3 * static_cast<uint64_t>(cls);
  for (int i = 0; i < kCodeLengths; i++) coded += static_cast<uint64_t>(clCount[i]) * clLengths[i];
  for (int i = 0; i < kLitLen; i++) coded += static_cast<uint64_t>(litCount[i]) * litLengths[i];
  for (int k = 0; k < 29; k++) coded += static_cast<uint64_t>(litCount[257 + k]) * (kLengthExtra[k] + 1);
  const uint64_t stored = (static_cast<uint64_t>(n) + 5 * (n / kStoredMost + 1)) * 8 + 8;
  if (coded >= stored) {
    storedBlocks(out, d, n, last);
    return;
  }

  out.put(last ? 1 : 0, 1);
  out.put(2, 2);
  out.put(static_cast<uint32_t>(lits - 257), 5);
  out.put(2 - 1, 5);
  out.put(static_cast<uint32_t>(cls - 4), 4);
  for (int k = 0; k < cls; k++) out.put(clLengths[kCodeLengthOrder[k]], 3);
  for (int i = 0; i < lits; i++) out.put(clCodes[litLengths[i]], clLengths[litLengths[i]]);
  for (int i = 0; i < 2; i++) out.put(clCodes[distLengths[i]], clLengths[distLengths[i]]);

  for (uint32_t k = 0; k < used; k++) {
    const uint32_t s = symbols[k];
    if (s < 256) {
      out.put(litCodes[s], litLengths[s]);
      continue;
    }
    const uint32_t code = w->lengthCode[s - 256];
    out.put(litCodes[257 + code], litLengths[257 + code]);
    if (kLengthExtra[code] != 0) out.put(s - 256 + 3 - kLengthBase[code], kLengthExtra[code]);
    // Distance 1: code 0, of one bit.
    out.put(0, 1);
  }
  out.put(litCodes[256], litLengths[256]);
}

}  // namespace

TN_EXPORT("png_writer_bytes") uint32_t tn_png_writer_bytes() { return sizeof(PngWriter); }

TN_EXPORT("png_writer_init")
void tn_png_writer_init(PngWriter* w, int32_t rowSamples, int32_t channels, int32_t depth) {
  w->rowSamples = rowSamples;
  w->channels = channels;
  w->depth = depth;
  w->started = 0;
  w->adlerA = 1;
  w->adlerB = 0;
  w->bits = 0;
  w->count = 0;
  for (int k = 0; k < 29; k++) {
    const int top = k == 28 ? 258 : kLengthBase[k + 1] - 1;
    for (int length = kLengthBase[k]; length <= top; length++) w->lengthCode[length - 3] = static_cast<uint8_t>(k);
  }
}

// The most bytes one call writes for `rows` rows: stored blocks of the
// scanlines, the stream's head and tail, and the bits left over.
TN_EXPORT("png_writer_bound") uint32_t tn_png_writer_bound(const PngWriter* w, int32_t rows) {
  const uint32_t raw = static_cast<uint32_t>(rows) * (1 + static_cast<uint32_t>(w->rowSamples) * static_cast<uint32_t>(w->depth / 8));
  return raw + 5 * (raw / kStoredMost + 2) + 16;
}

// Filters `rows` rows of `samples` into `raw`, codes them into `out` (which
// holds `png_writer_bound` bytes) and gives how many bytes it wrote there.
// `symbols` holds two bytes for each scanline byte. After the `last` rows
// the zlib stream is complete.
TN_EXPORT("png_writer_rows")
uint32_t tn_png_writer_rows(PngWriter* w, const uint8_t* samples, int32_t rows, uint8_t* raw, uint16_t* symbols, uint8_t* out,
                            int32_t last) {
  Out o{w, out};
  if (!w->started) {
    // Deflate with a 32 KB window, no dictionary, the check bits making 0x7801 a multiple of 31.
    o.byte(0x78);
    o.byte(0x01);
    w->started = 1;
  }
  const uint32_t n = filterRows(w, samples, rows, raw);
  addAdler(w, raw, n);
  block(w, o, raw, n, symbols, last != 0);
  if (last != 0) {
    o.align();
    const uint32_t adler = (w->adlerB << 16) | w->adlerA;
    for (int s = 24; s >= 0; s -= 8) o.byte(static_cast<uint8_t>(adler >> s));
  }
  return static_cast<uint32_t>(o.at - out);
}

}  // namespace tonalith::kernel
