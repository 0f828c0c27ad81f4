/*
 * Checks values against the slots they are meant for and copies them into the record's memory.
 * Each store throws before it writes, so a refused value leaves the record as it was. A name that
 * is no member gets a message that suggests the member it resembles when case, or a zero after
 * "fld", is the only difference.
 */
#include "shared/values.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <optional>

#include "shared/bytes.h"
#include "shared/fields.h"
#include "tables/field_table.h"

namespace msgframe::shared {
namespace {

bool FitsIntegerSlot(int64_t value) {
  return value >= INT32_MIN && value <= INT32_MAX;
}

// The address points into rec, so it must not outlive it.
unsigned char *SlotOf(MsgRecord &rec, int field) {
  SlotTable slots;
  BindSlots(slots, rec);
  return slots[field];
}

std::string Lower(std::string_view text) {
  std::string lower;
  // std::tolower is undefined for negative values other than EOF, hence the cast for bytes from
  // 0x80 up.
  for (char c : text)
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// "fld05" or "Fld5" for Fld05, "msgtype" for MsgType.
std::optional<std::string> LikelyMember(std::string_view name) {
  const std::string folded = Lower(name);
  for (int field = 0; field < kSlotCount; ++field) {
    const std::string member = MemberName(field);
    std::string lower = Lower(member);
    if (folded == lower) return member;
    // For Fld05, erasing index 3 turns "fld05" into "fld5". The erase changes lower itself, so the
    // full name has to be compared first.
    if (lower.compare(0, 4, "fld0") == 0 && folded == lower.erase(3, 1)) return member;
  }
  return std::nullopt;
}

}  // namespace

std::string UnknownMember(std::string_view name) {
  std::string message = "unknown member " + EscapedHead(name);
  if (const auto likely = LikelyMember(name)) message += " (did you mean \"" + *likely + "\"?)";
  return message + "; the members are MsgType, GroupCode and Fld02 to Fld53";
}

void StoreText(MsgRecord &rec, int field, std::string_view bytes) {
  if (HasByte(bytes, '\0'))
    throw RecordError("a text cannot hold a NUL byte: the record ends a text at its first NUL");
  StoreTextWithoutNul(rec, field, bytes);
}

void StoreTextWithoutNul(MsgRecord &rec, int field, std::string_view bytes) {
  const size_t room = TextRoom(field);
  if (bytes.size() > room)
    throw RecordError("a text of " + std::to_string(bytes.size()) +
                      " bytes does not fit its slot, which holds at most " + std::to_string(room));
  unsigned char *slot = SlotOf(rec, field);
  std::memcpy(slot, bytes.data(), bytes.size());
  // The terminator takes one byte more than room counts; bytes after it keep their old contents.
  slot[bytes.size()] = 0;
}

void StoreRaw(MsgRecord &rec, int field, std::string_view bytes) {
  const auto width = static_cast<size_t>(FieldTable[field].MaxLen);
  if (bytes.size() != width)
    throw RecordError("a raw value of " + std::to_string(bytes.size()) +
                      " bytes; the field carries exactly " + std::to_string(width) + " (" +
                      std::to_string(2 * width) + " hex digits)");
  // The whole width is overwritten and no terminator is added, as a raw value may itself contain
  // NUL bytes.
  std::memcpy(SlotOf(rec, field), bytes.data(), width);
}

void RefuseInteger(std::string_view shown) {
  throw RecordError(std::string(shown) + " is outside the 32-bit range of an integer slot");
}

void StoreInteger(MsgRecord &rec, int field, int64_t value, std::string_view shown) {
  if (!FitsIntegerSlot(value)) RefuseInteger(shown);
  const auto number = static_cast<int32_t>(value);
  std::memcpy(SlotOf(rec, field), &number, sizeof number);
}

void StoreInteger(MsgRecord &rec, int field, int64_t value) {
  // Checked here as well because the call below passes no spelling for the message; after this,
  // its own check cannot fail.
  if (!FitsIntegerSlot(value)) RefuseInteger(std::to_string(value));
  StoreInteger(rec, field, value, {});
}

void StoreAmount(MsgRecord &rec, int field, double value) {
  // Refuses NaN as well as both infinities.
  if (!std::isfinite(value)) throw RecordError("an amount must be finite");
  std::memcpy(SlotOf(rec, field), &value, sizeof value);
}

}  // namespace msgframe::shared
