/*
 * Decides whether a record may go out as a message, by packing it and reading the result back.
 * CheckRecord looks up the definition of the record's pair, then tests the amounts, the named
 * members and the round trip, and stops at the first refusal. Findings makes the round trip and
 * sorts the differences, Refuses weighs each against the level, and Refuse puts it into words.
 * PackChecked runs the whole check before it packs into the caller's buffer.
 */
#include "host/check.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "codec/number_write.h"
#include "host/bytes.h"
#include "host/decode_trace.h"
#include "host/fields.h"
#include "host/json_text.h"
#include "tables/catalog.h"
#include "tables/field_table.h"

namespace msgframe::host {
namespace {

enum class FindingKind { Cut = 1, Rounded = 2, TextCut = 3 };

struct Finding {
  int Field;
  FindingKind Kind;
};

// The result of FindBitmap is not looked at, so the pair must already be known to have a
// definition; CheckRecord settles that before it calls NotFinite.
FieldBits DefinitionBits(const MsgRecord &rec) {
  unsigned char bitmap[8] = {};
  FindBitmap(rec.MsgType, rec.GroupCode, bitmap);
  return LoadBitmap(bitmap);
}

// Number must be the type the slot holds: int32_t for an Integer field, double for an Amount.
// memcpy makes no demand on the slot's alignment.
template <class Number>
Number NumberIn(const MsgRecord &rec, int field) {
  ConstSlotTable slots;
  BindSlots(slots, rec);
  Number number;
  std::memcpy(&number, slots[field], sizeof number);
  return number;
}

double ScaledAmount(const MsgRecord &rec, int field) {
  return NumberIn<double>(rec, field) * AmountFactor(field);
}

// Counts characters before any fill or cut, the minus sign included: -5 takes 2, too many for a
// width of 1. An amount is counted after scaling and rounding, so a scaled 99.6 becomes 100, takes
// 3 and is too wide for 2.
bool WiderThanField(const MsgRecord &rec, int field) {
  const auto width = static_cast<size_t>(FieldTable[field].MaxLen);
  if (ClassOf(field) == FieldClass::Integer)
    return PlainLength(IntegerNumber(NumberIn<int32_t>(rec, field))) > width;
  return PlainLength(AmountNumber(ScaledAmount(rec, field))) > width;
}

// The fields whose value the message would not carry back, in field order.
std::vector<Finding> Findings(const MsgRecord &rec) {
  std::vector<Finding> findings;
  char message[MSGFRAME_MAX_PACKED];
  const int32_t length = PackN(message, MSGFRAME_MAX_PACKED, &rec);
  // An empty result here does not mean the record packs; PackChecked packs again and reports the
  // code.
  if (length < 0) return findings;
  const TracedMessage back = TraceMessage({message, static_cast<size_t>(length)});
  ConstSlotTable slots;
  BindSlots(slots, rec);
  for (const FieldExtent &extent : back.Trace.Fields) {
    const int field = extent.Field;
    switch (ClassOf(field)) {
      case FieldClass::Integer:
        if (NumberIn<int32_t>(rec, field) != NumberIn<int32_t>(back.Record, field))
          findings.push_back({field, FindingKind::Cut});
        break;
      case FieldClass::Amount:
        // CheckRecord has already turned away NaN, which would differ even from itself. Width
        // decides the kind, so an amount that is both too wide and rounded counts as Cut.
        if (NumberIn<double>(rec, field) != NumberIn<double>(back.Record, field))
          findings.push_back(
              {field, WiderThanField(rec, field) ? FindingKind::Cut : FindingKind::Rounded});
        break;
      case FieldClass::Raw:
        break;
      default:
        // Text is judged by the slot alone, without the record read back: it is a finding when no
        // zero byte stands within the slot's Size.
        if (std::memchr(slots[field], 0, SlotLayouts[field].Size) == nullptr)
          findings.push_back({field, FindingKind::TextCut});
    }
  }
  return findings;
}

std::string PairName(const MsgRecord &rec) {
  return "MsgType " + FieldJson(rec, 0) + " with GroupCode " + FieldJson(rec, 1);
}

// PackN refused an amount; only scaling can make a finite value infinite.
Refusal NotFinite(const MsgRecord &rec) {
  for (int field : SlottedFields(DefinitionBits(rec) & kAmountFields)) {
    if (std::isfinite(ScaledAmount(rec, field))) continue;
    // The unscaled value tells the two causes apart: finite in the slot means scaling overflowed,
    // otherwise it was infinite or NaN from the start.
    std::string why = std::isfinite(NumberIn<double>(rec, field))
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

// How the field travels in the message Pack writes, and what reading it gives back.
std::string TravelText(const MsgRecord &rec, int field) {
  // Packs and reads back once more, because a Finding keeps only the field and the kind. A
  // negative length becomes an empty view instead of wrapping to a huge size.
  char message[MSGFRAME_MAX_PACKED];
  const int32_t length = PackN(message, MSGFRAME_MAX_PACKED, &rec);
  const std::string_view bytes(message, length > 0 ? static_cast<size_t>(length) : 0);
  const TracedMessage back = TraceMessage(bytes);
  for (const FieldExtent &extent : back.Trace.Fields)
    if (extent.Field == field)
      return ": it travels as " +
             Escaped(bytes.substr(extent.ValueOffset, static_cast<size_t>(extent.Length))) +
             " and reads back as " + FieldJson(back.Record, field);
  return "";
}

// The code is 0 because PackN accepted the record: had it failed, there would be no finding to
// refuse.
Refusal Refuse(const MsgRecord &rec, const Finding &finding) {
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
          MemberLabel(field) + ": " + FieldJson(rec, field) + why + TravelText(rec, field)};
}

// Strict refuses every kind, Cut lets Rounded pass, and None refuses nothing.
bool Refuses(CheckLevel level, FindingKind kind) {
  if (level == CheckLevel::Strict) return true;
  return level == CheckLevel::Cut && kind != FindingKind::Rounded;
}

}  // namespace

// Names match exactly, case included. Anything else gives nullopt, which keeps a wrong name
// distinct from "none".
std::optional<CheckLevel> ParseCheckLevel(std::string_view name) {
  if (name == "none") return CheckLevel::None;
  if (name == "cut") return CheckLevel::Cut;
  if (name == "strict") return CheckLevel::Strict;
  return std::nullopt;
}

const char *CheckLevelName(CheckLevel level) {
  switch (level) {
    case CheckLevel::None:
      return "none";
    case CheckLevel::Cut:
      return "cut";
    case CheckLevel::Strict:
      break;
  }
  return "strict";
}

std::optional<Refusal> CheckRecord(const MsgRecord &rec, MemberSet named, CheckLevel level) {
  unsigned char bitmap[8];
  if (FindBitmap(rec.MsgType, rec.GroupCode, bitmap) < 0)
    return Refusal{-1, MSGFRAME_NO_DEFINITION,
                   "no definition holds " + PairName(rec) + " (msgframe catalog lists them)"};
  const FieldBits defined = LoadBitmap(bitmap);
  // Runs at every level, None included, and before Findings, whose comparisons count on finite
  // amounts.
  for (int field : SlottedFields(defined & kAmountFields))
    if (!std::isfinite(ScaledAmount(rec, field))) return NotFinite(rec);
  // Starts at 2 because fields 0 and 1 are the pair that chose the definition.
  if (level == CheckLevel::Strict)
    for (int field = 2; field < kSlotCount; ++field)
      if ((named & MemberBit(field)) != 0 && !Announces(defined, field))
        return Refusal{field, 0,
                       MemberLabel(field) + ": not carried by " + PairName(rec) +
                           ", so the message would drop it"};
  if (level == CheckLevel::None) return std::nullopt;
  // Findings come in field order and the first one the level refuses is reported; at Cut, a
  // rounded amount is passed over and the search goes on.
  for (const Finding &finding : Findings(rec))
    if (Refuses(level, finding.Kind)) return Refuse(rec, finding);
  return std::nullopt;
}

// out needs room for MSGFRAME_MAX_PACKED characters. A refusal returns -1 whatever its own code
// is, and *refusal is written only then.
int32_t PackChecked(const MsgRecord &rec, MemberSet named, CheckLevel level, char *out,
                    Refusal *refusal) {
  if (std::optional<Refusal> refused = CheckRecord(rec, named, level)) {
    *refusal = std::move(*refused);
    return -1;
  }
  const int32_t length = PackN(out, MSGFRAME_MAX_PACKED, &rec);
  if (length < 0) {
    *refusal = {-1, length, "PackN failed with " + std::to_string(length)};
    return -1;
  }
  return length;
}

}  // namespace msgframe::host
