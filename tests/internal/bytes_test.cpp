// The word-at-a-time byte and digit routines against plain byte loops, at every size and position
// they treat differently, on heap blocks of exactly the size given so a stray read is caught.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "codec/bytes.h"
#include "codec/digits.h"
#include "codec/number_read.h"
#include "shared/bytes.h"
#include "shared/json_text.h"

namespace msgframe {
namespace {

// Compares the fast byte and digit routines with results built the slow way through std::string.
// Inputs go through heap blocks of exactly their own size, so that a memory checker can notice a
// read past the end, while outputs land in strings with '#' around or after the target, so that a
// stray write shows. An empty input still gets a block of one byte. The sizes run past 300 bytes
// for copies and up to 16 digits for numbers, and the random values come from a fixed seed, so a
// failure repeats.
std::unique_ptr<unsigned char[]> Block(const std::string &bytes) {
  auto block = std::make_unique<unsigned char[]>(bytes.size() + (bytes.empty() ? 1 : 0));
  std::memcpy(block.get(), bytes.data(), bytes.size());
  return block;
}

// Three rules, three sets: a number's lenient leading space, JSON's white space and the blanks of
// a hex line. Each is the whole set of bytes it takes; folding two would change what is read.
TEST(SpaceRules, EachTakesExactlyItsBytes) {
  const struct {
    const char *Rule;
    bool (*Takes)(unsigned char);
    std::string Bytes;
  } rules[] = {
      {"number", [](unsigned char c) { return IsNumberSpace(c); }, " \t\n\v\f\r"},
      {"JSON", [](unsigned char c) { return shared::IsJsonSpace(static_cast<char>(c)); },
       " \t\n\r"},
      {"hex", [](unsigned char c) { return shared::IsHexBlank(static_cast<char>(c)); }, " \t\r"},
  };
  // All 256 byte values are tried, NUL included. std::string::find does not match the terminator,
  // so NUL counts as outside each set, where strchr would have found it.
  for (const auto &rule : rules)
    for (int c = 0; c < 256; ++c)
      EXPECT_EQ(rule.Takes(static_cast<unsigned char>(c)),
                rule.Bytes.find(static_cast<char>(c)) != std::string::npos)
          << rule.Rule << " rule, byte " << c;
}

// CopyText, CopyWithoutNul and CopyAndPad on text, whose first NUL is at nul (its size: none):
// exactly the bytes before it, or the spaces after them, and nothing past what each may write.
void ExpectCopiesAndPads(const std::string &text, size_t nul) {
  const size_t count = text.size();
  const auto block = Block(text);
  std::string out(count + 1, '#');
  auto *to = reinterpret_cast<unsigned char *>(out.data());
  ASSERT_EQ(CopyText(to, block.get(), count), nul) << count;
  ASSERT_EQ(out.substr(0, nul), text.substr(0, nul)) << count;
  ASSERT_EQ(out.substr(nul), std::string(count + 1 - nul, '#')) << count << " " << nul;
  if (count > kShortRun) return;
  out.assign(count + 1, '#');
  ASSERT_EQ(CopyWithoutNul(to, block.get(), count), nul == count) << count;
  ASSERT_EQ(out, nul == count ? text + "#" : std::string(count + 1, '#')) << count;
  out.assign(count + 1, '#');
  CopyAndPad(to, block.get(), nul, count);
  ASSERT_EQ(out, text.substr(0, nul) + std::string(count - nul, ' ') + "#") << count << " " << nul;
}

TEST(TextLength, FindsTheFirstNulAtEveryPositionAndLength) {
  for (size_t count = 0; count <= 300; ++count) {
    for (size_t nul = 0; nul <= count; ++nul) {  // nul == count: none
      std::string text(count, 'a');
      for (size_t i = 0; i < count; ++i)
        text[i] = static_cast<char>(1 + (i * 37) % 255);
      if (nul < count) text[nul] = '\0';
      if (nul + 1 < count) text[nul + 1] = '\x01';  // a borrow would show here
      const auto block = Block(text);
      ASSERT_EQ(TextLength(block.get(), count), nul) << count;
      std::string copy(count + 1, '#');
      const size_t copied =
          CopyUntilNul(reinterpret_cast<unsigned char *>(copy.data()), block.get(), count);
      ASSERT_EQ(copied, nul) << count;
      ASSERT_EQ(copy.substr(0, nul), text.substr(0, nul)) << count;
      ASSERT_EQ(copy.substr(nul), std::string(count + 1 - nul, '#')) << count;
      ExpectCopiesAndPads(text, nul);
    }
  }
  // Slots longer than kShortRun: a NUL before, at and after the bytes scanned in the copying pass.
  for (size_t count : {size_t{257}, size_t{300}, size_t{999}}) {
    for (size_t nul = 0; nul <= count; nul += nul < 80 ? 1 : 37) {
      std::string text(count, 'b');
      if (nul < count) text[nul] = '\0';
      ExpectCopiesAndPads(text, nul);
    }
  }
}

TEST(CopyBytes, CopiesExactlyTheCountAtEverySize) {
  for (size_t count = 0; count <= 300; ++count) {
    std::string from(count, 'x');
    for (size_t i = 0; i < count; ++i)
      from[i] = static_cast<char>(i * 7);
    std::string to(count + 2, '#');
    // The temporary block lives until the end of the full expression, so the pointer stays valid
    // for the whole call.
    CopyBytes(to.data() + 1, Block(from).get(), count);
    EXPECT_EQ(to.substr(1, count), from);
    EXPECT_EQ(to.front(), '#');
    EXPECT_EQ(to.back(), '#');
    std::string spaces(count + 2, '#');
    FillSpaces(spaces.data() + 1, count);
    EXPECT_EQ(spaces.substr(1, count), std::string(count, ' '));
    EXPECT_EQ(spaces.front(), '#');
    EXPECT_EQ(spaces.back(), '#');
  }
}

TEST(Digits, WriteAndReadEveryCountAgainstDecimalText) {
  std::mt19937_64 random(5);
  for (int i = 0; i < 200000; ++i) {
    const size_t count = 1 + random() % 16;
    // The value stays below ten to the power of count, so its text is never longer than count and
    // the padding length below cannot wrap. For count 5 and value 42 the expected text is 00042.
    const uint64_t value = random() % kPowersOfTen[count];
    std::string expected = std::to_string(value);
    expected.insert(0, count - expected.size(), '0');
    std::string written(count + 1, '#');
    WriteDigits(written.data(), value, count);
    ASSERT_EQ(written.substr(0, count), expected);
    ASSERT_EQ(written.back(), '#');
    uint64_t read = 0;
    ASSERT_TRUE(ReadDigits(Block(expected).get(), count, read)) << expected;
    ASSERT_EQ(read, value) << expected;
  }
  for (uint32_t value = 0; value < 100000000; value += 997) {
    char text[9];
    std::snprintf(text, sizeof text, "%08u", value);
    // The result is compared with the eight characters loaded as one word, so it must hold them in
    // memory order, ready to be stored.
    ASSERT_EQ(EightDigitsText(value), Load<uint64_t>(text)) << value;
  }
}

TEST(Digits, RefuseAnyByteThatIsNotADigit) {
  for (size_t count = 1; count <= 16; ++count) {
    for (size_t at = 0; at < count; ++at) {
      // '/' and ':' are the neighbours of '0' and '9' in ASCII, and 0xB0 is '0' with its top bit
      // set, which a check of the low bits alone would accept.
      for (char bad : {'/', ':', ' ', '\0', '-', '\xB0', 'a'}) {
        std::string text(count, '7');
        text[at] = bad;
        uint64_t value = 42;
        EXPECT_FALSE(ReadDigits(Block(text).get(), count, value)) << count << " " << at;
        // A refused text leaves the output as it was.
        EXPECT_EQ(value, 42u);
      }
    }
  }
}

}  // namespace
}  // namespace msgframe
