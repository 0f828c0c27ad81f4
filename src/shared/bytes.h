// Bytes as text: hex, escaped for a person, the UTF-8 test that decides how a text is shown, and
// a list of names joined for a sentence or a usage line.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace msgframe::shared {

// Whether bytes hold c. Inline, sixteen bytes a step (SSE2), for the short texts of a record,
// which a call to memchr would cost more to set out on than to scan.
inline bool HasByte(std::string_view bytes, char c) {
  size_t at = 0;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(c);
  for (; bytes.size() - at >= 16; at += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes.data() + at));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted)) != 0) return true;
  }
#endif
  for (; at < bytes.size(); ++at)
    if (bytes[at] == c) return true;
  return false;
}

// The names of a list, each in quote, with last before the last one and between before the
// others: a|b|c for ("|", "|"), "a", "b" or "c" for (", ", " or ", "\""). name gives an entry's.
template <class List, class Name>
std::string JoinedNames(const List &list, Name name, std::string_view between,
                        std::string_view last, std::string_view quote = "") {
  std::string names;
  size_t i = 0;
  for (const auto &entry : list) {
    if (i > 0) names.append(i + 1 == std::size(list) ? last : between);
    names.append(quote).append(name(entry)).append(quote);
    ++i;
  }
  return names;
}

// The value of a hex digit (0 to 9, a to f, A to F), or -1.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool IsHexDigit(char c) {
  return HexValue(c) >= 0;
}

// The blanks a line of hex text may hold among its digits: space, tab, and the carriage return
// that a CRLF line end leaves before the line feed (which ends the line and is never in it).
constexpr bool IsHexBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// Lower-case hex, two digits a byte.
std::string ToHex(std::string_view bytes);
// Hex pairs apart by a space: "00 3a".
std::string SpacedHex(std::string_view bytes);
// The same written at out: returns the end of what it wrote (2 * bytes.size() of them).
char *WriteHex(char *out, std::string_view bytes);

// The bytes of a hex text; blanks anywhere are skipped. On a fault, nullopt and a sentence that
// starts "not hex: " in *fault.
std::optional<std::string> FromHex(std::string_view hex, std::string *fault);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool IsUtf8(std::string_view bytes);

// The length of the longest prefix of bytes that is well-formed UTF-8.
size_t Utf8PrefixLength(std::string_view bytes);

// "1 byte", "2 bytes".
std::string ByteCount(size_t count);

// In double quotes: printable ASCII as it is, \" and \\, every other byte as \xHH.
std::string Escaped(std::string_view bytes);

// Escaped, of the first most bytes only when there are more, then "... (N bytes)": for a
// caller's input named in a message, which must not carry all of it.
std::string EscapedHead(std::string_view bytes, size_t most = 40);

}  // namespace msgframe::shared
