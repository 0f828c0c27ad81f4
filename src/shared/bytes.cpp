/*
 * Turns bytes into printable text, reads hex text back, and finds how far a byte string is
 * well-formed UTF-8. ToHex and SpacedHex size their result first and let WriteHex fill it in
 * place; EscapedHead cuts long input before Escaped expands it. IsUtf8 passes a text when
 * Utf8PrefixLength, which stops at the first bad sequence, reaches its end.
 */
#include "shared/bytes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace msgframe::shared {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool InRange(unsigned char c, unsigned char low, unsigned char high) {
  return c >= low && c <= high;
}

// The length of the well-formed sequence that starts at bytes[at], or 0 (Unicode table 3-7).
size_t SequenceLength(std::string_view bytes, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (InRange(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (InRange(lead, 0xE0, 0xEF)) {
    length = 3;
    // The narrowed second byte shuts out overlong forms (E0, F0), surrogates (ED) and values
    // beyond U+10FFFF (F4): ED A0 80 gets 0.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (InRange(lead, 0xF0, 0xF4)) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length test must come first, or byte(1) could read past the end of a cut sequence.
  if (at + length > bytes.size() || !InRange(byte(1), low, high)) return 0;
  for (size_t i = 2; i < length; ++i)
    if (!InRange(byte(i), 0x80, 0xBF)) return 0;
  return length;
}

}  // namespace

char *WriteHex(char *out, std::string_view bytes) {
  for (unsigned char c : bytes) {
    *out++ = kHexDigits[c >> 4];
    *out++ = kHexDigits[c & 15];
  }
  return out;
}

std::string ToHex(std::string_view bytes) {
  std::string hex(bytes.size() * 2, '\0');
  WriteHex(hex.data(), bytes);
  return hex;
}

std::string SpacedHex(std::string_view bytes) {
  // Without the empty case, 3 * 0 - 1 would wrap to a huge size. Three bytes take 8 characters.
  std::string hex(bytes.empty() ? 0 : 3 * bytes.size() - 1, ' ');
  for (size_t i = 0; i < bytes.size(); ++i)
    WriteHex(&hex[3 * i], bytes.substr(i, 1));
  return hex;
}

std::optional<std::string> FromHex(std::string_view hex, std::string *fault) {
  std::string bytes;
  // The first digit of a pair waits here, -1 when none does; a blank leaves it waiting, so 3 a
  // still makes one byte.
  int high = -1;
  for (size_t i = 0; i < hex.size(); ++i) {
    if (IsHexBlank(hex[i])) continue;
    const int value = HexValue(hex[i]);
    if (value < 0) {
      // Appended piece by piece: g++ 12 warns of an overlap (-Wrestrict) that is not there
      // when a literal is put before a temporary string on i686.
      fault->assign("not hex: ").append(Escaped(hex.substr(i, 1))).append(" at column ");
      fault->append(std::to_string(i + 1)).append(" is not a hex digit");
      return std::nullopt;
    }
    if (high < 0) {
      high = value;
    } else {
      bytes += static_cast<char>(high << 4 | value);
      high = -1;
    }
  }
  if (high >= 0) {
    *fault = "not hex: an odd number of hex digits";
    return std::nullopt;
  }
  return bytes;
}

size_t Utf8PrefixLength(std::string_view bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    // ASCII eight bytes at a time: most texts are mostly ASCII.
    uint64_t word;
    // The size test guards the load. The mask picks each byte's top bit, so one non-ASCII byte
    // sends this position to SequenceLength.
    if (bytes.size() - at >= 8 &&
        (std::memcpy(&word, bytes.data() + at, 8), word & 0x8080808080808080u) == 0) {
      at += 8;
      continue;
    }
    const size_t length = SequenceLength(bytes, at);
    if (length == 0) return at;
    at += length;
  }
  return at;
}

bool IsUtf8(std::string_view bytes) {
  return Utf8PrefixLength(bytes) == bytes.size();
}

std::string ByteCount(size_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string Escaped(std::string_view bytes) {
  std::string text = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      text += '\\';
      text += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      text += "\\x";
      text += kHexDigits[c >> 4];
      text += kHexDigits[c & 15];
    }
  }
  return text + "\"";
}

std::string EscapedHead(std::string_view bytes, size_t most) {
  if (bytes.size() <= most) return Escaped(bytes);
  // The cut counts input bytes, so the quoted part can run to four characters for each; a split
  // UTF-8 character still prints, as its bytes show as \xHH.
  return Escaped(bytes.substr(0, most)) + "... (" + ByteCount(bytes.size()) + ")";
}

}  // namespace msgframe::shared
