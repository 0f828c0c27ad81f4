/*
 * Converts between JSON text and message records. ReadRecords walks the input object by object:
 * ObjectEnd finds where one stops, ParseObject parses that piece, and StoreMembers stores each
 * member by the class of its field. A refused value travels as a RecordError into the record's
 * Fault, and reading goes on at the next object; a syntax error ends the reading, since the end
 * ObjectEnd found can then not be relied on. The other direction goes through FieldValue, which
 * reads a slot by the same classes.
 */
#include "json_form.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "host/bytes.h"
#include "host/fields.h"
#include "host/values.h"

namespace msgframe::tool {
namespace {

using Json = nlohmann::ordered_json;

const char kTextForms[] = "a JSON string or {\"hex\": \"...\"}";

std::string Found(const Json &value) {
  if (value.is_string()) return "a string";
  if (value.is_object()) return "an object";
  if (value.is_array()) return "an array";
  return value.dump();
}

// The bytes of {"hex": "..."}, or nullopt when value has another form.
std::optional<std::string> HexObjectBytes(const Json &value) {
  // An object with another member beside hex is not this form, and the callers then refuse it with
  // what they expect.
  if (!value.is_object() || value.size() != 1 || !value.contains("hex")) return std::nullopt;
  const Json &hex = value["hex"];
  if (!hex.is_string()) throw RecordError("\"hex\" must be a string of hex digits");
  std::string fault;
  auto bytes = FromHex(hex.get<std::string>(), &fault);
  if (!bytes) throw RecordError(fault);
  return bytes;
}

// The bytes of a text given as a string or as {"hex": "..."}.
std::string TextBytes(const Json &value) {
  std::optional<std::string> bytes = HexObjectBytes(value);
  if (!bytes && value.is_string()) bytes = value.get<std::string>();
  if (!bytes) throw RecordError(std::string("expects ") + kTextForms + ", found " + Found(value));
  return *bytes;
}

// A plain string is read as hex digits here, where TextBytes keeps its characters: "31" is one
// byte for a raw field and two for a text.
std::string RawBytes(const Json &value) {
  std::optional<std::string> bytes = HexObjectBytes(value);
  if (!bytes && value.is_string()) {
    std::string fault;
    bytes = FromHex(value.get<std::string>(), &fault);
    if (!bytes) throw RecordError(fault);
  }
  if (!bytes) throw RecordError("expects a hex string, found " + Found(value));
  return *bytes;
}

void StoreIntegerJson(MsgRecord &rec, int field, const Json &value) {
  // 1.0 is refused too, as the parser keeps it as a floating-point number; so is
  // 18446744073709551616, which no 64-bit integer holds.
  if (!value.is_number_integer())
    throw RecordError("expects a JSON integer, found " + Found(value));
  // Tested before the conversion to int64_t, which would turn 9223372036854775808 into a negative
  // number.
  if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t{INT64_MAX})
    RefuseInteger(value.dump());
  StoreInteger(rec, field, value.get<int64_t>(), value.dump());
}

bool NamesNonFinite(const Json &value) {
  return value == "inf" || value == "-inf" || value == "nan";
}

void StoreAmountJson(MsgRecord &rec, int field, const Json &value) {
  if (NamesNonFinite(value)) throw RecordError("an amount must be finite, found " + value.dump());
  if (!value.is_number()) throw RecordError("expects a JSON number, found " + Found(value));
  StoreAmount(rec, field, value.get<double>());
}

void StoreValue(MsgRecord &rec, int field, const Json &value) {
  switch (ClassOf(field)) {
    case FieldClass::Raw:
      return StoreRaw(rec, field, RawBytes(value));
    case FieldClass::Integer:
      return StoreIntegerJson(rec, field, value);
    case FieldClass::Amount:
      return StoreAmountJson(rec, field, value);
    default:
      return StoreText(rec, field, TextBytes(value));
  }
}

std::string Lower(std::string_view text) {
  std::string lower;
  for (char c : text)
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// "fld05" or "Fld5" for Fld05, "msgtype" for MsgType: the member a mistyped name most likely
// meant.
std::optional<std::string> LikelyMember(std::string_view name) {
  const std::string folded = Lower(name);
  for (int field = 0; field < kSlotCount; ++field) {
    const std::string member = MemberName(field);
    std::string lower = Lower(member);
    if (folded == lower) return member;
    // Dropping the character at index 3 turns fld05 into fld5; a member such as Fld10 has no zero
    // there and needs its full name.
    if (lower.compare(0, 4, "fld0") == 0 && folded == lower.erase(3, 1)) return member;
  }
  return std::nullopt;
}

std::string UnknownMember(const std::string &name) {
  std::string message = "unknown member \"" + name + "\"";
  if (const auto likely = LikelyMember(name)) message += " (did you mean \"" + *likely + "\"?)";
  return message + "; the members are MsgType, GroupCode and Fld02 to Fld53";
}

// JSON has no number for these, and the library would write null. StoreAmountJson refuses the
// words, so such an amount does not read back.
Json AmountJson(double value) {
  if (std::isfinite(value)) return value;
  if (std::isnan(value)) return "nan";
  return value < 0 ? "-inf" : "inf";
}

Json TextJson(const unsigned char *slot, size_t size) {
  const auto text = reinterpret_cast<const char *>(slot);
  // A text that fills its slot has no zero at its end, so the search stops at size.
  const std::string_view bytes(text, strnlen(text, size));
  // dump throws on a string that is not UTF-8; the hex form carries such bytes, and TextBytes
  // takes it back.
  if (IsUtf8(bytes)) return std::string(bytes);
  return Json{{"hex", ToHex(bytes)}};
}

bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

size_t LineOf(std::string_view input, size_t offset) {
  return 1 + static_cast<size_t>(std::count(input.begin(), input.begin() + offset, '\n'));
}

// Just past the brace that closes the object starting at input[begin], or the input's end.
size_t ObjectEnd(std::string_view input, size_t begin) {
  // Braces and brackets share one depth, and those inside strings do not count: in {"a":"}"} the
  // first closing brace is passed over and the second brings depth to 0, giving begin + 9. A
  // mismatched pair is left for the parser to refuse.
  int depth = 0;
  bool inString = false, escaped = false;
  for (size_t at = begin; at < input.size(); ++at) {
    const char c = input[at];
    if (inString) {
      // Passes over the one character after a backslash, so an escaped quote does not close the
      // string, while a quote after two backslashes does.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return at + 1;
    }
  }
  return input.size();
}

// nlohmann's message without its "[json.exception...]" tag and its position, which counts from
// the start of the value rather than of the input.
std::string Reason(const std::string &what) {
  // The 2 passes the bracket and the space behind it; the text after a position starts past the
  // first colon and space that follow the column.
  std::string reason = what.substr(what.find(']') + 2);
  const size_t column = reason.find(", column ");
  if (reason.rfind("parse error at line ", 0) == 0 && column != std::string::npos)
    reason = reason.substr(reason.find(": ", column) + 2);
  return reason;
}

// Parses one object, refusing a member name that comes twice rather than keeping the last.
Json ParseObject(std::string_view text) {
  std::set<std::string> names;
  std::string repeated;
  const Json::parser_callback_t noteRepeats = [&](int depth, nlohmann::json::parse_event_t event,
                                                  Json &parsed) {
    // Depth 1 is the record's own members. The callback returns true to keep the values, and the
    // throw waits until the parse is over, so a syntax error is reported ahead of a repeat.
    if (event == nlohmann::json::parse_event_t::key && depth == 1 &&
        !names.insert(parsed.get<std::string>()).second && repeated.empty())
      repeated = parsed.get<std::string>();
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), noteRepeats);
  if (!repeated.empty()) throw RecordError("the member \"" + repeated + "\" appears twice");
  return value;
}

// Stores the object's members into record, noting the fields it names.
void StoreMembers(const Json &object, JsonRecord &record) {
  if (!object.is_object()) throw RecordError("a record is a JSON object, found " + Found(object));
  for (const auto &[name, value] : object.items()) {
    const std::optional<int> field = FieldOfMember(name);
    if (!field) throw RecordError(UnknownMember(name));
    try {
      StoreValue(record.Record, *field, value);
    } catch (const RecordError &error) {
      throw RecordError(MemberLabel(*field) + ": " + error.what());
    }
    // Reached after the value is stored, so Members follows the input's order and leaves out a
    // field whose value was refused; members before a refused one stay stored.
    record.Members.push_back(*field);
  }
}

Json FieldValue(const MsgRecord &rec, int field) {
  ConstSlotTable slots;
  BindSlots(slots, rec);
  const unsigned char *slot = slots[field];
  switch (ClassOf(field)) {
    case FieldClass::Raw:
      // A raw value has no terminator to look for: MaxLen bytes are shown, zeros included.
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

// Reads the object that starts at input[at] into record; returns where reading goes on, or
// nothing after a syntax error.
std::optional<size_t> ReadObject(std::string_view input, size_t at, JsonRecord &record) {
  const size_t end = ObjectEnd(input, at);
  try {
    StoreMembers(ParseObject(input.substr(at, end - at)), record);
  } catch (const nlohmann::json::exception &error) {
    const auto *parse = dynamic_cast<const nlohmann::json::parse_error *>(&error);
    // byte counts from 1 within the object: for an object at offset 100, a fault at byte 7 lies at
    // offset 106. Other exceptions of the library, such as for a number too large for a double,
    // are placed at the object's start, so no line is added below.
    const size_t faultAt =
        std::min(parse ? at + std::max<size_t>(parse->byte, 1) - 1 : at, input.size());
    record.Fault = "not JSON: " + Reason(error.what());
    const size_t line = LineOf(input, faultAt);
    if (line != record.Line) record.Fault += " (line " + std::to_string(line) + ")";
    return std::nullopt;
  } catch (const RecordError &error) {
    record.Fault = error.what();
  }
  return end;
}

}  // namespace

std::vector<JsonRecord> ReadRecords(std::string_view input) {
  std::vector<JsonRecord> records;
  for (size_t at = 0;;) {
    while (at < input.size() && IsWhite(input[at]))
      ++at;
    if (at == input.size()) return records;
    JsonRecord &record = records.emplace_back();
    // Fields the object does not name stay zero.
    std::memset(&record.Record, 0, sizeof record.Record);
    record.Line = LineOf(input, at);
    if (input[at] != '{') {
      record.Fault =
          "a record is a JSON object, but this one starts with '" + std::string(1, input[at]) + "'";
      return records;
    }
    const std::optional<size_t> next = ReadObject(input, at, record);
    if (!next) return records;
    at = *next;
  }
}

std::string FieldJson(const MsgRecord &rec, int field) {
  return FieldValue(rec, field).dump();
}

std::string RecordJson(const MsgRecord &rec, FieldBits announced) {
  Json object = Json::object();
  // Written whether announced or not; ordered_json keeps members in the order they are added, so
  // MsgType comes first.
  object["MsgType"] = FieldValue(rec, 0);
  for (int field : SlottedFields(announced))
    object[MemberName(field)] = FieldValue(rec, field);
  return object.dump();
}

std::string DefinitionJson(const MsgDef &def) {
  // The library turns a braced list into an object when each element is a pair that starts with a
  // string, which is how the lists below become objects.
  Json fields = Json::array();
  for (int field : SlottedFields(LoadBitmap(def.Bitmap)))
    fields.push_back({{"field", field},
                      {"member", MemberName(field)},
                      {"class", ClassName(field)},
                      {"length", FieldTable[field].MaxLen}});
  return Json{{"type", def.MsgType},
              {"group", def.GroupCode},
              {"bitmap", ToHex({reinterpret_cast<const char *>(def.Bitmap), sizeof def.Bitmap})},
              {"fields", fields}}
      .dump();
}

}  // namespace msgframe::tool
