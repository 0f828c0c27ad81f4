#include "shared/check.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "codec/check.h"
#include "shared/bytes.h"
#include "shared/decode_trace.h"
#include "shared/fields.h"
#include "shared/json_text.h"
#include "shared/slot_values.h"
#include "tables/catalog.h"
#include "tables/field_table.h"

namespace msgframe::shared {
namespace {

enum class FindingKind {
  Cut = MSGFRAME_FINDING_CUT,
  Rounded = MSGFRAME_FINDING_ROUNDED,
  TextCut = MSGFRAME_FINDING_TEXT_CUT
};

struct Finding {
  int Field;
  FindingKind Kind;
};

FieldBits DefinitionBits(const MsgRecord &rec) {
  unsigned char bitmap[8] = {};
  FindBitmap(rec.MsgType, rec.GroupCode, bitmap);
  return LoadBitmap(bitmap);
}

double ScaledAmount(const MsgRecord &rec, int field) {
  return ReadSlot(rec, field).Amount * AmountFactor(field);
}

std::string PairName(const MsgRecord &rec) {
  return "MsgType " + FieldJson(rec, 0) + " with GroupCode " + FieldJson(rec, 1);
}

// PackN refused an amount; only scaling can make a finite value infinite.
Refusal NotFinite(const MsgRecord &rec) {
  for (int field : SlottedFields(DefinitionBits(rec) & kAmountFields)) {
    if (std::isfinite(ScaledAmount(rec, field))) continue;
    std::string why = std::isfinite(ReadSlot(rec, field).Amount)
                          ? " is too large: in " + ScaleName(field) + " it is no finite number"
                          : " is not a finite amount";
    return {field, MSGFRAME_NOT_FINITE, MemberLabel(field) + ": " + FieldJson(rec, field) + why};
  }
  return {-1, MSGFRAME_NOT_FINITE, "an amount is not finite"};
}

std::string WidthText(int field) {
  const int width = FieldTable[field].MaxLen;
  return "the " + std::to_string(width) + " character" + (width == 1 ? "" : "s") + " of field " +
         std::to_string(field);
}

std::string UnitText(int field) {
  return ScaleName(field).empty() ? "whole numbers" : "whole " + ScaleName(field);
}

// How the field travels in message (the one Pack writes), and what reading it gives back.
std::string TravelText(std::string_view message, int field) {
  const TracedMessage back = TraceMessage(message);
  for (const FieldExtent &extent : back.Trace.Fields)
    if (extent.Field == field)
      return ": it travels as " +
             Escaped(message.substr(extent.ValueOffset, static_cast<size_t>(extent.Length))) +
             " and reads back as " + FieldJson(back.Record, field);
  return "";
}

Refusal Refuse(const MsgRecord &rec, std::string_view message, const Finding &finding) {
  const int field = finding.Field;
  std::string why;
  switch (finding.Kind) {
    case FindingKind::Cut:
      why = " does not fit " + WidthText(field);
      if (ClassOf(field) == FieldClass::Amount) why += " in " + UnitText(field);
      break;
    case FindingKind::Rounded:
      why = " has more decimals than field " + std::to_string(field) + " carries (" +
            UnitText(field) + ")";
      break;
    case FindingKind::TextCut:
      return {field, 0,
              MemberLabel(field) +
                  ": the slot holds no terminator, so the message leaves out its last byte"};
  }
  return {field, 0,
          MemberLabel(field) + ": " + FieldJson(rec, field) + why + TravelText(message, field)};
}

// Any byte of the range other than zero: 32 bytes a step in four words, one test at the end.
bool AnyByteSet(const unsigned char *bytes, size_t count) {
  uint64_t any[4] = {};
  size_t at = 0;
  for (; at + 32 <= count; at += 32)
    for (int i = 0; i < 4; ++i) {
      uint64_t word;
      std::memcpy(&word, bytes + at + 8 * i, sizeof word);
      any[i] |= word;
    }
  for (; at < count; ++at)
    any[0] |= bytes[at];
  return (any[0] | any[1] | any[2] | any[3]) != 0;
}

// A member's bytes, from its slot's first: the whole slot, but for a raw field only its width.
// The byte after a raw field and the padding between slots belong to no member of a record
// array (RECORD_DTYPE), and NumPy leaves them as they happen to be in a copy.
constexpr std::array<size_t, kSlotCount> kMemberBytes = [] {
  std::array<size_t, kSlotCount> bytes{};
  for (int field = 0; field < kSlotCount; ++field)
    bytes[field] = ClassOf(field) == FieldClass::Raw ? static_cast<size_t>(FieldTable[field].MaxLen)
                                                     : SlotLayouts[field].Size;
  return bytes;
}();

// Whether a member's bytes end where the next member begins, field by field.
constexpr std::array<bool, kSlotCount> kAdjoinsNext = [] {
  std::array<bool, kSlotCount> adjoins{};
  for (int field = 0; field + 1 < kSlotCount; ++field)
    adjoins[field] =
        SlotLayouts[field].Offset + kMemberBytes[field] == SlotLayouts[field + 1].Offset;
  return adjoins;
}();

// Any byte other than zero in the bytes of members: adjoining ones are tested as one range.
bool AnySlotSet(const MsgRecord &rec, MemberSet members) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(&rec);
  for (int field = 0; field < kSlotCount; ++field) {
    if ((members & MemberBit(field)) == 0) continue;
    const size_t begin = SlotLayouts[field].Offset;
    while (field + 1 < kSlotCount && kAdjoinsNext[field] && (members & MemberBit(field + 1)) != 0)
      ++field;
    const size_t end = SlotLayouts[field].Offset + kMemberBytes[field];
    if (AnyByteSet(bytes + begin, end - begin)) return true;
  }
  return false;
}

// The members whose fields the bitmap announces; MsgType always travels.
MemberSet CarriedMembers(FieldBits bits) {
  return MemberBit(0) | MembersOf(bits);
}

bool Refuses(CheckLevel level, FindingKind kind) {
  if (level == CheckLevel::Strict) return true;
  return level == CheckLevel::Cut && kind != FindingKind::Rounded;
}

}  // namespace

