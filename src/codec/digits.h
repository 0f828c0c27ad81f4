// Decimal digits eight at a time in one 64-bit word, the first digit in the lowest byte: the
// digit tests, reading and writing runs of digits. The catalogue's row checks use the tests too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/bytes.h"

namespace msgframe {

// ---- Digit tests ------------------------------------------------------------------------------

constexpr bool IsDigit(unsigned char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}

// Every byte is '0' to '9': its high nibble is 3 both as it is and with 6 added.
template <class Word>
MSGFRAME_INLINE constexpr bool AllDigits(Word word) {
  constexpr auto kHigh = static_cast<Word>(0xF0F0F0F0F0F0F0F0);
  constexpr auto kSix = static_cast<Word>(0x0606060606060606);
  return ((word & kHigh) | (((word + kSix) & kHigh) >> 4)) == static_cast<Word>(0x3333333333333333);
}

// ---- Eight digits per word (SWAR) -------------------------------------------------------------

inline constexpr std::array<uint64_t, 20> kPowersOfTen = [] {
  std::array<uint64_t, 20> powers{};
  uint64_t power = 1;
  for (uint64_t &p : powers) {
    p = power;
    power *= 10;
  }
  return powers;
}();

inline constexpr uint64_t kZeroDigits = 0x3030303030303030;

// The value of eight digit values (0 to 9, not characters), the first in the lowest byte: pairs,
// then quads, then the whole, each step one multiply that cannot carry between lanes.
MSGFRAME_INLINE constexpr uint32_t EightDigitsValue(uint64_t digits) {
  constexpr uint64_t kLanes = 0x000000FF000000FF;
  digits = digits * 10 + (digits >> 8);
  digits = ((digits & kLanes) * (100 + (1000000ULL << 32)) +
            ((digits >> 16) & kLanes) * (1 + (10000ULL << 32))) >>
           32;
  return static_cast<uint32_t>(digits);
}

// The eight digit characters of value (below 10^8): split into quads, quads into pairs, pairs
// into digits, each division a multiply-shift that is exact in its lane's range.
MSGFRAME_INLINE constexpr uint64_t EightDigitsText(uint32_t value) {
  uint64_t lanes = value / 10000 | uint64_t{value % 10000} << 32;
  const uint64_t hundreds = ((lanes * 5243) >> 19) & 0x0000007F0000007F;
  lanes = hundreds | (lanes - hundreds * 100) << 16;
  const uint64_t tens = ((lanes * 103) >> 10) & 0x000F000F000F000F;
  lanes = tens | (lanes - tens * 10) << 8;
  return lanes | kZeroDigits;
}

inline constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Writes exactly count digits of value (below 10^count), leading zeros included: eight at a time,
// and up to six from a table of pairs.
MSGFRAME_INLINE void WriteDigits(char *out, uint64_t value, size_t count) {
  while (count > 8) {
    count -= 8;
    Store(out + count, EightDigitsText(static_cast<uint32_t>(value % 100000000)));
    value /= 100000000;
  }
  if (count > 6) {
    const uint64_t text = EightDigitsText(static_cast<uint32_t>(value)) >> (8 * (8 - count) & 63);
    return count == 8 ? Store(out, text) : CopyBytes(out, &text, count);
  }
  auto rest = static_cast<uint32_t>(value);  // below 10^6: 32-bit divisions are cheaper
  for (; count >= 2; count -= 2, rest /= 100)
    std::memcpy(out + count - 2, &kDigitPairs[2 * (rest % 100)], 2);
  if (count == 1) out[0] = static_cast<char>('0' + rest);
}

// The value of count (1 to 16) digit characters; false when any byte is not a digit. Reads
// nothing outside p[0, count).
MSGFRAME_INLINE bool ReadDigits(const unsigned char *p, size_t count, uint64_t &value) {
  if (count <= 3) {  // a length prefix: plain arithmetic beats the word constants
    uint64_t sum = 0;
#pragma GCC unroll 3
    for (size_t at = 0; at < count; ++at) {
      const unsigned digit = p[at] - unsigned{'0'};
      if (digit > 9) return false;
      sum = sum * 10 + digit;
    }
    value = sum;
    return true;
  }
  if (count <= 8) {  // the digits as the last count of eight, after '0' fill
    const uint64_t fill = count == 8 ? 0 : kZeroDigits >> (8 * count);
    const uint64_t word = LoadShort(p, count) << (8 * (8 - count) & 63) | fill;
    if (!AllDigits(word)) return false;
    value = EightDigitsValue(word - kZeroDigits);
    return true;
  }
  const auto head = Load<uint64_t>(p), tail = Load<uint64_t>(p + count - 8);
  if (!AllDigits(head) || !AllDigits(tail)) return false;
  // tail's high count - 8 bytes are the digits after head's eight
  const uint64_t rest = (tail - kZeroDigits) & (~uint64_t{0} << (8 * (16 - count)));
  value = EightDigitsValue(head - kZeroDigits) * kPowersOfTen[count - 8] + EightDigitsValue(rest);
  return true;
}

}  // namespace msgframe
