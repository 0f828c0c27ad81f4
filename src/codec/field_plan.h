// Each field's plan and the one dispatch to a field's own instance: the field table's columns,
// its class and its slot gathered into one constant row, which each field's reader, writer and
// check folds in as constants once VisitField has made the field number a constant.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

#include "port.h"
#include "tables/field_table.h"

namespace msgframe {

struct FieldPlan {
  double Factor;  // amounts: the travelling unit per record unit
  uint16_t Offset;
  uint16_t SlotSize;
  uint16_t MaxLen;
  uint8_t LenDigits;
  FieldClass Class;
};

inline constexpr std::array<FieldPlan, kSlotCount> FieldPlans = [] {
  std::array<FieldPlan, kSlotCount> plans{};
  for (int field = 0; field < kSlotCount; ++field) {
    const FieldSpec &spec = FieldTable[field];
    plans[field] = {AmountFactor(field),
                    SlotLayouts[field].Offset,
                    SlotLayouts[field].Size,
                    static_cast<uint16_t>(spec.MaxLen),
                    static_cast<uint8_t>(spec.LenDigits),
                    ClassOf(field)};
  }
  return plans;
}();

// ---- The dispatch: one switch, one case per slotted field -------------------------------------
// Calls visit(std::integral_constant<int, field>{}) for field 1 to 53 and returns what it returns:
// the field number becomes a constant, so visit can instantiate the field's own routine. Always
// inlined, the switch lands in each caller as its own jump table.

// clang-format off
#define MSGFRAME_FOR_EACH_SLOTTED_FIELD(X) \
  X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) X(31) X(32) X(33) X(34) X(35) X(36) X(37) X(38) X(39) X(40) X(41) X(42) X(43) X(44) X(45) X(46) X(47) X(48) X(49) X(50) X(51) X(52) X(53)
// clang-format on
static_assert(kSlotCount == 54, "MSGFRAME_FOR_EACH_SLOTTED_FIELD lists fields 1 to 53");

template <class Visit>
MSGFRAME_INLINE decltype(auto) VisitField(int field, Visit visit) {
  switch (field) {
#define MSGFRAME_VISIT_CASE(number) \
  case number:                      \
    return visit(std::integral_constant<int, number>{});
    MSGFRAME_FOR_EACH_SLOTTED_FIELD(MSGFRAME_VISIT_CASE)
#undef MSGFRAME_VISIT_CASE
    default:  // the walk visits fields 1 to 53 only
      __builtin_unreachable();
  }
}

#undef MSGFRAME_FOR_EACH_SLOTTED_FIELD

}  // namespace msgframe
