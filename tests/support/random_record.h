// Records with every slot filled at random, for round trips and concurrency.
#pragma once

#include <cstring>
#include <random>
#include <string_view>

#include "msgframe.h"
#include "support/records.h"
#include "tables/field_table.h"

namespace msgframe::testing {

struct Filling {
  // Let values through that the format cannot carry back: a negative number in a width-1
  // integer field (a lone minus sign) and an amount that rounds to minus zero.
  bool SignDrops = false;
};

inline void FillSlot(int field, unsigned char *slot, std::mt19937_64 &random, Filling filling) {
  const FieldSpec &spec = FieldTable[field];
  const size_t size = SlotLayouts[field].Size;
  switch (ClassOf(field)) {
    case FieldClass::Raw:
      for (size_t i = 0; i < size; ++i)
        slot[i] = static_cast<unsigned char>(random());
      return;
    case FieldClass::Text: {
      const size_t length = random() % 4 == 0 ? size - 1 : random() % size;
      for (size_t i = 0; i < length; ++i)
        slot[i] = static_cast<unsigned char>(1 + random() % 255);  // any byte but NUL
      slot[length] = 0;
      return;
    }
    case FieldClass::Integer: {
      auto value = static_cast<int32_t>(random() % 3 == 0 ? random() : random() % 2000000);
      if (random() % 2) value = -value;
      if (spec.MaxLen == 1 && !filling.SignDrops && value < 0) value = -(value + 1);
      std::memcpy(slot, &value, sizeof value);
      return;
    }
    case FieldClass::Amount: {
      const double scale = AmountFactor(field);
      double value = static_cast<double>(static_cast<int64_t>(random() % 20000000000)) /
                     (random() % 2 ? 1000.0 : 100.0) / scale;
      if (random() % 8 == 0) value = std::ldexp(static_cast<double>(random()), -20);
      if (random() % 2) value = -value;
      if (!filling.SignDrops && value < 0 && value * scale > -0.5) value = -value;
      std::memcpy(slot, &value, sizeof value);
      return;
    }
  }
}

inline MsgRecord RandomRecord(std::string_view type, std::string_view group,
                              std::mt19937_64 &random, Filling filling = {}) {
  MsgRecord rec = RecordFor(type, group);
  SlotTable slots;
  BindSlots(slots, rec);
  for (int field = 2; field < kSlotCount; ++field)
    FillSlot(field, slots[field], random, filling);
  return rec;
}

}  // namespace msgframe::testing
