/*
 * Checks the field table against the record's slot layout while compiling, then empties records
 * and scales their amounts at run time. The static_asserts walk the constant tables, so a row
 * edited out of step with its slot stops the build. Both scaling directions go through
 * ApplyToScaledAmounts, which rewrites the record in place, so a second call scales the amounts
 * again.
 */
#include "tables/field_table.h"

#include <cstring>
#include <utility>

namespace msgframe {
namespace {

// Padding between slots is allowed, an overlap is not. The last slot must end exactly where the
// record does, so tail padding fails too.
constexpr bool SlotsFollowInFieldOrder() {
  if (SlotLayouts[0].Offset != 0) return false;
  for (int f = 1; f < kSlotCount; ++f)
    if (SlotLayouts[f - 1].Offset + SlotLayouts[f - 1].Size > SlotLayouts[f].Offset) return false;
  const SlotLayout &last = SlotLayouts[kSlotCount - 1];
  return last.Offset + last.Size == sizeof(MsgRecord);
}
static_assert(SlotsFollowInFieldOrder());

// Integer and amount slots must match exactly because they are stored whole with memcpy. A text
// slot needs at least the byte that ClearSlot sets to NUL.
constexpr bool SlotFitsItsClass(int field) {
  const FieldSpec &spec = FieldTable[field];
  const SlotLayout &slot = SlotLayouts[field];
  switch (ClassOf(field)) {
    case FieldClass::Text:
      return slot.Size >= 1;
    case FieldClass::Raw:
      return slot.Size >= spec.MaxLen;
    case FieldClass::Integer:
      return slot.Size == sizeof(int32_t);
    case FieldClass::Amount:
      return slot.Size == sizeof(double);
  }
  return false;
}

constexpr int PowerOfTen(int digits) {
  return digits == 0 ? 1 : 10 * PowerOfTen(digits - 1);
}

constexpr bool RowIsWellFormed(int field) {
  const FieldSpec &spec = FieldTable[field];
  const bool isNumber = spec.Kind != ValueKind::Text;
  if (spec.IsRaw != 0 && spec.IsRaw != 1) return false;
  if (spec.LenDigits != 0 && spec.LenDigits != 2 && spec.LenDigits != 3) return false;
  // The prefix must be able to express MaxLen: two digits stop at 99, since PowerOfTen(2) is 100,
  // so a MaxLen of 100 needs three.
  if (spec.LenDigits != 0 && spec.MaxLen >= PowerOfTen(spec.LenDigits)) return false;
  if (spec.MaxLen < 1 || spec.MaxLen > 999) return false;
  // Numbers are fixed-width digit strings; an Int width of 9 keeps every value read in 32 bits.
  if (isNumber && (spec.LenDigits != 0 || spec.IsRaw != 0)) return false;
  if ((spec.Kind == ValueKind::Int || spec.Kind == ValueKind::Long) && spec.MaxLen > 9)
    return false;
  if (spec.Kind == ValueKind::Double && spec.MaxLen > 17) return false;
  return !(spec.IsRaw && spec.LenDigits != 0);
}

constexpr bool TableIsWellFormed() {
  for (int f = 1; f < kSlotCount; ++f)
    if (!RowIsWellFormed(f) || !SlotFitsItsClass(f)) return false;
  for (int f = kSlotCount; f < kFieldRows; ++f) {
    const FieldSpec &spec = FieldTable[f];
    if (spec.IsRaw || spec.MaxLen || spec.LenDigits || spec.Kind != ValueKind::Text) return false;
  }
  // The loops start at field 1, so field 0 is checked here: four type characters and a NUL.
  return FieldTable[0].Kind == ValueKind::Text && SlotLayouts[0].Size == 5;
}
static_assert(TableIsWellFormed());

// Takes each field at full width plus its prefix: field 3 adds 2 + 50 = 52 bytes, field 4 adds 0 +
// 14.
constexpr int LargestMessage() {
  int size = MSGFRAME_HEADER_SIZE;
  for (int f = 1; f < kSlotCount; ++f)
    size += FieldTable[f].LenDigits + FieldTable[f].MaxLen;
  return size;
}
static_assert(LargestMessage() == MSGFRAME_MAX_MESSAGE);

constexpr bool ScaledAmountsAreAmounts() {
  for (const ScaledAmount &amount : ScaledAmounts)
    if (ClassOf(amount.Field) != FieldClass::Amount) return false;
  return true;
}
static_assert(ScaledAmountsAreAmounts());

// For each scaled amount among fields a load, the operation and a store; for the others only the
// test. The loop over the constant table unrolls into straight-line code.
template <class Apply>
void ApplyToScaledAmounts(MsgRecord &rec, FieldBits fields, Apply apply) {
  SlotTable slots;
  BindSlots(slots, rec);
  for (const ScaledAmount &amount : ScaledAmounts) {
    if (!(fields & FieldBit(amount.Field))) continue;
    double value;
    std::memcpy(&value, slots[amount.Field], sizeof value);
    value = apply(value, amount.Factor);
    std::memcpy(slots[amount.Field], &value, sizeof value);
  }
}

// The test for field 0 must come first: FieldBit(0) would shift a 64-bit value by 64, which is
// undefined.
template <int... Fields>
void ClearSlotsOutside(unsigned char *record, FieldBits kept,
                       std::integer_sequence<int, Fields...>) {
  ((Fields != 0 && !(kept & FieldBit(Fields)) ? ClearSlot<Fields>(record) : void()), ...);
}

}  // namespace

// Straight-line stores: one per slot, sized by its kind.
void ClearRecord(MsgRecord &rec) {
  auto *record = reinterpret_cast<unsigned char *>(&rec);
  // Field 0 needs its own store because ClearSlotsOutside skips it.
  ClearSlot<0>(record);
  ClearSlotsOutside<0>(record);
}

// A test and a store per slot.
void ClearSlotsOutside(MsgRecord &rec, FieldBits kept) {
  ClearSlotsOutside(reinterpret_cast<unsigned char *>(&rec), kept,
                    std::make_integer_sequence<int, kSlotCount>{});
}

int32_t ScaleAmounts(MsgRecord &rec) {
  // An amount of 12.5 in field 12 becomes 1250, in field 32 it becomes 125000; nothing is rounded
  // here.
  ApplyToScaledAmounts(rec, kScaledFields,
                       [](double value, double factor) { return value * factor; });
  return 0;
}

void UnscaleAmountsOf(MsgRecord &rec, FieldBits fields) {
  ApplyToScaledAmounts(rec, fields, UnscaledAmount);
}

int32_t UnscaleAmounts(MsgRecord &rec) {
  UnscaleAmountsOf(rec, kScaledFields);
  return 0;
}

}  // namespace msgframe
