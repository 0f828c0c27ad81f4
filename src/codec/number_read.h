// Reading numbers from field text. Both readers take leading white space (space, tab, line feed,
// vertical tab, form feed, carriage return), one optional sign and then decimal digits up to the
// first byte that does not fit; the rest of the text is ignored. No locale is consulted.
#pragma once

#include <cstddef>
#include <cstdint>

namespace msgframe {

constexpr bool IsDigit(unsigned char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}
constexpr bool IsSpace(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// An integer with no base prefix (0x1F reads as 0). False when no digit follows the white space
// and sign; value is then left as it was. Magnitudes beyond 18 digits saturate.
bool ReadInteger(const char *text, size_t size, int64_t &value);

// sign, digits, optional "." and digits, and - only after a digit - an optional exponent ("e" or
// "E", optional sign, digits); no "inf" or "nan" words. The characters taken become the nearest
// double, infinity beyond the largest. False when there is no digit; value is then left alone.
bool ReadAmount(const char *text, size_t size, double &value);

}  // namespace msgframe
