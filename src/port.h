// The port: the compiler attributes the library relies on and its one byte-order decision.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// ---- Byte order -------------------------------------------------------------------------------
// Little-endian targets only, decided here once. The word-at-a-time routines (digit runs, the
// terminator and zero-byte searches, the catalogue's keys, JSON's escape scan) read byte i of a
// loaded word as its bits 8i to 8i+7; the only big-endian number the format has is the bitmap,
// swapped on its one load below.
static_assert(std::endian::native == std::endian::little,
              "msgframe's word routines read byte 0 of a word as its lowest byte");

namespace msgframe {

// The eight bytes at p as one big-endian number: p[0] the most significant byte.
inline uint64_t LoadBigEndian64(const unsigned char *p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return __builtin_bswap64(word);
}

}  // namespace msgframe

// ---- Inlining ---------------------------------------------------------------------------------
// The field routines are small and called with constant sizes from one instance per field; they
// must be inlined there for the constants to fold, whatever the compiler's size heuristics say.
// g++ and clang++ (the MinGW cross compilers included) are the compilers the library builds with.
#define MSGFRAME_INLINE [[gnu::always_inline]] inline
#define MSGFRAME_INLINE_LAMBDA __attribute__((always_inline))