std::optional<CheckLevel> ParseCheckLevel(std::string_view name) {
  for (const NamedCheckLevel &named : kCheckLevels)
    if (name == named.Name) return named.Level;
  return std::nullopt;
}

const char *CheckLevelName(CheckLevel level) {
  for (const NamedCheckLevel &named : kCheckLevels)
    if (named.Level == level) return named.Name;
  return "";
}

std::string CheckLevelNames(std::string_view between, std::string_view last,
                            std::string_view quote) {
  return JoinedNames(
      kCheckLevels, [](const NamedCheckLevel &named) { return named.Name; }, between, last,
      quote);
}

namespace {

// What the level refuses of a record with a definition, as EncodeAndCheck wrote its message and
// found its findings: a member the definition does not carry first, then the findings in field
// order. A finding is quoted from the message as written.
std::optional<Refusal> Refused(const MsgRecord &rec, MemberSet named, CheckLevel level,
                               std::string_view message, const CheckedMessage &checked) {
  if (const MemberSet dropped = named & ~CarriedMembers(checked.Bits)) {
    const int field = std::countr_zero(dropped);
    return Refusal{field, 0,
                   MemberLabel(field) + ": not carried by " + PairName(rec) +
                       ", so the message would drop it"};
  }
  for (int32_t i = 0; i < checked.Count; ++i) {
    const MsgFrameFinding &found = checked.Findings[i];
    const Finding finding{found.Field, static_cast<FindingKind>(found.Kind)};
    if (Refuses(level, finding.Kind)) return Refuse(rec, message, finding);
  }
  return std::nullopt;
}

}  // namespace

MemberSet FilledUncarriedSlots(const MsgRecord &rec) {
  unsigned char bitmap[8];
  if (FindBitmap(rec.MsgType, rec.GroupCode, bitmap) < 0) return 0;
  const MemberSet uncarried = ~CarriedMembers(LoadBitmap(bitmap)) & (MemberBit(kSlotCount) - 1);
  if (!AnySlotSet(rec, uncarried)) return 0;  // the common case, in a few long ranges
  MemberSet filled = 0;
  for (MemberSet rest = uncarried; rest != 0; rest &= rest - 1)
    if (AnySlotSet(rec, rest & -rest)) filled |= rest & -rest;
  return filled;
}

Refusal PackRefusal(const MsgRecord &rec, int32_t code) {
  if (code == MSGFRAME_NO_DEFINITION)
    return {-1, MSGFRAME_NO_DEFINITION,
            "no definition holds " + PairName(rec) + " (msgframe catalog lists them)"};
  if (code == MSGFRAME_NOT_FINITE) return NotFinite(rec);
  return {-1, code, "the record is refused with " + std::to_string(code)};
}

int32_t PackChecked(const MsgRecord &rec, MemberSet named, CheckLevel level, char *out,
                    Refusal *refusal) {
  int32_t length;
  if (level == CheckLevel::None) {
    length = PackN(out, MSGFRAME_MAX_PACKED, &rec);
  } else {
    // The check made as the message is written; a refused record leaves out unspecified.
    CheckedMessage checked;
    length = EncodeAndCheck(out, rec, checked);
    if (checked.Count >= 0) {
      const std::string_view message(out, static_cast<size_t>(std::max(length, int32_t{0})));
      if (std::optional<Refusal> refused = Refused(rec, named, level, message, checked)) {
        *refusal = std::move(*refused);
        return -1;
      }
    }
  }
  if (length < 0) {
    *refusal = PackRefusal(rec, length);
    return -1;
  }
  return length;
}

}  // namespace msgframe::shared
