// The digit characters '0' to '9', one at a time or eight to a word: what the catalogue's checks
// and the codec's number routines both test, below both of them.
#pragma once

namespace msgframe {

constexpr bool IsDigit(unsigned char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}

// Every byte is '0' to '9': its high nibble is 3 both as it is and with 6 added.
template <class Word>
constexpr bool AllDigits(Word word) {
  constexpr auto kHigh = static_cast<Word>(0xF0F0F0F0F0F0F0F0);
  constexpr auto kSix = static_cast<Word>(0x0606060606060606);
  return ((word & kHigh) | (((word + kSix) & kHigh) >> 4)) == static_cast<Word>(0x3333333333333333);
}

}  // namespace msgframe
