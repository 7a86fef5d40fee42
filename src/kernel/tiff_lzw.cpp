// TIFF's LZW decoder for the page's TIFF reader, where a large scan spends
// most of its time. It must give exactly the bytes of the JavaScript decoder
// in ui/tiffDecode.ts (which stays for engines that cannot run the module),
// damaged data included: the same codes read the same way, the same table,
// the same point at which data counts as ended.
//
// MSB-first codes of 9 to 12 bits with the early width change; the codes of
// writers before TIFF 6.0 come LSB-first and widen one code later (told by
// the caller from the data's first two bytes, as libtiff does).
//
// The decoder is resumable on both sides: the output is taken a piece at a
// time (a row), a code's string that does not fit is kept for the next call,
// and the input comes in pieces too, so neither a whole strip's data nor its
// pixels need to be in the module's memory at once. Nothing here allocates:
// the page places the state, the input and the output.
#include <stdint.h>

#include "kernel/wasm_export.h"

namespace tonalith::kernel {

struct LzwState {
  int32_t next;
  int32_t width;
  int32_t previous;
  // The bit buffer and how many of its bits are unread (at most 43, so no
  // unread bit ever falls off it).
  uint64_t bits;
  int32_t count;
  // The part of `carry` not yet given out.
  int32_t carryAt;
  int32_t carryEnd;
  int32_t compat;
  // 0 while codes may follow, 1 once the data has ended, 2 when it is damaged.
  int32_t ended;
  // How many bytes of its input the last call took into the bit buffer.
  uint32_t used;
  // Each code's entry: the code before it, its string's length, its last
  // byte and its first byte; and a string that did not fit the output.
  uint16_t prefix[4096];
  uint16_t length[4096];
  uint8_t suffix[4096];
  uint8_t first[4096];
  uint8_t carry[4096];
};

}  // namespace tonalith::kernel

using tonalith::kernel::LzwState;

TN_EXPORT("lzw_state_bytes") uint32_t tn_lzw_state_bytes() { return sizeof(LzwState); }

TN_EXPORT("lzw_init") void tn_lzw_init(LzwState* s, uint32_t compat) {
  s->next = 258;
  s->width = 9;
  s->previous = -1;
  s->bits = 0;
  s->count = 0;
  s->carryAt = 0;
  s->carryEnd = 0;
  s->compat = compat ? 1 : 0;
  s->ended = 0;
  s->used = 0;
  for (int c = 0; c < 256; c++) {
    s->suffix[c] = static_cast<uint8_t>(c);
    s->first[c] = static_cast<uint8_t>(c);
    s->length[c] = 1;
  }
}

TN_EXPORT("lzw_ended") int32_t tn_lzw_ended(const LzwState* s) { return s->ended; }

TN_EXPORT("lzw_used") uint32_t tn_lzw_used(const LzwState* s) { return s->used; }

// Decodes into out[0, end) until it is full, the data ends or is damaged, or
// (unless `last` says this is the end of the data) the input runs out; gives
// how many bytes it wrote.
TN_EXPORT("lzw_decode")
uint32_t tn_lzw_decode(LzwState* s, const uint8_t* src, uint32_t size, uint32_t last, uint8_t* out, uint32_t end) {
  uint32_t o = 0;
  s->used = 0;
  if (s->carryEnd > s->carryAt) {
    const uint32_t held = static_cast<uint32_t>(s->carryEnd - s->carryAt);
    const uint32_t n = held < end ? held : end;
    for (uint32_t k = 0; k < n; k++) out[k] = s->carry[s->carryAt + static_cast<int32_t>(k)];
    s->carryAt += static_cast<int32_t>(n);
    o = n;
  }
  if (s->ended || o == end) return o;

  uint16_t* const prefix = s->prefix;
  uint16_t* const length = s->length;
  uint8_t* const suffix = s->suffix;
  uint8_t* const first = s->first;
  const bool compat = s->compat == 1;
  const int32_t early = compat ? 0 : 1;
  int32_t next = s->next;
  int32_t width = s->width;
  int32_t previous = s->previous;
  uint64_t bits = s->bits;
  int32_t count = s->count;
  uint32_t at = 0;
  int32_t ended = 0;
  uint32_t mask = (1u << width) - 1;
  while (o < end) {
    // Four bytes at a time into the buffer while the input has them, then a
    // byte at a time: the same bits either way.
    if (count < width) {
      if (at + 4 <= size) {
        uint32_t word;
        __builtin_memcpy(&word, src + at, 4);
        at += 4;
        if (compat) {
          bits |= static_cast<uint64_t>(word) << count;
        } else {
          bits = (bits << 32) | __builtin_bswap32(word);
        }
        count += 32;
      } else {
        while (count < width && at < size) {
          if (compat) bits |= static_cast<uint64_t>(src[at]) << count;
          else bits = (bits << 8) | src[at];
          at++;
          count += 8;
        }
      }
    }
    const uint32_t code =
        count < width ? 0 : static_cast<uint32_t>(compat ? bits : bits >> (count - width)) & mask;
    if (count < width) {
      // Out of bits: the end of the data, or of this piece of it.
      if (last) ended = 1;
      break;
    }
    if (code == 257) {
      ended = 1;
      break;
    }
    if (compat) bits >>= width;
    count -= width;
    if (code == 256) {
      next = 258;
      width = 9;
      mask = 511;
      previous = -1;
      continue;
    }
    if (code < 256) {
      if (previous != -1 && next < 4096) {
        prefix[next] = static_cast<uint16_t>(previous);
        suffix[next] = static_cast<uint8_t>(code);
        first[next] = first[previous];
        length[next] = static_cast<uint16_t>(length[previous] + 1);
        next++;
      }
      out[o++] = static_cast<uint8_t>(code);
    } else {
      const int32_t c = static_cast<int32_t>(code);
      if (previous == -1 || c > next || (c == next && next == 4096)) {
        ended = 2;
        break;
      }
      if (next < 4096) {
        prefix[next] = static_cast<uint16_t>(previous);
        // The new entry ends with the first byte of this code's string, which for the entry itself is its prefix's.
        suffix[next] = first[c < next ? c : previous];
        first[next] = first[previous];
        length[next] = static_cast<uint16_t>(length[previous] + 1);
        next++;
      }
      const uint32_t n = length[c];
      uint32_t string = code;
      if (o + n <= end) {
        for (uint32_t k = o + n; k-- > o;) {
          out[k] = suffix[string];
          string = prefix[string];
        }
        o += n;
      } else {
        const uint32_t fits = end - o;
        for (uint32_t k = n; k-- > 0;) {
          if (k < fits) out[o + k] = suffix[string];
          else s->carry[k - fits] = suffix[string];
          string = prefix[string];
        }
        o = end;
        s->carryAt = 0;
        s->carryEnd = static_cast<int32_t>(n - fits);
      }
    }
    previous = static_cast<int32_t>(code);
    if (next + early >= (1 << width) && width < 12) {
      width++;
      mask = (1u << width) - 1;
    }
  }
  s->next = next;
  s->width = width;
  s->previous = previous;
  s->bits = bits;
  s->count = count;
  s->ended = ended;
  s->used = at;
  return o;
}
