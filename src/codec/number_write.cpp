#include "codec/number_write.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace msgframe {
namespace {

int CountDigits(uint64_t value) {
  int digits = 1;
  while (digits < 20 && value >= kPowersOfTen[digits])
    ++digits;
  return digits;
}

// Writes the leftmost count characters of Magnitude's digits followed by Zeros zeros.
void WriteBody(char *out, const WholeNumber &number, int digits, int count) {
  if (count <= digits) {
    WriteDigits(out, number.Magnitude / kPowersOfTen[digits - count], static_cast<size_t>(count));
  } else {
    WriteDigits(out, number.Magnitude, static_cast<size_t>(digits));
    std::memset(out + digits, '0', static_cast<size_t>(count - digits));
  }
}

}  // namespace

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

size_t PlainLength(const WholeNumber &number) {
  return number.Negative + static_cast<size_t>(CountDigits(number.Magnitude)) +
         static_cast<size_t>(number.Zeros);
}

// A number in a fixed width, its sign first: zero fill where it is short, the cut where long.
void WriteCutNumber(char *out, WholeNumber number, int width) {
  int body = width;
  if (number.Negative) {
    *out++ = '-';
    --body;
  }
  const int digits = CountDigits(number.Magnitude);
  if (digits + number.Zeros <= body) {
    const int fill = body - digits - number.Zeros;
    std::memset(out, '0', static_cast<size_t>(fill));
    WriteBody(out + fill, number, digits, digits + number.Zeros);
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
