// Writing numbers as field text: an optional minus sign and a whole number, zero-filled after the
// sign for fixed fields, then cut to the field's width. No locale is consulted.
#pragma once

#include <cstddef>
#include <cstdint>

namespace msgframe {

// A whole number as the format writes it: a minus sign when Negative, the digits of Magnitude,
// then Zeros zeros.
struct WholeNumber {
  bool Negative = false;
  uint64_t Magnitude = 0;
  int32_t Zeros = 0;
};

WholeNumber IntegerNumber(int32_t value);

// A finite amount rounded to a whole number: 17 significant digits (half up at the 18th), zeros
// after them, then half up at the first decimal. A negative value that rounds to zero keeps its
// sign (-0); zero itself, of either sign, is 0.
WholeNumber AmountNumber(double value);

// Characters of the number without fill.
size_t PlainLength(const WholeNumber &number);

// Writes exactly width characters: the number zero-filled after the sign to at least width
// characters, then its leftmost width characters (-5 in width 1 is a lone minus sign).
void WriteFixedNumber(char *out, const WholeNumber &number, int width);

// Writes the number without fill, cut to its leftmost limit characters; returns the count.
size_t WritePlainNumber(char *out, const WholeNumber &number, size_t limit);

}  // namespace msgframe
