#include "codec/number_read.h"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace msgframe {
namespace {

constexpr int64_t kSaturated = 999'999'999'999'999'999;

struct Span {
  const char *Begin;
  const char *End;
};

const char *SkipSpace(const char *p, const char *end) {
  while (p < end && IsNumberSpace(static_cast<unsigned char>(*p)))
    ++p;
  return p;
}

bool TakeSign(const char *&p, const char *end) {
  if (p == end || (*p != '+' && *p != '-')) return false;
  return *p++ == '-';
}

// A decimal text as Mantissa x 10^Exponent, with the significant digits that fit in 19.
struct Decimal {
  uint64_t Mantissa = 0;
  int64_t Exponent = 0;
  int Digits = 0;          // significant digits held in Mantissa
  bool Truncated = false;  // a non-zero digit did not fit
  bool AnyDigit = false;

  void Take(unsigned digit, bool fraction) {
    AnyDigit = true;
    if (Mantissa == 0 && digit == 0) {
      Exponent -= fraction;
    } else if (Digits < 19) {
      Mantissa = Mantissa * 10 + digit;
      ++Digits;
      Exponent -= fraction;
    } else {
      Exponent += !fraction;
      Truncated |= digit != 0;
    }
  }
};

const char *TakeDigits(const char *p, const char *end, Decimal &decimal, bool fraction) {
  for (; p < end && IsDigit(static_cast<unsigned char>(*p)); ++p)
    decimal.Take(static_cast<unsigned>(*p - '0'), fraction);
  return p;
}

// The exponent is taken only when a digit follows "e" and its sign; otherwise nothing of it is.
const char *TakeExponent(const char *p, const char *end, Decimal &decimal) {
  if (p == end || (*p != 'e' && *p != 'E')) return p;
  const char *q = p + 1;
  const bool negative = TakeSign(q, end);
  if (q == end || !IsDigit(static_cast<unsigned char>(*q))) return p;
  int64_t exponent = 0;
  for (; q < end && IsDigit(static_cast<unsigned char>(*q)); ++q)
    if (exponent < 100'000) exponent = exponent * 10 + (*q - '0');
  decimal.Exponent += negative ? -exponent : exponent;
  return q;
}

constexpr std::array<double, 23> kExactPowersOfTen = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};

// Both the mantissa (at most 2^53) and 10^|e| (|e| <= 22) are exact doubles, so the one product
// or quotient is the only rounding: the result is the nearest double.
bool ConvertExactly(const Decimal &decimal, double &magnitude) {
  if (decimal.Truncated || decimal.Mantissa > (uint64_t{1} << 53)) return false;
  if (decimal.Exponent < -22 || decimal.Exponent > 22) return false;
  const double mantissa = static_cast<double>(decimal.Mantissa);
  magnitude = decimal.Exponent < 0 ? mantissa / kExactPowersOfTen[-decimal.Exponent]
                                   : mantissa * kExactPowersOfTen[decimal.Exponent];
  return true;
}

// The exact conversion for what the fast path cannot decide; digits is the unsigned number text.
double ConvertSlowly(const Decimal &decimal, Span digits) {
  double magnitude = 0;
  const auto result = std::from_chars(digits.Begin, digits.End, magnitude);
  if (result.ec == std::errc::result_out_of_range) {
    const bool huge = decimal.Exponent + decimal.Digits > 0;
    magnitude = huge ? HUGE_VAL : 0.0;
  }
  return magnitude;
}

}  // namespace

bool ReadIntegerApart(const char *text, size_t size, int64_t &value) {
  uint64_t magnitude;
  if (!ReadNegativeDigits(text, size, magnitude)) return ReadIntegerSlowly(text, size, value);
  value = IntegerOf(true, magnitude);
  return true;
}

bool ReadAmountApart(const char *text, size_t size, double &value) {
  uint64_t magnitude;
  if (!ReadNegativeDigits(text, size, magnitude)) return ReadAmountSlowly(text, size, value);
  value = AmountOf(true, magnitude);
  return true;
}

bool ReadIntegerSlowly(const char *text, size_t size, int64_t &value) {
  const char *end = text + size;
  const char *p = SkipSpace(text, end);
  const bool negative = TakeSign(p, end);
  if (p == end || !IsDigit(static_cast<unsigned char>(*p))) return false;
  int64_t magnitude = 0;
  for (; p < end && IsDigit(static_cast<unsigned char>(*p)); ++p)
    magnitude = magnitude < kSaturated / 10 ? magnitude * 10 + (*p - '0') : kSaturated;
  value = negative ? -magnitude : magnitude;
  return true;
}

bool ReadAmountSlowly(const char *text, size_t size, double &value) {
  const char *end = text + size;
  const char *p = SkipSpace(text, end);
  const bool negative = TakeSign(p, end);
  const char *begin = p;
  Decimal decimal;
  p = TakeDigits(p, end, decimal, false);
  if (p < end && *p == '.') p = TakeDigits(p + 1, end, decimal, true);
  if (!decimal.AnyDigit) return false;
  p = TakeExponent(p, end, decimal);
  double magnitude = 0.0;
  if (decimal.Mantissa != 0 && !ConvertExactly(decimal, magnitude))
    magnitude = ConvertSlowly(decimal, Span{begin, p});
  value = negative ? -magnitude : magnitude;
  return true;
}

}  // namespace msgframe
