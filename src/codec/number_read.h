// Reading numbers from field text. Both readers take leading white space (space, tab, line feed,
// vertical tab, form feed, carriage return), one optional sign and then decimal digits up to the
// first byte that does not fit; the rest of the text is ignored. No locale is consulted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/digits.h"

namespace msgframe {

// The white space a number's text may start with: C's isspace in the "C" locale, more lenient
// than JSON's (a field's text is a peer's, not JSON).
constexpr bool IsNumberSpace(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool ReadIntegerSlowly(const char *text, size_t size, int64_t &value);
bool ReadAmountSlowly(const char *text, size_t size, double &value);

// Fields as the encoder writes them hold digits alone, perhaps after a minus sign. Digits alone
// are read inline, where the field's width is a constant; the readers below leave the rest to
// these, out of line: a minus sign and digits at once, anything else by the full rules.
bool ReadIntegerApart(const char *text, size_t size, int64_t &value);
bool ReadAmountApart(const char *text, size_t size, double &value);

MSGFRAME_INLINE int64_t IntegerOf(bool negative, uint64_t magnitude) {
  return negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
}

// Up to 16 digits alone convert in one correctly rounded step.
MSGFRAME_INLINE double AmountOf(bool negative, uint64_t magnitude) {
  const auto amount = static_cast<double>(static_cast<int64_t>(magnitude));
  return negative ? -amount : amount;
}

// The value of text when it is 1 to 16 digits alone.
MSGFRAME_INLINE bool ReadDigitsAlone(const char *text, size_t size, uint64_t &magnitude) {
  return size != 0 && size <= 16 &&
         ReadDigits(reinterpret_cast<const unsigned char *>(text), size, magnitude);
}

// The magnitude of text when it is a minus sign and digits, 16 bytes at most.
MSGFRAME_INLINE bool ReadNegativeDigits(const char *text, size_t size, uint64_t &magnitude) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(text);
  return size > 1 && size <= 16 && bytes[0] == '-' && ReadDigits(bytes + 1, size - 1, magnitude);
}

// Either of the two: a text as the encoder writes a number, read at once (both inline).
MSGFRAME_INLINE bool ReadPlainDigits(const char *text, size_t size, bool &negative,
                                     uint64_t &magnitude) {
  negative = false;
  if (ReadDigitsAlone(text, size, magnitude)) return true;
  negative = true;
  return ReadNegativeDigits(text, size, magnitude);
}

// An integer with no base prefix (0x1F reads as 0). False when no digit follows the white space
// and sign; value is then left as it was. Magnitudes beyond 18 digits saturate.
MSGFRAME_INLINE bool ReadInteger(const char *text, size_t size, int64_t &value) {
  uint64_t magnitude;
  if (!ReadDigitsAlone(text, size, magnitude)) return ReadIntegerApart(text, size, value);
  value = IntegerOf(false, magnitude);
  return true;
}

// sign, digits, optional "." and digits, and - only after a digit - an optional exponent ("e" or
// "E", optional sign, digits); no "inf" or "nan" words. The characters taken become the nearest
// double, infinity beyond the largest. False when there is no digit; value is then left alone.
MSGFRAME_INLINE bool ReadAmount(const char *text, size_t size, double &value) {
  uint64_t magnitude;
  if (!ReadDigitsAlone(text, size, magnitude)) return ReadAmountApart(text, size, value);
  value = AmountOf(false, magnitude);
  return true;
}

}  // namespace msgframe
