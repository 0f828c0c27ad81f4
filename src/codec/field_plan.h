// What the codec needs of each field, gathered from the field table's columns and the slot layout
// into one row, so that handling a field reads one small record.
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

}  // namespace msgframe
