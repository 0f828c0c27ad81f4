// What the tool says about a field: its record member and its class, taken from the library's
// tables.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tables/field_table.h"

namespace msgframe::shared {

// A field's class is the field table's (tables/field_table.h), derived once from its row.
using msgframe::ClassOf;
using msgframe::FieldClass;

// "fixed text", "raw", "2-digit length", "3-digit length", "integer", "amount" (scaled amounts
// name their unit: "amount in 1/100").
std::string ClassName(int field);

// "hundredths", "ten-thousandths", or "" for an amount that travels unscaled.
std::string ScaleName(int field);

// "MsgType", "GroupCode", "Fld02" ... "Fld53".
std::string MemberName(int field);

// "MsgType", "GroupCode (field 1)", "Fld18 (field 18)".
std::string MemberLabel(int field);

// The field whose slot has this member name (0 to 53). Always inlined: the packing paths ask it
// once a member, and out of line g++ returns the optional through memory, in two stores and a
// wider load that waits for both, which costs more than the test itself. Fld02 to Fld53 are
// tested first: they are most of the members a record names.
MSGFRAME_INLINE std::optional<int> FieldOfMember(std::string_view name) {
  if (name.size() == 5 && name[0] == 'F' && name[1] == 'l' && name[2] == 'd') {
    const int tens = name[3] - '0', ones = name[4] - '0';
    if (tens < 0 || tens > 9 || ones < 0 || ones > 9) return std::nullopt;
    const int field = tens * 10 + ones;
    if (field < 2 || field >= kSlotCount) return std::nullopt;
    return field;
  }
  if (name == "MsgType") return 0;
  if (name == "GroupCode") return 1;
  return std::nullopt;
}

// The bitmap a message announces, bytes 4 to 11 of a message whose header is whole.
inline FieldBits MessageBitmap(std::string_view message) {
  return LoadBitmap(reinterpret_cast<const unsigned char *>(message.data()) + 4);
}

inline bool Announces(FieldBits bits, int field) {
  return field >= 1 && field <= kLastField && (bits & FieldBit(field)) != 0;
}

// The members a record's input named: bit f for member f (0 MsgType to 53 Fld53). A bitmap
// (FieldBits) counts from the other end, field f on bit 64 - f, as the message carries it.
using MemberSet = uint64_t;
constexpr MemberSet MemberBit(int field) {
  return MemberSet{1} << field;
}

// The one map between the two orders: the 64 bits reversed, then shifted one up, put bit 64 - f
// on bit f and bit f on bit 64 - f. MsgType (member 0) and field 64 fall off the top.
constexpr uint64_t MirroredFieldBits(uint64_t v) {
  v = (v >> 1 & 0x5555555555555555u) | (v & 0x5555555555555555u) << 1;
  v = (v >> 2 & 0x3333333333333333u) | (v & 0x3333333333333333u) << 2;
  v = (v >> 4 & 0x0F0F0F0F0F0F0F0Fu) | (v & 0x0F0F0F0F0F0F0F0Fu) << 4;
  v = (v >> 8 & 0x00FF00FF00FF00FFu) | (v & 0x00FF00FF00FF00FFu) << 8;
  v = (v >> 16 & 0x0000FFFF0000FFFFu) | (v & 0x0000FFFF0000FFFFu) << 16;
  return (v >> 32 | v << 32) << 1;
}

// The members of the fields with a slot that bits announces (MsgType is no field: not among them).
constexpr MemberSet MembersOf(FieldBits bits) {
  return MirroredFieldBits(bits & kSlottedFields);
}

// The bitmap bits of the fields among members (MsgType, having none, is left out).
constexpr FieldBits FieldsOf(MemberSet members) {
  return MirroredFieldBits(members) & kSlottedFields;
}

// Calls visit(field) for each member of members, from MsgType (0) up.
template <class Visit>
void ForEachMember(MemberSet members, Visit visit) {
  for (; members != 0; members &= members - 1)
    visit(std::countr_zero(members));
}

// Bytes a text slot holds, less its terminator: MaxLen, but 6 for field 19.
inline size_t TextRoom(int field) {
  return SlotLayouts[field].Size - 1u;
}

// Calls visit(field) for every field bits announces, in the order they travel.
template <class Visit>
void ForEachField(FieldBits bits, Visit visit) {
  while (bits != 0) {
    const int field = std::countl_zero(bits) + 1;
    bits &= ~FieldBit(field);
    visit(field);
  }
}

// The fields with a slot that bits announces, in the order they travel.
std::vector<int> SlottedFields(FieldBits bits);

// Every field from 1 to 64 that bits announces.
std::vector<int> AllFields(FieldBits bits);

// "1 5 7 10 11".
std::string NumberList(const std::vector<int> &fields);

// "fields 1 5 7 60 (60 have no slot: no bytes are read for them)", or "no fields".
std::string FieldListText(FieldBits bits);

}  // namespace msgframe::shared
