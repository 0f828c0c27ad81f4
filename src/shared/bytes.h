// Bytes as text: hex, escaped for a person, and the UTF-8 test that decides how a text is shown.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// 0 to 9, a to f and A to F.
constexpr bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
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
