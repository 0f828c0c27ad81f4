// Byte moves sized at run time by the field table. Fields are short, so the common sizes are done
// with a few overlapping word moves instead of a library call; long runs go to the C library.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace msgframe {

// Byte i of a loaded word is its bits 8i..8i+7: the zero-byte search below relies on it.
static_assert(std::endian::native == std::endian::little);

inline constexpr size_t kShortRun = 64;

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

// Sixteen bytes moved as one vector register where the target has one.
struct Block16 {
  unsigned char Bytes[16];
};

inline void CopyBytes(void *to, const void *from, size_t count) {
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

inline void FillSpaces(void *to, size_t count) {
  auto *out = static_cast<unsigned char *>(to);
  constexpr uint64_t kSpaces = 0x2020202020202020;
  if (count > kShortRun) {
    std::memset(out, ' ', count);
  } else if (count >= 8) {
    for (size_t at = 0; at + 8 < count; at += 8)
      Store(out + at, kSpaces);
    Store(out + count - 8, kSpaces);
  } else {
    for (size_t at = 0; at < count; ++at)
      out[at] = ' ';
  }
}

// The high bit of each zero byte's lane. Exact for the lowest zero byte; a 0x01 byte just above a
// zero byte may show too, which never matters because only the lowest is used.
constexpr uint64_t ZeroBytes(uint64_t word) {
  return (word - 0x0101010101010101) & ~word & 0x8080808080808080;
}

inline size_t FirstZeroByte(uint64_t zeros) {
  return static_cast<size_t>(std::countr_zero(zeros)) / 8;
}

// The offset of the first NUL in p[0, count), or count; never reads outside that range.
inline size_t FindNul(const unsigned char *p, size_t count) {
  if (count > kShortRun) {
    const void *nul = std::memchr(p, 0, count);
    return nul ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - p) : count;
  }
  size_t at = 0;
  for (; at + 8 <= count; at += 8)
    if (const uint64_t zeros = ZeroBytes(Load<uint64_t>(p + at))) return at + FirstZeroByte(zeros);
  if (at == count) return count;
  if (count >= 8) {
    // The last word overlaps bytes known to be non-zero: shift them out. The zero bytes shifted
    // in at the top stand at count and beyond, so they report count when nothing comes before.
    const uint64_t tail = Load<uint64_t>(p + count - 8) >> (8 * (8 - (count - at)));
    return at + FirstZeroByte(ZeroBytes(tail));
  }
  for (; at < count; ++at)
    if (p[at] == 0) return at;
  return count;
}

// Copies from[0, count) up to its first NUL and returns the bytes copied: one pass that moves a
// word while it looks for the terminator in it. Reads and writes nothing outside the range.
inline size_t CopyUntilNul(unsigned char *to, const unsigned char *from, size_t count) {
  if (count < 8 || count > kShortRun) {
    const size_t length = FindNul(from, count);
    CopyBytes(to, from, length);
    return length;
  }
  size_t at = 0;
  for (; at + 8 <= count; at += 8) {
    const auto word = Load<uint64_t>(from + at);
    if (const uint64_t zeros = ZeroBytes(word)) {
      const size_t length = at + FirstZeroByte(zeros);
      CopyBytes(to + at, from + at, length - at);
      return length;
    }
    Store(to + at, word);
  }
  if (at == count) return count;
  const auto last = Load<uint64_t>(from + count - 8);
  const size_t length = at + FirstZeroByte(ZeroBytes(last >> (8 * (8 - (count - at)))));
  if (length == count)
    Store(to + count - 8, last);
  else
    CopyBytes(to + at, from + at, length - at);
  return length;
}

}  // namespace msgframe
