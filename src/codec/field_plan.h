// What the codec needs of each field, gathered from the field table's columns and the slot layout
// into one row: each field's reader and writer instance folds its row in as constants.
#pragma once

#include <array>
#include <cstdint>

#include "tables/field_table.h"

namespace msgframe {

enum class FieldStore : uint8_t { Text, Raw, Integer, Amount };

struct FieldPlan {
  double Factor;  // amounts: the travelling unit per record unit
  uint16_t Offset;
  uint16_t SlotSize;
  uint16_t MaxLen;
  uint8_t LenDigits;
  FieldStore Store;
};

constexpr FieldStore StoreOf(const FieldSpec &spec) {
  switch (spec.Kind) {
    case ValueKind::Text:
      return spec.IsRaw ? FieldStore::Raw : FieldStore::Text;
    case ValueKind::Int:
    case ValueKind::Long:
      return FieldStore::Integer;
    case ValueKind::Double:
      break;
  }
  return FieldStore::Amount;
}

inline constexpr std::array<FieldPlan, kSlotCount> FieldPlans = [] {
  std::array<FieldPlan, kSlotCount> plans{};
  for (int field = 0; field < kSlotCount; ++field) {
    const FieldSpec &spec = FieldTable[field];
    plans[field] = {AmountFactor(field),
                    SlotLayouts[field].Offset,
                    SlotLayouts[field].Size,
                    static_cast<uint16_t>(spec.MaxLen),
                    static_cast<uint8_t>(spec.LenDigits),
                    StoreOf(spec)};
  }
  return plans;
}();

// Applies X to every field number that has a slot: the cases of the switch that sends a field to
// its own instance of a reader or writer.
// clang-format off
#define MSGFRAME_FOR_EACH_SLOTTED_FIELD(X) \
  X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) X(31) X(32) X(33) X(34) X(35) X(36) X(37) X(38) X(39) X(40) X(41) X(42) X(43) X(44) X(45) X(46) X(47) X(48) X(49) X(50) X(51) X(52) X(53)
// clang-format on
static_assert(kSlotCount == 54, "MSGFRAME_FOR_EACH_SLOTTED_FIELD lists fields 1 to 53");

}  // namespace msgframe
