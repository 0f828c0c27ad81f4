/*
 * Reads and writes message amounts as whole int64 units, taking their digits straight from or into
 * the message bytes. Both directions find the digits with the same small observer, which a
 * decoding or measuring walk calls for each field and which passes on amounts alone. Reading
 * decodes the record and collects the units in one walk. Writing packs a copy of the record with
 * zeros in the given amounts, walks the result to put the real digits over those zeros, and then,
 * unless the level is none, refuses the first value too wide for its field.
 */
#include "shared/units.h"

#include <algorithm>
#include <cstring>

#include "codec/decoder.h"
#include "codec/number_read.h"
#include "codec/number_write.h"
#include "shared/bytes.h"

namespace msgframe::shared {
namespace {

// Sees each announced amount's value in a message as a walk reads it.
template <class Amount>
struct AmountFinder {
  // A reference, so the callable must outlive the walk; FindAmounts takes an lvalue for the same
  // reason.
  Amount &OnAmount;

  void OnField(const FieldExtent &extent) {
    if ((kAmountFields & FieldBit(extent.Field)) != 0) OnAmount(extent);
  }
  void OnFault(const FieldExtent &, ReadFault) {}
};

template <class Amount>
AmountFinder<Amount> FindAmounts(Amount &onAmount) {
  return {onAmount};
}

std::string UnitName(int field) {
  return ScaleName(field).empty() ? "whole numbers" : "whole " + ScaleName(field);
}

}  // namespace

// White space counts only in front of the sign: "  -12" passes, while "12 ", "- 12", a lone "+"
// and empty text do not.
bool PlainNumberTextSlowly(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && IsNumberSpace(static_cast<unsigned char>(text[at])))
    ++at;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  if (at == text.size()) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(),
                     [](char c) { return IsDigit(static_cast<unsigned char>(c)); });
}

std::optional<int64_t> UnitsOfText(std::string_view text) {
  // An amount field is at most 14 characters: its digits never saturate the reader.
  if (text.size() > 18 || !PlainNumberText(text)) return std::nullopt;
  int64_t value = 0;
  ReadInteger(text.data(), text.size(), value);
  return value;
}

// Values is not cleared, so an entry means something only where its Read bit is set. After a
// fault, an amount the walk never reached has a bit in neither mask.
int32_t UnpackUnits(std::string_view bytes, MsgRecord &rec, MessageUnits &units) {
  const std::string_view message = bytes.substr(0, MSGFRAME_MAX_MESSAGE);
  units.Read = units.Refused = 0;
  const auto onAmount = [&](const FieldExtent &extent) {
    const std::optional<int64_t> value =
        UnitsOfText(message.substr(extent.ValueOffset, static_cast<size_t>(extent.Length)));
    if (value) {
      units.Values[static_cast<size_t>(extent.Field)] = *value;
      units.Read |= FieldBit(extent.Field);
    } else {
      units.Refused |= FieldBit(extent.Field);
    }
  };
  auto finder = FindAmounts(onAmount);
  return DecodeMessage<true>(reinterpret_cast<const unsigned char *>(message.data()),
                             message.size(), rec, finder);
}

// The minus sign takes one of the characters: width 6 holds 999999 but goes down only to -99999,
// and width 1 holds no negative at all. Negating as unsigned keeps the lowest int64 from
// overflowing.
bool UnitsFit(int field, int64_t units) {
  const auto width = static_cast<size_t>(FieldTable[field].MaxLen);
  if (units >= 0) return static_cast<uint64_t>(units) < kPowersOfTen[width];
  return 0 - static_cast<uint64_t>(units) < kPowersOfTen[width - 1];
}

int32_t PackUnits(const MsgRecord &rec, MemberSet named, const UnitValues &values, FieldBits given,
                  CheckLevel level, char *out, Refusal *refusal) {
  given &= kAmountFields;
  // The caller's record stays untouched, and whatever its given amount slots hold never reaches
  // PackChecked.
  MsgRecord copy = rec;
  ForEachField(given, [&](int field) {
    const double zero = 0.0;  // travels as zeros, which the units then replace
    std::memcpy(reinterpret_cast<char *>(&copy) + SlotLayouts[field].Offset, &zero, sizeof zero);
  });
  const int32_t length = PackChecked(copy, named, level, out, refusal);
  if (length < 0 || given == 0) return length;
  const auto onAmount = [&](const FieldExtent &extent) {
    const int field = extent.Field;
    if ((given & FieldBit(field)) == 0) return;
    const int64_t units = values[static_cast<size_t>(field)];
    const bool negative = units < 0;
    const uint64_t magnitude =
        negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
    WriteFixedNumber(out + extent.ValueOffset, WholeNumber{negative, magnitude, 0},
                     FieldTable[field].MaxLen);
  };
  auto finder = FindAmounts(onAmount);
  // Offsets come from walking the packed message, since they depend on which fields it announces.
  MeasureMessage(reinterpret_cast<const unsigned char *>(out), static_cast<size_t>(length), finder);
  // Any other level needs a real refusal object, which is written below.
  if (level == CheckLevel::None) return length;
  // A given amount the message does not announce is never written, so its size is not checked.
  const FieldBits carried = given & LoadBitmap(reinterpret_cast<const unsigned char *>(out) + 4);
  for (int field : SlottedFields(carried)) {
    const int64_t units = values[static_cast<size_t>(field)];
    if (UnitsFit(field, units)) continue;
    // Where it travels, as the message now holds it.
    std::string travels;
    int64_t back = 0;
    const auto onCut = [&](const FieldExtent &extent) {
      if (extent.Field != field) return;
      const std::string_view text(out + extent.ValueOffset, static_cast<size_t>(extent.Length));
      travels = Escaped(text);
      ReadInteger(text.data(), text.size(), back);
    };
    // A second walk reads the digits back after the cut, so the refusal quotes what out really
    // holds.
    auto cutFinder = FindAmounts(onCut);
    MeasureMessage(reinterpret_cast<const unsigned char *>(out), static_cast<size_t>(length),
                   cutFinder);
    const int width = FieldTable[field].MaxLen;
    *refusal = {field, 0,
                MemberLabel(field) + ": " + std::to_string(units) + " does not fit the " +
                    std::to_string(width) + " character" + (width == 1 ? "" : "s") + " of field " +
                    std::to_string(field) + " in " + UnitName(field) + ": it travels as " +
                    travels + " and reads back as " + std::to_string(back)};
    // By now out already holds the cut digits, so its content is not to be sent after a negative
    // result.
    return -1;
  }
  return length;
}

}  // namespace msgframe::shared
