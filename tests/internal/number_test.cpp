// Number text in both directions: tables of {text, value} and random checks against references
// (the C library's strtod in the C locale; an exact decimal expansion of each double).
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec/number_read.h"
#include "codec/number_write.h"

namespace msgframe {
namespace {

// Turns the reader's result into an optional. The odd start value proves that a failed read left
// its target alone, which a start value of 0 could not show.
std::optional<int64_t> Integer(std::string_view text) {
  int64_t value = -7777;
  if (!ReadInteger(text.data(), text.size(), value)) {
    EXPECT_EQ(value, -7777) << "a text without digits must leave the target alone";
    return std::nullopt;
  }
  return value;
}

// The same wrapper for ReadAmount, with the same check on the untouched target.
std::optional<double> Amount(std::string_view text) {
  double value = -7777.0;
  if (!ReadAmount(text.data(), text.size(), value)) {
    EXPECT_EQ(value, -7777.0) << "a text without digits must leave the target alone";
    return std::nullopt;
  }
  return value;
}

// Amounts are compared by their bits, so the sign of a zero and the very last bit of a result both
// count.
uint64_t Bits(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

TEST(ReadInteger, TakesWhiteSpaceOneSignAndDigits) {
  using namespace std::string_view_literals;
  // An empty Value means that no digit was found. Reading stops at the first character that is not
  // a digit, so 0x1F gives 0. A zero byte is not white space, and the sv suffix keeps it in the
  // text. The literal with \xA0 is split because a hex escape would otherwise take the 5 as one
  // more digit.
  const struct {
    std::string_view Text;
    std::optional<int64_t> Value;
  } cases[] = {
      {"000042", 42},
      {"  -042", -42},
      {"-00042", -42},
      {"12ab34", 12},
      {"ab1234", {}},
      {"      ", {}},
      {"", {}},
      {"-", {}},
      {"+7", 7},
      {" 7", 7},
      {"7 ", 7},
      {"-0", 0},
      {"0x1F", 0},
      {"--5", {}},
      {"+-5", {}},
      {"- 5", {}},
      {"\t\n\v\f\r5", 5},
      {"\0 5"sv, {}},
      {"5\0"
       "9"sv,
       5},
      {"\xA0"
       "5",
       {}},
      {"999999999", 999999999},
      {"-999999999", -999999999},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Integer(c.Text), c.Value) << '"' << c.Text << '"';
}

TEST(ReadAmount, FollowsTheDecimalGrammarExactly) {
  // An exponent counts only with digits behind it, so 1e+ reads as 1. Overflow still counts as a
  // successful read and gives infinity. 9007199254740993 is 2^53 + 1, halfway between two doubles,
  // and goes to the even one. 2.4703282292062328e-324 lies just above half the smallest double and
  // so rounds up to it.
  const struct {
    std::string_view Text;
    std::optional<double> Value;
  } cases[] = {
      {"000000012345", 12345.0},
      {"00000000012345", 12345.0},
      {"1.5", 1.5},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e3", 1000.0},
      {"1E+3", 1000.0},
      {"1.5e-2", 0.015},
      {"1e", 1.0},
      {"1e+", 1.0},
      {"1ex", 1.0},
      {"0x10", 0.0},
      {"1,5", 1.0},
      {" +3.25x", 3.25},
      {"-12.5", -12.5},
      {"inf", {}},
      {"nan", {}},
      {"-inf", {}},
      {".", {}},
      {"e5", {}},
      {".e5", {}},
      {"+", {}},
      {"  ", {}},
      {"1e400", HUGE_VAL},
      {"-1e400", -HUGE_VAL},
      {"1e-400", 0.0},
      {"4.9e-324", 4.9e-324},
      {"2.4703282292062328e-324", 4.9e-324},
      {"9007199254740993", 9007199254740992.0},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
      {"0.1", 0.1},
      {"1e23", 1e23},
      {"8.5e-310", 8.5e-310},
  };
  for (const auto &c : cases) {
    const std::optional<double> got = Amount(c.Text);
    // Fatal, because the value is dereferenced below and compared with an expected one that must
    // exist too.
    ASSERT_EQ(got.has_value(), c.Value.has_value()) << c.Text;
    if (got) {
      EXPECT_EQ(Bits(*got), Bits(*c.Value)) << c.Text;
    }
  }
  // The sign survives even when all digits are zero, unlike in ReadInteger, where -0 is plain 0.
  EXPECT_EQ(Bits(*Amount("-0")), Bits(-0.0));
  EXPECT_EQ(Bits(*Amount("-000000000000")), Bits(-0.0));
}

// Random texts over the grammar's alphabet, read by both; 'x' is left out because strtod reads
// hexadecimal and the format has none.
TEST(ReadAmount, AgreesWithStrtodOnRandomTexts) {
  // strtod takes its decimal point from the locale; under one with a comma it would be no
  // reference for this grammar.
  ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  std::mt19937_64 random(20261222);
  // Digits are listed four times over, 40 of 48 characters, so that most texts hold a number and
  // are not rejected at once.
  const std::string alphabet = "0123456789012345678901234567890123456789..eE+- \t";
  for (int i = 0; i < 200000; ++i) {
    std::string text;
    // Lengths run from 0 to 14, so the empty text is tried as well.
    const int length = static_cast<int>(random() % 15);
    for (int j = 0; j < length; ++j)
      text += alphabet[random() % alphabet.size()];
    char *end = nullptr;
    const double expected = std::strtod(text.c_str(), &end);
    const std::optional<double> got = Amount(text);
    // strtod leaves end at the start of the text when it converts nothing, which is what tells a
    // missing number from a value of zero.
    ASSERT_EQ(got.has_value(), end != text.c_str()) << '"' << text << '"';
    if (got) {
      ASSERT_EQ(Bits(*got), Bits(expected)) << '"' << text << '"';
    }
  }
}

// Digits of every length and exponents far beyond the powers of ten that are exact doubles.
TEST(ReadAmount, IsCorrectlyRoundedWhereTheFastPathCannotDecide) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 100000; ++i) {
    // Shifting by 0 to 63 spreads the values over every bit length; unshifted random numbers would
    // nearly all have 19 or 20 digits.
    const uint64_t digits = random() >> (random() % 64);
    // From -360 to 339, which goes past both ends of the range of a double, so overflow to
    // infinity and underflow to zero are compared too.
    const int exponent = static_cast<int>(random() % 700) - 360;
    char text[48];
    std::snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(digits), exponent);
    EXPECT_EQ(Bits(*Amount(text)), Bits(std::strtod(text, nullptr))) << text;
  }
}

