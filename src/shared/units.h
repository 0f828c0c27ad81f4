// Amounts as the whole numbers of their unit that travel (hundredths, ten-thousandths, or whole
// numbers for field 4), read from and written into a message's digits exactly, with no double on
// the way: the Python package's amounts="units".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "codec/number_read.h"
#include "msgframe.h"
#include "shared/check.h"
#include "shared/fields.h"

namespace msgframe::shared {

bool PlainNumberTextSlowly(std::string_view text);

// Digits alone after white space and one sign: the only number text read as it stands (every
// other is a lenient reading, shared/quiet_readings.h). Digits alone, perhaps after a minus sign,
// as the encoder writes them, are told at once.
MSGFRAME_INLINE bool PlainNumberText(std::string_view text) {
  bool negative;
  uint64_t magnitude;
  if (ReadPlainDigits(text.data(), text.size(), negative, magnitude)) return true;
  return PlainNumberTextSlowly(text);
}

// The whole number a plain number text holds (at most 18 digits), or nullopt for any other text.
std::optional<int64_t> UnitsOfText(std::string_view text);

// An amount member's value in whole units, by field number (only amounts count).
using UnitValues = std::array<int64_t, kSlotCount>;

// The units of the announced amounts of one message.
struct MessageUnits {
  UnitValues Values{};
  FieldBits Read = 0;     // the amounts whose text is a plain number: Values holds them
  FieldBits Refused = 0;  // the amounts whose text is not: no whole number of units travels
};

// UnPackN of the message at the start of bytes (at most the largest message's bytes of it) into
// rec, its result, and in the same walk the units of every announced amount.
int32_t UnpackUnits(std::string_view bytes, MsgRecord &rec, MessageUnits &units);

// Whether units travel intact in the field's width w: from -(10^(w-1) - 1) to 10^w - 1.
bool UnitsFit(int field, int64_t units);

// PackChecked for a record whose amounts among given travel as the units of values: their slots
// are not read. The level refuses what PackChecked refuses and, beyond none, units that do not
// fit their field; with none they are cut as Pack cuts an integer (1234567 in width 6 travels
// as 123456).
int32_t PackUnits(const MsgRecord &rec, MemberSet named, const UnitValues &values, FieldBits given,
                  CheckLevel level, char *out, Refusal *refusal);

}  // namespace msgframe::shared
