#include "codec/number_write.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace msgframe {
namespace {

constexpr std::array<uint64_t, 20> kPowersOfTen = [] {
  std::array<uint64_t, 20> powers{};
  uint64_t power = 1;
  for (uint64_t &p : powers) {
    p = power;
    power *= 10;
  }
  return powers;
}();

constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

int CountDigits(uint64_t value) {
  int digits = 1;
  while (digits < 20 && value >= kPowersOfTen[digits])
    ++digits;
  return digits;
}

// Writes the count lowest decimal digits of value, leading zeros included.
void WriteDigits(char *out, uint64_t value, int count) {
  char *p = out + count;
  while (count >= 2) {
    const auto pair = static_cast<size_t>(value % 100) * 2;
    value /= 100;
    p -= 2;
    p[0] = kDigitPairs[pair];
    p[1] = kDigitPairs[pair + 1];
    count -= 2;
  }
  if (count == 1) p[-1] = static_cast<char>('0' + value % 10);
}

// Writes the leftmost count characters of Magnitude's digits followed by Zeros zeros.
void WriteBody(char *out, const WholeNumber &number, int digits, int count) {
  if (count <= digits) {
    WriteDigits(out, number.Magnitude / kPowersOfTen[digits - count], count);
  } else {
    WriteDigits(out, number.Magnitude, digits);
    std::memset(out + digits, '0', static_cast<size_t>(count - digits));
  }
}

// From 1e17 up a double is a whole number whose 17 leading digits come from its exact expansion
// (to_chars with a precision rounds the exact binary value). None lies exactly halfway at the 18th
// digit, so the expansion's tie rule never decides anything.
WholeNumber LargeAmountNumber(double magnitude) {
  char text[32];
  const auto result =
      std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific, 16);
  WholeNumber number;
  number.Magnitude = static_cast<uint64_t>(text[0] - '0');
  for (int i = 2; i < 18; ++i)
    number.Magnitude = number.Magnitude * 10 + (text[i] - '0');
  int exponent = 0;
  std::from_chars(text + 20, result.ptr, exponent);  // after "d.<16 digits>e+"
  number.Zeros = exponent - 16;
  return number;
}

}  // namespace

WholeNumber IntegerNumber(int32_t value) {
  WholeNumber number;
  number.Negative = value < 0;
  number.Magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return number;
}

// Below 1e17 the 17 significant digits always include the first decimal, and no double's fraction
// lies close enough below one half for the 17-digit rounding to lift it to one half: the result
// is the exact value rounded half away from zero, computed exactly as floor(m) + (m - floor(m) >=
// 0.5) since the fraction of a double is itself an exact double.
WholeNumber AmountNumber(double value) {
  const double magnitude = std::fabs(value);
  WholeNumber number;
  if (magnitude < 1e17) {
    double whole = std::floor(magnitude);
    if (magnitude - whole >= 0.5) whole += 1.0;
    number.Magnitude = static_cast<uint64_t>(whole);
  } else {
    number = LargeAmountNumber(magnitude);
  }
  number.Negative = value < 0;
  return number;
}

size_t PlainLength(const WholeNumber &number) {
  return number.Negative + static_cast<size_t>(CountDigits(number.Magnitude)) +
         static_cast<size_t>(number.Zeros);
}

void WriteFixedNumber(char *out, const WholeNumber &number, int width) {
  int body = width;
  if (number.Negative) {
    *out++ = '-';
    --body;
  }
  const int digits = CountDigits(number.Magnitude);
  if (digits + number.Zeros <= body) {
    WriteDigits(out, number.Magnitude, body - number.Zeros);  // the zero fill comes with it
    std::memset(out + body - number.Zeros, '0', static_cast<size_t>(number.Zeros));
  } else {
    WriteBody(out, number, digits, body);
  }
}

size_t WritePlainNumber(char *out, const WholeNumber &number, size_t limit) {
  const size_t length = std::min(PlainLength(number), limit);
  if (length == 0) return 0;
  size_t body = length;
  if (number.Negative) {
    *out++ = '-';
    --body;
  }
  WriteBody(out, number, CountDigits(number.Magnitude), static_cast<int>(body));
  return length;
}

}  // namespace msgframe
