/*
 * Writes integers and doubles as JSON text into a caller's buffer, without a terminating NUL.
 * WriteJsonNumber takes the shortest scientific digits apart and lays them out again as a whole
 * number, a decimal or an exponent form.
 */
#include "shared/json_number.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace msgframe::shared {
namespace {

template <size_t N>
char *Put(char *out, const char (&literal)[N]) {
  std::memcpy(out, literal, N - 1);
  return out + (N - 1);
}

}  // namespace

char *WriteJsonInteger(char *out, int64_t value) {
  return std::to_chars(out, out + kJsonNumberBound, value).ptr;
}

char *WriteJsonNumber(char *out, double value) {
  // Both zeros compare equal to 0, so the sign bit tells them apart.
  if (value == 0) return std::signbit(value) ? Put(out, "-0.0") : Put(out, "0.0");
  // The shortest digits that read back as value, from the scientific form d.ddde±x.
  char text[40];
  const char *end =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  const char *at = text;
  if (*at == '-') {
    *out++ = '-';
    ++at;
  }
  // Infinity and NaN print without an 'e' to find, which is why value must be finite.
  const char *e = static_cast<const char *>(std::memchr(at, 'e', static_cast<size_t>(end - at)));
  char digits[24];
  digits[0] = *at;
  int k = 1;
  // A single digit has no point: 5e+00 gives k = 1, while 1.25e+01 gives the digits 125 and k = 3.
  if (at + 1 < e) {
    std::memcpy(digits + 1, at + 2, static_cast<size_t>(e - at - 2));  // skip the point
    k += static_cast<int>(e - at - 2);
  }
  int exponent = 0;
  // from_chars accepts a minus sign but not a plus, so the plus is stepped over.
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  const int n = exponent + 1;  // value = 0.digits * 10^n
  constexpr int kMinExp = -4, kMaxExp = 15;
  const auto count = [](int size) { return static_cast<size_t>(size); };
  // 1200 has digits 12 and n = 4: two zeros are added, giving 1200.0.
  if (k <= n && n <= kMaxExp) {
    std::memcpy(out, digits, count(k));
    out += k;
    std::memset(out, '0', count(n - k));
    out += n - k;
    return Put(out, ".0");
  }
  // Here k > n, so the point falls among the digits: 125 with n = 2 gives 12.5.
  if (0 < n && n <= kMaxExp) {
    std::memcpy(out, digits, count(n));
    out += n;
    *out++ = '.';
    std::memcpy(out, digits + n, count(k - n));
    return out + (k - n);
  }
  // 0.0001 has n = -3 and gets three zeros after the point; 0.00001 has n = -4 and goes on to the
  // exponent form.
  if (kMinExp < n && n <= 0) {
    out = Put(out, "0.");
    std::memset(out, '0', count(-n));
    out += -n;
    std::memcpy(out, digits, count(k));
    return out + k;
  }
  *out++ = digits[0];
  if (k > 1) {
    *out++ = '.';
    std::memcpy(out, digits + 1, count(k - 1));
    out += k - 1;
  }
  *out++ = 'e';
  const int power = n - 1;
  *out++ = power < 0 ? '-' : '+';
  const int magnitude = power < 0 ? -power : power;
  // The exponent has at least two digits, as in 1e-07.
  if (magnitude < 10) *out++ = '0';
  return std::to_chars(out, out + 4, magnitude).ptr;
}

char *WriteJsonAmount(char *out, double value) {
  // JSON has no number for infinity or NaN, so those go out as quoted strings.
  if (std::isfinite(value)) return WriteJsonNumber(out, value);
  if (std::isnan(value)) return Put(out, "\"nan\"");
  return value < 0 ? Put(out, "\"-inf\"") : Put(out, "\"inf\"");
}

void AppendJsonInteger(std::string &out, int64_t value) {
  char text[kJsonNumberBound];
  out.append(text, WriteJsonInteger(text, value));
}

}  // namespace msgframe::shared
