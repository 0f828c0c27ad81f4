// Bytes as text: hex, escaped for a person, and the UTF-8 test that decides how a text is shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace msgframe::host {

// Lower-case hex, two digits a byte.
std::string ToHex(std::string_view bytes);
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

}  // namespace msgframe::host
