// Byte moves and terminator searches sized at run time by the field table. Fields are short, so
// the common sizes go by a few overlapping word moves (SSE2 blocks where the target has them)
// instead of a library call; runs beyond kShortRun go to the C library.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "port.h"  // byte i of a loaded word is its bits 8i..8i+7: the zero-byte search needs it

namespace msgframe {

// Up to this many bytes the inline routines beat a library call; beyond, the C library's
// vectorised memchr and memcpy win.
inline constexpr size_t kShortRun = 256;

template <class Word>
Word Load(const void *p) {
  Word word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

template <class Word>
void Store(void *p, Word word) {
  std::memcpy(p, &word, sizeof word);
}

// ---- Overlapping word moves ------------------------------------------------------------------
// A run of n bytes is moved as two words of the largest size up to n, the second ending at byte
// n: the overlap writes equal bytes twice, and no size needs a loop of its own.

// Sixteen bytes moved as one vector register where the target has one.
struct Block16 {
  unsigned char Bytes[16];
};

MSGFRAME_INLINE void CopyBytes(void *to, const void *from, size_t count) {
  auto *out = static_cast<unsigned char *>(to);
  const auto *in = static_cast<const unsigned char *>(from);
  if (count > kShortRun) {
    std::memcpy(out, in, count);
  } else if (count >= 16) {
    for (size_t at = 0; at + 16 < count; at += 16)
      Store(out + at, Load<Block16>(in + at));
    Store(out + count - 16, Load<Block16>(in + count - 16));
  } else if (count >= 8) {
    const auto head = Load<uint64_t>(in), tail = Load<uint64_t>(in + count - 8);
    Store(out, head);
    Store(out + count - 8, tail);
  } else if (count >= 4) {
    const auto head = Load<uint32_t>(in), tail = Load<uint32_t>(in + count - 4);
    Store(out, head);
    Store(out + count - 4, tail);
  } else if (count > 0) {
    out[0] = in[0];
    out[count / 2] = in[count / 2];
    out[count - 1] = in[count - 1];
  }
}

MSGFRAME_INLINE void FillSpaces(void *to, size_t count) {
  auto *out = static_cast<unsigned char *>(to);
  constexpr uint64_t kSpaces = 0x2020202020202020;
  if (count > kShortRun) {
    std::memset(out, ' ', count);
  } else if (count >= 16) {
    const Block16 spaces = {
        {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}};
    for (size_t at = 0; at + 16 < count; at += 16)
      Store(out + at, spaces);
    Store(out + count - 16, spaces);
  } else if (count >= 8) {
    Store(out, kSpaces);
    Store(out + count - 8, kSpaces);
  } else if (count >= 4) {
    Store(out, static_cast<uint32_t>(kSpaces));
    Store(out + count - 4, static_cast<uint32_t>(kSpaces));
  } else {
    for (size_t at = 0; at < count; ++at)
      out[at] = ' ';
  }
}

// ---- Zero-byte search, a word at a time (SWAR) ------------------------------------------------

// The high bit of each zero byte's lane. Exact for the lowest zero byte; a 0x01 byte just above a
// zero byte may show too, which never matters because only the lowest is used.
constexpr uint64_t ZeroBytes(uint64_t word) {
  return (word - 0x0101010101010101) & ~word & 0x8080808080808080;
}

inline size_t FirstZeroByte(uint64_t zeros) {
  return static_cast<size_t>(std::countr_zero(zeros)) / 8;
}

#if defined(__SSE2__)
// Bit i set where byte i of the 16 at p is zero.
inline uint32_t ZeroMask16(__m128i bytes) {
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
}

inline __m128i Load16(const unsigned char *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline void Store16(unsigned char *p, __m128i bytes) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p), bytes);
}
#endif

// Exactly count (4 to 8) bytes of p as the low bytes of a word, p[0] lowest; overlapping loads
// write equal bytes twice.
MSGFRAME_INLINE uint64_t LoadShort(const unsigned char *p, size_t count) {
  return Load<uint32_t>(p) | uint64_t{Load<uint32_t>(p + count - 4)} << (8 * (count - 4));
}

// ---- Terminator scans that no byte after the NUL decides ---------------------------------------
// Texts in a caller's record: the bytes after a terminator are often never written. These scans
// read whole words but let only the bytes up to the first NUL decide anything: the zero-byte mask
// is spread to every later byte, so its value no longer depends on what follows the NUL, and
// memory checkers see nothing taken from unwritten bytes.
inline uint64_t FromFirstZero(uint64_t word) {
  uint64_t zeros = ZeroBytes(word);
  zeros |= zeros << 8;
  zeros |= zeros << 16;
  zeros |= zeros << 32;
  return zeros & 0x8080808080808080;
}

