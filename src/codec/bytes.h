// Byte moves and terminator searches sized at run time by the field table. Fields are short, so
// the common sizes go by a few overlapping word moves (SSE2 blocks where the target has them)
// instead of a library call; runs beyond kShortRun go to the C library.
#pragma once

#include <algorithm>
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
MSGFRAME_INLINE Word Load(const void *p) {
  Word word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

template <class Word>
MSGFRAME_INLINE void Store(void *p, Word word) {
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
MSGFRAME_INLINE constexpr uint64_t ZeroBytes(uint64_t word) {
  return (word - 0x0101010101010101) & ~word & 0x8080808080808080;
}

MSGFRAME_INLINE size_t FirstZeroByte(uint64_t zeros) {
  return static_cast<size_t>(std::countr_zero(zeros)) / 8;
}

#if defined(__SSE2__)
// Bit i set where byte i of the 16 at p is zero.
MSGFRAME_INLINE uint32_t ZeroMask16(__m128i bytes) {
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
}

MSGFRAME_INLINE __m128i Load16(const unsigned char *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

MSGFRAME_INLINE void Store16(unsigned char *p, __m128i bytes) {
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
// read whole words but let only the bytes up to the first NUL decide anything: each word's
// zero-byte mask, with a bit set above its last byte, goes to a count of trailing zero bits,
// which depends on the mask's bits up to its lowest set one alone. So the first NUL's place, or
// the word's end, comes out the same whatever follows the NUL, and memory checkers (which track a
// trailing-zero count bit by bit) see nothing taken from unwritten bytes. No branch tests a mask
// itself.

// The place (0 to 7) of the first zero byte of word, p[0] its lowest byte; 8 if there is none.
MSGFRAME_INLINE size_t FirstNulOf8(uint64_t word) {
  // ZeroBytes' lowest bit is exact; moved to bit 8i of byte i, with bit 63 as the word's end.
  const uint64_t marks = ZeroBytes(word) >> 7 | uint64_t{1} << 63;
  return (static_cast<size_t>(std::countr_zero(marks)) + 7) / 8;
}

#if defined(__SSE2__)
// The place (0 to 15) of the first zero byte of block; 16 if there is none.
MSGFRAME_INLINE size_t FirstNulOf16(__m128i block) {
  return static_cast<size_t>(std::countr_zero(ZeroMask16(block) | 1u << 16));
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
      if (const size_t first = FirstNulOf16(Load16(text + at)); first < 16) return at + first;
    if (at == limit) return limit;
    // The last block overlaps bytes known to be non-zero: shift their bits out, and mark the end.
    const uint32_t zeros = ZeroMask16(Load16(text + limit - 16)) >> (16 - (limit - at));
    return at + static_cast<size_t>(std::countr_zero(zeros | 1u << (limit - at)));
  }
#endif
  for (; at + 8 <= limit; at += 8)
    if (const size_t first = FirstNulOf8(Load<uint64_t>(text + at)); first < 8) return at + first;
  if (at == limit) return limit;
  const size_t rest = limit - at;
  // The rest as the low bytes of a word, zero above it: a NUL there stands at limit or beyond.
  const uint64_t word = rest >= 4 ? LoadShort(text + at, rest)
                        : rest >= 2
                            ? Load<uint16_t>(text + at) |
                                  uint64_t{Load<uint16_t>(text + at + rest - 2)} << (8 * (rest - 2))
                            : text[at];
  return at + FirstNulOf8(word);
}

// A long slot's text is scanned in the copying pass for this many bytes before the C library
// takes the rest: most texts in a slot of 999 bytes are short, and for them the library's call
// costs more than the scan (doc/performance.md, the planned walks).
inline constexpr size_t kScannedFirst = 64;

// Copies a text up to its terminator, at most limit bytes of it, to out and returns its length
// (TextLength's), writing out[0, length) alone: one pass that stores each block once its test
// has found no NUL in it, over the whole slot up to kShortRun bytes and over the first
// kScannedFirst bytes of a longer one, whose rest the C library's search and copy take.
MSGFRAME_INLINE size_t CopyText(unsigned char *out, const unsigned char *text, size_t limit) {
#if defined(__SSE2__)
  if (limit >= 16) {
    const size_t scanned = limit <= kShortRun ? limit : kScannedFirst;
    size_t at = 0, length;
    for (;; at += 16) {
      if (at + 16 > scanned) {
        if (scanned < limit) {  // no NUL yet in a long slot
          length = at + TextLength(text + at, limit - at);
          CopyBytes(out + at, text + at, length - at);
          return length;
        }
        if (at == limit) return limit;
        // The last block overlaps bytes known to be non-zero: shift their bits out.
        const uint32_t zeros = ZeroMask16(Load16(text + limit - 16)) >> (16 - (limit - at));
        length = at + static_cast<size_t>(std::countr_zero(zeros | 1u << (limit - at)));
        break;
      }
      const __m128i block = Load16(text + at);
      if (const size_t first = FirstNulOf16(block); first < 16) {
        length = at + first;
        break;
      }
      Store16(out + at, block);
    }
    // out[0, at) is written; the block that ends the text overlaps it when it can.
    if (length >= 16)
      Store16(out + length - 16, Load16(text + length - 16));
    else
      CopyBytes(out, text, length);
    return length;
  }
#endif
  const size_t length = TextLength(text, limit);
  CopyBytes(out, text, length);
  return length;
}

// ---- Texts padded with spaces ----------------------------------------------------------------

// 16 zero bytes, 16 bytes of all ones, 16 zero bytes. For a place k from 0 to 16, the 16 (or 8)
// bytes at kPlaces + 16 - k have all ones from place k on, those at kPlaces + 32 - k all ones
// before it.
alignas(16) inline constexpr unsigned char kPlaces[48] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};

// A word of text bytes from offset on, spaces from the text's end (kept) on. The bytes kept and
// the spaces are each taken by an AND with a mask of its own, then joined: no byte after the
// text reaches the word (a bit select the compiler could make of one mask and its complement
// passes through exclusive ors, through which memory checkers lose track of which bits are set).
MSGFRAME_INLINE uint64_t SpacedFrom(uint64_t word, size_t offset, size_t kept) {
  const size_t place = kept > offset ? std::min<size_t>(kept - offset, 8) : 0;
  const auto text = Load<uint64_t>(kPlaces + 32 - place);
  const auto spaces = Load<uint64_t>(kPlaces + 16 - place);
  return (word & text) | (0x2020202020202020 & spaces);
}

// Writes exactly count bytes (count a constant up to kShortRun): text[0, kept), then spaces. The
// bytes of text[kept, count) are read but neither decide nor reach anything: each word is joined
// with spaces from the place kept on (SpacedFrom), so no store depends on kept's size class.
MSGFRAME_INLINE void CopyAndPad(unsigned char *out, const unsigned char *text, size_t kept,
                                size_t count) {
#if defined(__SSE2__)
  if (count >= 16) {
    const __m128i spaces = _mm_set1_epi8(' ');
    const auto padded = [&](size_t at) MSGFRAME_INLINE_LAMBDA {
      const size_t place = kept > at ? std::min<size_t>(kept - at, 16) : 0;
      return _mm_or_si128(_mm_and_si128(Load16(kPlaces + 32 - place), Load16(text + at)),
                          _mm_and_si128(Load16(kPlaces + 16 - place), spaces));
    };
    for (size_t at = 0; at + 16 < count; at += 16)
      Store16(out + at, padded(at));
    Store16(out + count - 16, padded(count - 16));
    return;
  }
#endif
  if (count >= 8) {
    for (size_t at = 0; at + 8 < count; at += 8)
      Store(out + at, SpacedFrom(Load<uint64_t>(text + at), at, kept));
    Store(out + count - 8, SpacedFrom(Load<uint64_t>(text + count - 8), count - 8, kept));
  } else if (count >= 4) {
    const uint64_t word = SpacedFrom(LoadShort(text, count), 0, kept);
    Store(out, static_cast<uint32_t>(word));
    Store(out + count - 4, static_cast<uint32_t>(word >> (8 * (count - 4))));
  } else {
    for (size_t at = 0; at < count; ++at)
      out[at] = at < kept ? text[at] : ' ';
  }
}

// Copies from[0, count) to to and returns true when those bytes hold no NUL; otherwise writes
// nothing and returns false. Every byte is loaded and tested before any is stored, in a few
// overlapping words (blocks of 16 where the target has them): for a count known at compile time
// the moves fold into straight-line code with one test. Reads and writes nothing outside the
// range; for fields up to kShortRun bytes.
MSGFRAME_INLINE bool CopyWithoutNul(unsigned char *to, const unsigned char *from, size_t count) {
#if defined(__SSE2__)
  if (count >= 16) {
    // Four blocks a step while they last, for a long count known only at run time.
    const auto least4 = [&](size_t at) MSGFRAME_INLINE_LAMBDA {
      return _mm_min_epu8(_mm_min_epu8(Load16(from + at), Load16(from + at + 16)),
                          _mm_min_epu8(Load16(from + at + 32), Load16(from + at + 48)));
    };
    __m128i least = Load16(from + count - 16);
    size_t at = 0;
    for (; at + 64 < count; at += 64)
      least = _mm_min_epu8(least, least4(at));
    for (; at + 16 < count; at += 16)
      least = _mm_min_epu8(least, Load16(from + at));
    if (ZeroMask16(least) != 0) return false;
    for (at = 0; at + 64 < count; at += 64)
      for (size_t block = 0; block < 64; block += 16)
        Store16(to + at + block, Load16(from + at + block));
    for (; at + 16 < count; at += 16)
      Store16(to + at, Load16(from + at));
    Store16(to + count - 16, Load16(from + count - 16));
    return true;
  }
#endif
  if (count >= 8) {
    uint64_t zeros = ZeroBytes(Load<uint64_t>(from + count - 8));
    for (size_t at = 0; at + 8 < count; at += 8)
      zeros |= ZeroBytes(Load<uint64_t>(from + at));
    if (zeros != 0) return false;
    for (size_t at = 0; at + 8 < count; at += 8)
      Store(to + at, Load<uint64_t>(from + at));
    Store(to + count - 8, Load<uint64_t>(from + count - 8));
    return true;
  }
  if (count >= 4) {
    const auto head = Load<uint32_t>(from), tail = Load<uint32_t>(from + count - 4);
    if (ZeroBytes(head | uint64_t{tail} << 32) != 0) return false;
    Store(to, head);
    Store(to + count - 4, tail);
    return true;
  }
  for (size_t at = 0; at < count; ++at)
    if (from[at] == 0) return false;
  CopyBytes(to, from, count);
  return true;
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
