/*
 * Converts between a JSON object and a MsgRecord, one slot at a time. Reading goes from
 * RecordFromJson to StoreValue, which picks a store function by the field's class; writing goes
 * from RecordJson to FieldJson, which switches on the same classes. Both directions reach a slot's
 * bytes through a table that BindSlots fills. The store functions throw RecordError without the
 * member's name, and RecordFromJson catches it to put the name in front.
 */
#include "record_json.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "bytes.h"
#include "fields.h"

namespace msgframe::tool {
namespace {

const char kTextForms[] = "a JSON string or {\"hex\": \"...\"}";

std::string Found(const Json &value) {
  if (value.is_string()) return "a string";
  if (value.is_object()) return "an object";
  if (value.is_array()) return "an array";
  return value.dump();
}

// The bytes of {"hex": "..."}, or nullopt when value has another form.
std::optional<std::string> HexObjectBytes(const Json &value) {
  // An object with "hex" and a second member is not this form, so the callers refuse it as "an
  // object". The contains test must come before the lookup below, because operator[] on a const
  // Json requires the key to exist.
  if (!value.is_object() || value.size() != 1 || !value.contains("hex")) return std::nullopt;
  const Json &hex = value["hex"];
  if (!hex.is_string()) throw RecordError("\"hex\" must be a string of hex digits");
  std::string fault;
  auto bytes = FromHex(hex.get<std::string>(), &fault);
  if (!bytes) throw RecordError(fault);
  return bytes;
}

// The slot needs room + 1 bytes: a text of exactly room bytes still gets its NUL after it.
void StoreText(int field, const Json &value, unsigned char *slot) {
  std::optional<std::string> bytes = HexObjectBytes(value);
  if (!bytes && value.is_string()) bytes = value.get<std::string>();
  if (!bytes) throw RecordError(std::string("expects ") + kTextForms + ", found " + Found(value));
  const size_t room = TextRoom(field);
  if (bytes->find('\0') != std::string::npos)
    throw RecordError("a text cannot hold a NUL byte: the record ends a text at its first NUL");
  if (bytes->size() > room)
    throw RecordError("a text of " + std::to_string(bytes->size()) +
                      " bytes does not fit its slot, which holds at most " + std::to_string(room));
  std::memcpy(slot, bytes->data(), bytes->size());
  slot[bytes->size()] = 0;
}

// A plain string is read as hex here, not as text: "4142" gives the two bytes 41 42, where
// StoreText would keep four characters. The width must match exactly because a raw slot stores no
// length or terminator.
void StoreRaw(int field, const Json &value, unsigned char *slot) {
  const auto width = static_cast<size_t>(FieldTable[field].MaxLen);
  std::optional<std::string> bytes = HexObjectBytes(value);
  if (!bytes && value.is_string()) {
    std::string fault;
    bytes = FromHex(value.get<std::string>(), &fault);
    if (!bytes) throw RecordError(fault);
  }
  if (!bytes) throw RecordError("expects a hex string, found " + Found(value));
  if (bytes->size() != width)
    throw RecordError("a raw value of " + std::to_string(bytes->size()) +
                      " bytes; the field carries exactly " + std::to_string(width) + " (" +
                      std::to_string(2 * width) + " hex digits)");
  std::memcpy(slot, bytes->data(), width);
}

void StoreInteger(const Json &value, unsigned char *slot) {
  // 5.0 is refused too, since the library holds it as a floating-point number.
  if (!value.is_number_integer())
    throw RecordError("expects a JSON integer, found " + Found(value));
  // Unsigned values are compared as unsigned: read as int64_t, 18446744073709551615 would turn
  // into -1 and pass the range test.
  const bool fits = value.is_number_unsigned()
                        ? value.get<uint64_t>() <= uint64_t{INT32_MAX}
                        : value.get<int64_t>() >= INT32_MIN && value.get<int64_t>() <= INT32_MAX;
  if (!fits) throw RecordError(value.dump() + " is outside the 32-bit range of an integer slot");
  const auto number = static_cast<int32_t>(value.get<int64_t>());
  std::memcpy(slot, &number, sizeof number);
}

bool NamesNonFinite(const Json &value) {
  return value == "inf" || value == "-inf" || value == "nan";
}

void StoreAmount(const Json &value, unsigned char *slot) {
  if (NamesNonFinite(value)) throw RecordError("an amount must be finite, found " + value.dump());
  if (!value.is_number()) throw RecordError("expects a JSON number, found " + Found(value));
  const auto number = value.get<double>();
  // A Json built from a double, not parsed, can hold an infinity or NaN. The message leaves the
  // value out because dump() writes it as null.
  if (!std::isfinite(number)) throw RecordError("an amount must be finite");
  std::memcpy(slot, &number, sizeof number);
}

void StoreValue(int field, const Json &value, unsigned char *slot) {
  switch (ClassOf(field)) {
    case FieldClass::Raw:
      return StoreRaw(field, value, slot);
    case FieldClass::Integer:
      return StoreInteger(value, slot);
    case FieldClass::Amount:
      return StoreAmount(value, slot);
    default:
      return StoreText(field, value, slot);
  }
}

// "Fld5" or "fld05" for Fld05, "msgtype" for MsgType: the member a mistyped name most likely
// meant.
std::optional<std::string> LikelyMember(std::string_view name) {
  std::string folded;
  for (char c : name)
    folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (int field = 0; field < kSlotCount; ++field) {
    const std::string member = MemberName(field);
    std::string lower;
    for (char c : member)
      lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The second test catches a missing leading zero: "Fld5" folds to "fld5", which differs from
    // "fld05" but equals "fld" + "5". Whole names are compared, so it cannot match field 50.
    if (folded == lower || (field >= 2 && folded == "fld" + std::to_string(field))) return member;
  }
  return std::nullopt;
}

std::string UnknownMember(const std::string &name) {
  std::string message = "unknown member \"" + name + "\"";
  if (const auto likely = LikelyMember(name)) message += " (did you mean \"" + *likely + "\"?)";
  return message + "; the members are MsgType, GroupCode and Fld02 to Fld53";
}

// JSON has no literal for these values, and the library would write them as null. StoreAmount
// refuses the strings used instead.
Json AmountJson(double value) {
  if (std::isfinite(value)) return value;
  if (std::isnan(value)) return "nan";
  return value < 0 ? "-inf" : "inf";
}

Json TextJson(const unsigned char *slot, size_t size) {
  const auto text = reinterpret_cast<const char *>(slot);
  // strnlen stops at size if the slot holds no NUL.
  const std::string_view bytes(text, strnlen(text, size));
  if (IsUtf8(bytes)) return std::string(bytes);
  // The library's dump() throws by default on a string that is not UTF-8, hence the hex form. The
  // double braces make an object with one member.
  return Json{{"hex", ToHex(bytes)}};
}

}  // namespace

std::string MemberLabel(int field) {
  if (field == 0) return "MsgType";
  return MemberName(field) + " (field " + std::to_string(field) + ")";
}

MsgRecord RecordFromJson(const Json &object) {
  if (!object.is_object()) throw RecordError("a record is a JSON object, found " + Found(object));
  MsgRecord rec;
  // Stores write just the bytes of their own value, so members left out, and the rest of a slot
  // after a short text, rely on this zeroing.
  std::memset(&rec, 0, sizeof rec);
  SlotTable slots;
  BindSlots(slots, rec);
  for (const auto &[name, value] : object.items()) {
    const std::optional<int> field = FieldOfMember(name);
    if (!field) throw RecordError(UnknownMember(name));
    try {
      StoreValue(*field, value, slots[*field]);
    } catch (const RecordError &error) {
      throw RecordError(MemberLabel(*field) + ": " + error.what());
    }
  }
  return rec;
}

// The field must have a slot, as it indexes the tables unchecked.
Json FieldJson(const MsgRecord &rec, int field) {
  ConstSlotTable slots;
  BindSlots(slots, rec);
  const unsigned char *slot = slots[field];
  switch (ClassOf(field)) {
    case FieldClass::Raw:
      return ToHex(
          {reinterpret_cast<const char *>(slot), static_cast<size_t>(FieldTable[field].MaxLen)});
    case FieldClass::Integer: {
      int32_t number;
      std::memcpy(&number, slot, sizeof number);
      return number;
    }
    case FieldClass::Amount: {
      double number;
      std::memcpy(&number, slot, sizeof number);
      return AmountJson(number);
    }
    default:
      return TextJson(slot, SlotLayouts[field].Size);
  }
}

Json RecordJson(const MsgRecord &rec, FieldBits announced) {
  Json object = Json::object();
  // Written whether or not it is announced; ordered_json keeps insertion order, so it comes first.
  object["MsgType"] = FieldJson(rec, 0);
  for (int field : SlottedFields(announced))
    object[MemberName(field)] = FieldJson(rec, field);
  return object;
}

}  // namespace msgframe::tool
