// The field table: how each field is held in its record slot and how it travels, the class each
// row makes of its field, the slots' places in the record, and the amounts' scaling.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "msgframe.h"
#include "port.h"

namespace msgframe {

enum class ValueKind : int32_t { Text = 0, Int = 1, Long = 2, Double = 3 };

// One row per field number. LenDigits 0 means the field always takes MaxLen bytes; 2 or 3 means a
// zero-filled decimal length of that many digits precedes at most MaxLen bytes.
struct FieldSpec {
  int32_t IsRaw;
  int32_t MaxLen;
  int32_t LenDigits;
  ValueKind Kind;
};
static_assert(sizeof(FieldSpec) == 16);

inline constexpr int kFieldRows = 64;  // field numbers 0 to 63
inline constexpr int kSlotCount = 54;  // field numbers 0 to 53 have a slot
inline constexpr int kLastField = 64;  // the bitmap's last bit

// clang-format off
inline constexpr std::array<FieldSpec, kFieldRows> FieldTable = {{
    {0, 4, 0, ValueKind::Text},  //  0 MsgType
    {0, 2, 0, ValueKind::Text},  //  1 GroupCode
    {0, 2, 0, ValueKind::Text},  //  2 Fld02
    {0, 50, 2, ValueKind::Text},  //  3 Fld03
    {0, 14, 0, ValueKind::Double},  //  4 Fld04
    {0, 6, 0, ValueKind::Int},  //  5 Fld05
    {0, 14, 0, ValueKind::Text},  //  6 Fld06
    {0, 6, 0, ValueKind::Int},  //  7 Fld07
    {0, 12, 0, ValueKind::Double},  //  8 Fld08
    {0, 2, 0, ValueKind::Int},  //  9 Fld09
    {0, 20, 0, ValueKind::Text},  // 10 Fld10
    {0, 12, 0, ValueKind::Text},  // 11 Fld11
    {0, 12, 0, ValueKind::Double},  // 12 Fld12
    {0, 20, 0, ValueKind::Text},  // 13 Fld13
    {0, 1, 0, ValueKind::Int},  // 14 Fld14
    {0, 20, 2, ValueKind::Text},  // 15 Fld15
    {0, 6, 0, ValueKind::Text},  // 16 Fld16
    {0, 20, 2, ValueKind::Text},  // 17 Fld17
    {0, 80, 2, ValueKind::Text},  // 18 Fld18
    {0, 10, 2, ValueKind::Text},  // 19 Fld19
    {0, 8, 0, ValueKind::Text},  // 20 Fld20
    {0, 1, 0, ValueKind::Int},  // 21 Fld21
    {1, 8, 0, ValueKind::Text},  // 22 Fld22
    {1, 2, 0, ValueKind::Text},  // 23 Fld23
    {1, 4, 0, ValueKind::Text},  // 24 Fld24
    {0, 12, 0, ValueKind::Double},  // 25 Fld25
    {1, 4, 0, ValueKind::Text},  // 26 Fld26
    {0, 40, 0, ValueKind::Text},  // 27 Fld27
    {0, 20, 0, ValueKind::Text},  // 28 Fld28
    {0, 3, 0, ValueKind::Text},  // 29 Fld29
    {0, 4, 0, ValueKind::Int},  // 30 Fld30
    {0, 1, 0, ValueKind::Int},  // 31 Fld31
    {0, 4, 0, ValueKind::Double},  // 32 Fld32
    {0, 1, 0, ValueKind::Int},  // 33 Fld33
    {1, 8, 0, ValueKind::Text},  // 34 Fld34
    {0, 1, 0, ValueKind::Int},  // 35 Fld35
    {1, 5, 0, ValueKind::Text},  // 36 Fld36
    {0, 255, 3, ValueKind::Text},  // 37 Fld37
    {0, 999, 3, ValueKind::Text},  // 38 Fld38
    {0, 40, 2, ValueKind::Text},  // 39 Fld39
    {0, 20, 2, ValueKind::Text},  // 40 Fld40
    {0, 30, 2, ValueKind::Text},  // 41 Fld41
    {0, 25, 2, ValueKind::Text},  // 42 Fld42
    {0, 1, 0, ValueKind::Int},  // 43 Fld43
    {0, 6, 0, ValueKind::Int},  // 44 Fld44
    {0, 15, 2, ValueKind::Text},  // 45 Fld45
    {0, 2, 0, ValueKind::Int},  // 46 Fld46
    {0, 20, 2, ValueKind::Text},  // 47 Fld47
    {0, 12, 0, ValueKind::Double},  // 48 Fld48
    {0, 8, 0, ValueKind::Double},  // 49 Fld49
    {0, 999, 3, ValueKind::Text},  // 50 Fld50
    {0, 999, 3, ValueKind::Text},  // 51 Fld51
    {0, 999, 3, ValueKind::Text},  // 52 Fld52
    {0, 999, 3, ValueKind::Text},  // 53 Fld53
    {0, 0, 0, ValueKind::Text},  // 54 no slot
    {0, 0, 0, ValueKind::Text},  // 55 no slot
    {0, 0, 0, ValueKind::Text},  // 56 no slot
    {0, 0, 0, ValueKind::Text},  // 57 no slot
    {0, 0, 0, ValueKind::Text},  // 58 no slot
    {0, 0, 0, ValueKind::Text},  // 59 no slot
    {0, 0, 0, ValueKind::Text},  // 60 no slot
    {0, 0, 0, ValueKind::Text},  // 61 no slot
    {0, 0, 0, ValueKind::Text},  // 62 no slot
    {0, 0, 0, ValueKind::Text},  // 63 no slot
}};
// clang-format on

// ---- Field classes ----------------------------------------------------------------------------
// What a field's slot holds and so how its value becomes bytes, read off its row once: the
// codec, the shared layer, the tool and the Python package all go by this class. The length
// prefix is the LenDigits column's business and comes on top of any class (a "2-digit length"
// field is a Text with LenDigits 2).
enum class FieldClass : uint8_t {
  Text = 0,     // NUL-terminated text, space-padded or cut to its width
  Raw = 1,      // exactly MaxLen bytes as stored, zero bytes included
  Integer = 2,  // a 32-bit integer written as digits
  Amount = 3,   // a double rounded to a whole number, perhaps scaled, written as digits
};

constexpr FieldClass ClassOf(const FieldSpec &spec) {
  switch (spec.Kind) {
    case ValueKind::Text:
      return spec.IsRaw ? FieldClass::Raw : FieldClass::Text;
    case ValueKind::Int:
    case ValueKind::Long:
      return FieldClass::Integer;
    case ValueKind::Double:
      break;
  }
  return FieldClass::Amount;
}

inline constexpr std::array<FieldClass, kFieldRows> FieldClasses = [] {
  std::array<FieldClass, kFieldRows> classes{};
  for (int field = 0; field < kFieldRows; ++field)
    classes[field] = ClassOf(FieldTable[field]);
  return classes;
}();

// The class of field 0 to 63.
constexpr FieldClass ClassOf(int field) {
  return FieldClasses[field];
}

// Where field f lives inside a MsgRecord; taken from the declaration so that they cannot part.
struct SlotLayout {
  uint16_t Offset;
  uint16_t Size;
};

// One slot for each member of the header's list of the layout (MSGFRAME_RECORD_MEMBERS).
#define MSGFRAME_SLOT(member, offset) \
  SlotLayout{offsetof(MsgRecord, member), sizeof(MsgRecord::member)},
inline constexpr std::array<SlotLayout, kSlotCount> SlotLayouts = {
    {MSGFRAME_RECORD_MEMBERS(MSGFRAME_SLOT)}};
#undef MSGFRAME_SLOT
#define MSGFRAME_COUNT(member, offset) +1
static_assert(0 MSGFRAME_RECORD_MEMBERS(MSGFRAME_COUNT) == kSlotCount, "a slot for every field");
#undef MSGFRAME_COUNT

// The members' names in field order, as the header's list spells them: "MsgType", "GroupCode",
// "Fld02" ... "Fld53", each NUL-terminated in the twelve bytes MsgFrameMemberInfo gives a name.
struct MemberNameText {
  char Text[12];
};
#define MSGFRAME_MEMBER_NAME(member, offset) MemberNameText{#member},
inline constexpr std::array<MemberNameText, kSlotCount> MemberNames = {
    {MSGFRAME_RECORD_MEMBERS(MSGFRAME_MEMBER_NAME)}};
#undef MSGFRAME_MEMBER_NAME

// The amounts that travel as whole hundredths (field 32: ten-thousandths), in scaling order.
struct ScaledAmount {
  int32_t Field;
  double Factor;
};
inline constexpr std::array<ScaledAmount, 6> ScaledAmounts = {{
    {12, 100.0},
    {25, 100.0},
    {8, 100.0},
    {48, 100.0},
    {49, 100.0},
    {32, 10000.0},
}};

// The factor an amount field is multiplied by on its way out; 1.0 leaves a value as it is.
constexpr double AmountFactor(int field) {
  for (const ScaledAmount &amount : ScaledAmounts)
    if (amount.Field == field) return amount.Factor;
  return 1.0;
}

// Bitmap bits as one number: field 1 is the most significant bit, field 64 the least.
using FieldBits = uint64_t;

constexpr FieldBits FieldBit(int field) {
  return FieldBits{1} << (kLastField - field);
}

inline constexpr FieldBits kSlottedFields = ~FieldBits{0} << (kLastField - (kSlotCount - 1));

template <class Predicate>
constexpr FieldBits FieldsWhere(Predicate predicate) {
  FieldBits bits = 0;
  for (int field = 1; field < kSlotCount; ++field)
    if (predicate(FieldTable[field])) bits |= FieldBit(field);
  return bits;
}

inline constexpr FieldBits kAmountFields =
    FieldsWhere([](const FieldSpec &spec) { return ClassOf(spec) == FieldClass::Amount; });

constexpr FieldBits ScaledFields() {
  FieldBits bits = 0;
  for (const ScaledAmount &amount : ScaledAmounts)
    bits |= FieldBit(amount.Field);
  return bits;
}
inline constexpr FieldBits kScaledFields = ScaledFields();

// Byte 0 first: the eight bytes read as one big-endian number.
inline FieldBits LoadBitmap(const unsigned char *bytes) {
  return LoadBigEndian64(bytes);
}

// Maps field numbers to the slots of one record for the length of a call. Entry f is the
// record's address plus the offset of field f; fields 54 to 64 have no slot.
template <class Byte>
class BasicSlotTable {
 public:
  Byte *operator[](int field) const {
    return field >= 0 && field < kSlotCount ? Record + SlotLayouts[field].Offset : nullptr;
  }
  Byte *Record = nullptr;
};
using SlotTable = BasicSlotTable<unsigned char>;
using ConstSlotTable = BasicSlotTable<const unsigned char>;

inline void BindSlots(SlotTable &slots, MsgRecord &rec) {
  slots.Record = reinterpret_cast<unsigned char *>(&rec);
}
inline void BindSlots(ConstSlotTable &slots, const MsgRecord &rec) {
  slots.Record = reinterpret_cast<const unsigned char *>(&rec);
}

// Empties a record: a NUL in the first byte of every text and raw slot, zero in every number.
// No other byte is touched.
void ClearRecord(MsgRecord &rec);

// Empties field's slot as ClearRecord does.
template <int Field>
MSGFRAME_INLINE void ClearSlot(unsigned char *record) {
  unsigned char *slot = record + SlotLayouts[Field].Offset;
  constexpr FieldClass kClass = ClassOf(Field);
  if constexpr (kClass == FieldClass::Text || kClass == FieldClass::Raw) {
    slot[0] = 0;
  } else if constexpr (kClass == FieldClass::Amount) {
    const double zero = 0.0;
    std::memcpy(slot, &zero, sizeof zero);
  } else {
    const int32_t zero = 0;
    std::memcpy(slot, &zero, sizeof zero);
  }
}

// Empties the slots of fields 1 to 53 that kept does not hold, as ClearRecord does, and touches
// no other byte: a decoder that fills the other slots whole need not reset them first. Kept
// known at compile time makes straight-line stores.
template <FieldBits Kept, int... Fields>
MSGFRAME_INLINE void ClearSlotsOutside(unsigned char *record, std::integer_sequence<int, Fields...>) {
  ((Fields != 0 && !(Kept & FieldBit(Fields)) ? ClearSlot<Fields>(record) : void()), ...);
}
template <FieldBits Kept>
MSGFRAME_INLINE void ClearSlotsOutside(unsigned char *record) {
  ClearSlotsOutside<Kept>(record, std::make_integer_sequence<int, kSlotCount>{});
}
void ClearSlotsOutside(MsgRecord &rec, FieldBits kept);

// A scaled amount as it travels (whole hundredths, ten-thousandths) back in the record's unit:
// the one division the decoder and the pre-send check both make.
constexpr double UnscaledAmount(double travelled, double factor) {
  return travelled / factor;
}

// Multiplies (divides) the six scaled amounts by their factors, in place. Always 0.
int32_t ScaleAmounts(MsgRecord &rec);
int32_t UnscaleAmounts(MsgRecord &rec);

// Divides the scaled amounts among fields by their factors, in place, and leaves every other
// slot alone: the same double as UnscaleAmounts gives each of them. A decoder passes the fields
// its message announced, since a cleared amount is +0.0 and dividing would keep it so.
void UnscaleAmountsOf(MsgRecord &rec, FieldBits fields);

}  // namespace msgframe
