/*
 * Turns field numbers and bitmaps into the words and lists that reports print, reading classes,
 * scales and member names from the library's tables. The list functions build on AllFields, so
 * their numbers come out ascending.
 */
#include "shared/fields.h"

#include <cstdio>

namespace msgframe::shared {

std::string ScaleName(int field) {
  const double factor = AmountFactor(field);
  if (factor == 100.0) return "hundredths";
  if (factor == 10000.0) return "ten-thousandths";
  return "";
}

std::string ClassName(int field) {
  switch (ClassOf(field)) {
    case FieldClass::Text: {
      // Zero length digits mean the field has no prefix and its size is fixed.
      const int digits = FieldTable[field].LenDigits;
      return digits == 0 ? "fixed text" : std::to_string(digits) + "-digit length";
    }
    case FieldClass::Raw:
      return "raw";
    case FieldClass::Integer:
      return "integer";
    case FieldClass::Amount:
      break;
  }
  const double factor = AmountFactor(field);
  return factor == 1.0 ? "amount" : "amount in 1/" + std::to_string(static_cast<int>(factor));
}

std::string MemberName(int field) {
  // Numbers outside the slots must not index MemberNames; field 60 becomes Fld60 below.
  if (field >= 0 && field < kSlotCount) return MemberNames[field].Text;
  char name[8];  // a field without a slot has no member: named as the others are
  std::snprintf(name, sizeof name, "Fld%02d", field);
  return name;
}

std::string MemberLabel(int field) {
  // MsgType is member 0 and has no bit in the bitmap, so no field number is shown.
  if (field == 0) return "MsgType";
  return MemberName(field) + " (field " + std::to_string(field) + ")";
}

std::vector<int> AllFields(FieldBits bits) {
  std::vector<int> fields;
  for (int field = 1; field <= kLastField; ++field)
    if (Announces(bits, field)) fields.push_back(field);
  return fields;
}

std::string NumberList(const std::vector<int> &fields) {
  std::string list;
  for (int field : fields) {
    if (!list.empty()) list += ' ';
    list += std::to_string(field);
  }
  return list;
}

std::string FieldListText(FieldBits bits) {
  if (bits == 0) return "no fields";
  std::string list = "fields " + NumberList(AllFields(bits));
  // The first list keeps the unslotted fields too; this repeats them in brackets, and is skipped
  // when there are none.
  if (const FieldBits unslotted = bits & ~kSlottedFields)
    list += " (" + NumberList(AllFields(unslotted)) + " have no slot: no bytes are read for them)";
  return list;
}

std::vector<int> SlottedFields(FieldBits bits) {
  return AllFields(bits & kSlottedFields);
}

}  // namespace msgframe::shared