// The buffer has exactly the requested width, and a question mark left in it would show a position
// that was never written.
std::string Fixed(const WholeNumber &number, int width) {
  std::string out(static_cast<size_t>(width), '?');
  WriteFixedNumber(out.data(), number, width);
  return out;
}

// Returns the number without zero fill, cut to limit characters. The default of 400 holds any
// finite double, whose integer part has at most 309 digits.
std::string Plain(const WholeNumber &number, size_t limit = 400) {
  std::string out(limit, '?');
  out.resize(WritePlainNumber(out.data(), number, limit));
  return out;
}

TEST(WriteFixedNumber, ZeroFillsAfterTheSignThenCutsToTheWidth) {
  // The sign takes one of the places, so -5 in width 1 is only a minus. INT32_MIN is included
  // because its magnitude does not fit in an int32_t and cannot be had by negating it there.
  const struct {
    int32_t Value;
    int Width;
    const char *Text;
  } cases[] = {
      {42, 6, "000042"},
      {-42, 6, "-00042"},
      {1234567, 6, "123456"},
      {-123456, 6, "-12345"},
      {-5, 1, "-"},
      {7, 1, "7"},
      {12, 1, "1"},
      {-3, 1, "-"},
      {0, 4, "0000"},
      {-1, 2, "-1"},
      {999999, 6, "999999"},
      {-99999, 6, "-99999"},
      {INT32_MIN, 6, "-21474"},
      {INT32_MAX, 9, "214748364"},
      {10, 2, "10"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Fixed(IntegerNumber(c.Value), c.Width), c.Text) << c.Value;
  EXPECT_EQ(Plain(IntegerNumber(-42)), "-42");
  EXPECT_EQ(Plain(IntegerNumber(0)), "0");
  EXPECT_EQ(Plain(IntegerNumber(-123456), 3), "-12");
}

TEST(AmountNumber, RoundsHalfAwayFromZeroAndKeepsTheSignOfMinusZero) {
  // 0.49999999999999994 is the largest double below a half; adding 0.5 to it and cutting off the
  // fraction would give 1, not 0. 4503599627370495.5 is 2^52 less a half, the last double with a
  // fraction in that range. The value -0.4 keeps its minus after rounding to zero, while -0.0 has
  // none.
  const struct {
    double Value;
    const char *Text;
  } cases[] = {
      {0.5, "1"},
      {2.5, "3"},
      {-2.5, "-3"},
      {12.5, "13"},
      {0.4, "0"},
      {-0.4, "-0"},
      {0.0, "0"},
      {-0.0, "0"},
      {0.05, "0"},
      {0.49999999999999994, "0"},
      {-0.49999999999999994, "-0"},
      {1.005 * 100.0, "100"},  // 100.49999999999999
      {0.125 * 100.0, "13"},
      {1.15 * 100.0, "115"},
      {4503599627370495.5, "4503599627370496"},
      {9007199254740993.0, "9007199254740992"},
      {99999999999999984.0, "99999999999999984"},
      {1e17, "100000000000000000"},
      {123456789012345678.0, "123456789012345680"},  // 17 digits, then zeros
      {-1.2345678901234567e30, "-1234567890123456700000000000000"},
      {5e-324, "0"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Plain(AmountNumber(c.Value)), c.Text) << c.Value;
  const std::string largest = Plain(AmountNumber(DBL_MAX));
  // The largest double has 309 integer digits, of which only the first 17 are significant in the
  // written form; the 0 at the end of the next line's text is where the fill begins.
  EXPECT_EQ(largest.size(), 309u);
  EXPECT_EQ(largest.substr(0, 18), "179769313486231570");
  EXPECT_EQ(Fixed(AmountNumber(-0.4), 12), "-00000000000");
  EXPECT_EQ(Fixed(AmountNumber(2.5), 14), "00000000000003");
  EXPECT_EQ(Fixed(AmountNumber(-2.5), 14), "-0000000000003");
  EXPECT_EQ(Fixed(AmountNumber(123456789012345.0), 14), "12345678901234");
  EXPECT_EQ(Fixed(AmountNumber(1.5 * 10000.0), 4), "1500");
  EXPECT_EQ(Fixed(AmountNumber(-1e300), 12), "-10000000000");
}

// The exact decimal expansion of a double, as integer digits and fraction digits.
struct Expansion {
  // For 2.5, Whole is 2 and Fraction is 5 followed by zeros. Fraction is empty when the double is
  // a whole multiple of its last mantissa bit.
  std::string Whole, Fraction;
};

// Little-endian base-10^9 limbs; enough for any double.
class BigDecimal {
 public:
  explicit BigDecimal(uint64_t value) {
    // The loop body runs at least once, so even zero has a limb and Digits can rely on back().
    do {
      limbs_.push_back(static_cast<uint32_t>(value % kBase));
      value /= kBase;
    } while (value);
  }
  void Multiply(uint32_t factor) {
    uint64_t carry = 0;
    for (uint32_t &limb : limbs_) {
      // A limb below 10^9 times a 32-bit factor plus the carry stays well inside 64 bits.
      const uint64_t product = uint64_t{limb} * factor + carry;
      limb = static_cast<uint32_t>(product % kBase);
      carry = product / kBase;
    }
    // The last carry can be as large as the factor and so exceed one limb, hence a loop and not a
    // single push.
    while (carry) {
      limbs_.push_back(static_cast<uint32_t>(carry % kBase));
      carry /= kBase;
    }
  }
  std::string Digits() const {
    // Only the top limb is printed without leading zeros. Each lower one is filled to 9 digits, so
    // the limbs 5 and 1, lowest first, give 1000000005.
    std::string digits = std::to_string(limbs_.back());
    for (size_t i = limbs_.size() - 1; i-- > 0;) {
      const std::string limb = std::to_string(limbs_[i]);
      digits += std::string(9 - limb.size(), '0') + limb;
    }
    return digits;
  }

 private:
  static constexpr uint64_t kBase = 1'000'000'000;
  std::vector<uint32_t> limbs_;
};

Expansion Expand(double magnitude) {
  int exponent;
  const double fraction = std::frexp(magnitude, &exponent);
  // frexp returns a fraction from 0.5 up to 1, or zero, so times 2^53 it is a whole number and
  // nothing is lost. The magnitude must be finite and not negative.
  auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
  exponent -= 53;
  BigDecimal number(mantissa);
  if (exponent >= 0) {
    // Powers of two are applied at most 29 at a time, so that each factor fits in 32 bits: an
    // exponent of 60 takes steps of 29, 29 and 2.
    for (int left = exponent; left > 0; left -= 29)
      number.Multiply(1u << std::min(left, 29));
    return {number.Digits(), ""};
  }
  // 5^13 is 1220703125 and still fits the 32-bit factor; 5^14 would not.
  for (int left = -exponent; left > 0; left -= 13)  // m / 2^k = m * 5^k / 10^k
    number.Multiply(static_cast<uint32_t>(std::pow(5.0, std::min(left, 13))));
  std::string digits = number.Digits();
  const auto places = static_cast<size_t>(-exponent);
  // Puts zeros in front until at least one digit is left before the point: 5 with three places
  // becomes 0005 and splits into 0 and 005.
  if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
  return {digits.substr(0, digits.size() - places), digits.substr(digits.size() - places)};
}

// Adds one to a decimal digit string; true when it grew a digit.
bool AddOne(std::string &digits) {
  // Works from the right, turning nines to zeros until a digit can take the one: 1299 becomes
  // 1300. If all were nines, 99 is now 00 and gets a leading 1.
  size_t i = digits.size();
  while (i > 0 && digits[i - 1] == '9')
    digits[--i] = '0';
  if (i > 0) {
    ++digits[i - 1];
    return false;
  }
  digits.insert(digits.begin(), '1');
  return true;
}

// The written rule, step by step: 17 significant digits rounded half up at the 18th, zeros after
// them, then the integer part raised by one when the first decimal is 5 or more.
std::string WrittenByTheRule(double value) {
  const Expansion exact = Expand(std::fabs(value));
  std::string digits = exact.Whole + exact.Fraction;
  // The index in digits where the decimal point belongs; it must follow if rounding makes the
  // string longer.
  size_t point = exact.Whole.size();
  // For zero there is no such digit, and the text stays 0.
  const size_t first = digits.find_first_not_of('0');
  std::string whole = "0";
  if (first != std::string::npos) {
    // Makes sure that an 18th significant digit exists to be looked at, even for a short
    // expansion.
    digits.resize(std::max(digits.size(), first + 18), '0');
    std::string kept = digits.substr(0, first + 17);
    // Rounding 99...9 up grows the string by one digit on the left, which moves the point one to
    // the right.
    if (digits[first + 17] >= '5' && AddOne(kept)) ++point;
    // Fills the places after the 17th digit with zeros up to the first decimal, so the read of
    // kept[point] is in range even for 1e30.
    kept.resize(std::max(kept.size(), point + 1), '0');
    whole = kept.substr(0, point);
    // Decided from the digits already rounded to 17, not from the exact ones; the order of the two
    // roundings is part of the rule.
    const bool up = kept[point] >= '5';
    // Strips leading zeros but leaves the last digit, so 0.4 still gives 0.
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
    if (whole.empty()) whole.assign(1, '0');
    // After the stripping, so that 0.5 goes from 0 to 1 and 9.5 from 9 to 10; here the extra digit
    // simply belongs to the number.
    if (up) AddOne(whole);
  }
  // A comparison and not the sign bit: -0.4 gets its minus, -0.0 does not.
  std::string text(value < 0 ? "-" : "");
  text.append(whole);
  return text;
}

double RandomDouble(std::mt19937_64 &random) {
  switch (random() % 4) {
    case 0:  // any bit pattern that is finite
      for (;;) {
        const uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        // Infinities and NaNs are drawn again, because Expand can handle only finite values.
        if (std::isfinite(value)) return value;
      }
    case 1:  // whole numbers and halves, where ties live
      return static_cast<double>(static_cast<int64_t>(random() >> (random() % 64))) / 2.0;
    case 2:  // amounts with cents, scaled as they travel
      // Dividing and multiplying by 100 can leave a value a last bit away from the whole number,
      // as real scaled amounts have it.
      return static_cast<double>(static_cast<int64_t>(random() % 100000000000)) / 100.0 * 100.0;
    default:  // a magnitude from 1e-3 to 1e22
      return std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 127) - 63);
  }
}

TEST(AmountNumber, MatchesTheRuleOnAnExactExpansionForRandomDoubles) {
  std::mt19937_64 random(1);
  for (int i = 0; i < 30000; ++i) {
    double value = RandomDouble(random);
    if (random() % 2) value = -value;
    ASSERT_EQ(Plain(AmountNumber(value)), WrittenByTheRule(value)) << std::hexfloat << value;
  }
}

TEST(AmountNumber, MatchesTheRuleNextToEveryHalf) {
  // Runs through 0.5, 1.5, 3.5, 7.5 and so on, each a half below a power of two. From 2^53 on no
  // double has a fraction, and the loop goes on with whole numbers up to 1e17.
  for (double half = 0.5; half < 1e17; half = half * 2 + 0.5) {
    // The neighbours on both sides are where adding a half carelessly would round the wrong way.
    for (double value : {std::nextafter(half, 0.0), half, std::nextafter(half, 1e300)})
      ASSERT_EQ(Plain(AmountNumber(value)), WrittenByTheRule(value)) << std::hexfloat << value;
  }
}

}  // namespace
}  // namespace msgframe
