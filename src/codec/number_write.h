// Writing numbers as field text: an optional minus sign and a whole number, zero-filled after the
// sign for fixed fields, then cut to the field's width. No locale is consulted.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "codec/digits.h"

namespace msgframe {

// A whole number as the format writes it: a minus sign when Negative, the digits of Magnitude,
// then Zeros zeros.
struct WholeNumber {
  bool Negative = false;
  uint64_t Magnitude = 0;
  int32_t Zeros = 0;
};

MSGFRAME_INLINE WholeNumber IntegerNumber(int32_t value) {
  const auto magnitude = static_cast<uint32_t>(value < 0 ? 0u - static_cast<uint32_t>(value)
                                                         : static_cast<uint32_t>(value));
  return {value < 0, magnitude, 0};
}

WholeNumber LargeAmountNumber(double magnitude);

// A finite amount rounded to a whole number: 17 significant digits (half up at the 18th), zeros
// after them, then half up at the first decimal. A negative value that rounds to zero keeps its
// sign (-0); zero itself, of either sign, is 0.
//
// Below 1e17 the 17 significant digits always reach the first decimal, and no double's fraction
// lies close enough below one half for the 17-digit rounding to lift it to one half: the result is
// the exact value rounded half away from zero. The whole part and the fraction of a double below
// 2^63 are both exact doubles, so this takes no decimal expansion.
MSGFRAME_INLINE WholeNumber AmountNumber(double value) {
  const double magnitude = std::fabs(value);
  WholeNumber number;
  if (magnitude < 1e17) {
    auto whole = static_cast<uint64_t>(static_cast<int64_t>(magnitude));
    whole += magnitude - static_cast<double>(whole) >= 0.5;
    number.Magnitude = whole;
  } else {
    number = LargeAmountNumber(magnitude);
  }
  number.Negative = value < 0;
  return number;
}

// Characters of the number without fill.
size_t PlainLength(const WholeNumber &number);

void WriteCutNumber(char *out, WholeNumber number, int width);

// Writes exactly width characters: the number zero-filled after the sign to at least width
// characters, then its leftmost width characters (-5 in width 1 is a lone minus sign).
// Inline only for what fits the width without a sign; the rest goes out of line.
MSGFRAME_INLINE void WriteFixedNumber(char *out, const WholeNumber &number, int width) {
  const auto digits = static_cast<size_t>(width);
  if (number.Zeros == 0 && digits <= 19 && !number.Negative &&
      number.Magnitude < kPowersOfTen[digits])
    return WriteDigits(out, number.Magnitude, digits);  // the digit count stays a constant
  WriteCutNumber(out, number, width);
}

// Writes the number without fill, cut to its leftmost limit characters; returns the count.
size_t WritePlainNumber(char *out, const WholeNumber &number, size_t limit);

// A length prefix: digits (2 or 3) zero-filled decimal digits of a length that fits them.
MSGFRAME_INLINE void WriteLengthPrefix(char *out, size_t length, int digits) {
  WriteDigits(out, length, static_cast<size_t>(digits));
}

}  // namespace msgframe
