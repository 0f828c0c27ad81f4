// A record slot's value as front ends show it: a text's bytes up to its first NUL, a raw
// field's bytes at their full width, an integer, an amount.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "shared/fields.h"
#include "msgframe.h"
#include "tables/field_table.h"

namespace msgframe::shared {

struct SlotValue {
  FieldClass Class;
  std::string_view Bytes;  // texts and raw fields
  int32_t Integer = 0;
  double Amount = 0.0;
};

inline SlotValue ReadSlot(const MsgRecord &rec, int field) {
  const auto *slot = reinterpret_cast<const char *>(&rec) + SlotLayouts[field].Offset;
  SlotValue value{ClassOf(field), {}};
  switch (value.Class) {
    case FieldClass::Raw:
      value.Bytes = {slot, static_cast<size_t>(FieldTable[field].MaxLen)};
      break;
    case FieldClass::Integer:
      std::memcpy(&value.Integer, slot, sizeof value.Integer);
      break;
    case FieldClass::Amount:
      std::memcpy(&value.Amount, slot, sizeof value.Amount);
      break;
    default:
      value.Bytes = {slot, strnlen(slot, SlotLayouts[field].Size)};
      break;
  }
  return value;
}

}  // namespace msgframe::shared
