// Numbers as JSON text, each written at out with room for kJsonNumberBound bytes; the functions
// return the end of what they wrote.
//
// A double is the shortest text that reads back as the same double, laid out as the common JSON
// writers do: 12.0 and 1000000000000000.0 up to 16 digits before the point, 0.0001 down to four
// zeros after it, 1e+22 and 1e-07 beyond; -0.0 keeps its sign.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace msgframe::shared {

// "-1.2345678901234567e-308" and "\"-inf\"" fit, with room to spare.
inline constexpr size_t kJsonNumberBound = 32;

char *WriteJsonInteger(char *out, int64_t value);
// A finite value.
char *WriteJsonNumber(char *out, double value);
// An amount: a finite value as WriteJsonNumber writes it, an infinite one (which only a peer's
// message can give) as the string "inf" or "-inf", and NaN as "nan".
char *WriteJsonAmount(char *out, double value);

void AppendJsonInteger(std::string &out, int64_t value);

}  // namespace msgframe::shared