#if defined(__SSE2__)
inline uint32_t FromFirstZero(__m128i block) {
  __m128i zeros = _mm_cmpeq_epi8(block, _mm_setzero_si128());
  zeros = _mm_or_si128(zeros, _mm_slli_si128(zeros, 1));
  zeros = _mm_or_si128(zeros, _mm_slli_si128(zeros, 2));
  zeros = _mm_or_si128(zeros, _mm_slli_si128(zeros, 4));
  zeros = _mm_or_si128(zeros, _mm_slli_si128(zeros, 8));
  return static_cast<uint32_t>(_mm_movemask_epi8(zeros));
}
#endif

// The length of a text up to its terminator, at most limit; reads only text[0, limit).
// Postcondition: text[0, result) holds no NUL, and result == limit or text[result] == 0.
MSGFRAME_INLINE size_t TextLength(const unsigned char *text, size_t limit) {
  if (limit > kShortRun) {
    const void *nul = std::memchr(text, 0, limit);
    return nul ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - text) : limit;
  }
  size_t at = 0;
#if defined(__SSE2__)
  if (limit >= 16) {
    for (; at + 16 <= limit; at += 16)
      if (const uint32_t zeros = FromFirstZero(Load16(text + at)))
        return at + static_cast<size_t>(std::countr_zero(zeros));
    if (at == limit) return limit;
    // the last block overlaps bytes known to be non-zero: shift their bits out
    const uint32_t zeros = FromFirstZero(Load16(text + limit - 16)) >> (16 - (limit - at));
    return zeros ? at + static_cast<size_t>(std::countr_zero(zeros)) : limit;
  }
#endif
  for (; at + 8 <= limit; at += 8)
    if (const uint64_t zeros = FromFirstZero(Load<uint64_t>(text + at)))
      return at + FirstZeroByte(zeros);
  if (at == limit) return limit;
  const size_t rest = limit - at;
  // The rest as the low bytes of a word, zero above it: a NUL there stands at limit or beyond.
  const uint64_t word = rest >= 4 ? LoadShort(text + at, rest)
                        : rest >= 2
                            ? Load<uint16_t>(text + at) |
                                  uint64_t{Load<uint16_t>(text + at + rest - 2)} << (8 * (rest - 2))
                            : text[at];
  return at + FirstZeroByte(FromFirstZero(word));
}

// Copies from[0, count) up to its first NUL and returns the bytes copied: one pass that moves a
// block while it looks for the terminator in it. Reads and writes nothing outside the range.
// Postcondition: to[0, result) == from[0, result), which holds no NUL, and result == count or
// from[result] == 0; to[result, count) is untouched.
MSGFRAME_INLINE size_t CopyUntilNul(unsigned char *to, const unsigned char *from, size_t count) {
  const auto copyShort = [&](size_t at, size_t length) MSGFRAME_INLINE_LAMBDA {
    CopyBytes(to + at, from + at, length - at);
    return length;
  };
#if defined(__SSE2__)
  if (count >= 16 && count <= kShortRun) {
    size_t at = 0;
    for (; at + 32 <= count; at += 32) {  // two blocks, one test
      const __m128i first = Load16(from + at), second = Load16(from + at + 16);
      if (ZeroMask16(_mm_min_epu8(first, second)) != 0) break;
      Store16(to + at, first);
      Store16(to + at + 16, second);
    }
    for (; at + 16 <= count; at += 16) {
      const __m128i block = Load16(from + at);
      if (const uint32_t zeros = ZeroMask16(block))
        return copyShort(at, at + static_cast<size_t>(std::countr_zero(zeros)));
      Store16(to + at, block);
    }
    if (at == count) return count;
    // The last block overlaps bytes known to be non-zero: shift their bits out.
    const __m128i last = Load16(from + count - 16);
    const uint32_t zeros = ZeroMask16(last) >> (16 - (count - at));
    if (zeros) return copyShort(at, at + static_cast<size_t>(std::countr_zero(zeros)));
    Store16(to + count - 16, last);
    return count;
  }
#endif
  if (count < 8) {  // a byte scan is cheapest for the shortest fields
    size_t length = 0;
    while (length < count && from[length] != 0)
      ++length;
    return copyShort(0, length);
  }
  if (count > kShortRun) return copyShort(0, TextLength(from, count));
  size_t at = 0;
  for (; at + 8 <= count; at += 8) {
    const auto word = Load<uint64_t>(from + at);
    if (const uint64_t zeros = ZeroBytes(word)) return copyShort(at, at + FirstZeroByte(zeros));
    Store(to + at, word);
  }
  if (at == count) return count;
  const auto last = Load<uint64_t>(from + count - 8);
  const size_t length = at + FirstZeroByte(ZeroBytes(last >> (8 * (8 - (count - at)))));
  if (length != count) return copyShort(at, length);
  Store(to + count - 8, last);
  return count;
}

}  // namespace msgframe
