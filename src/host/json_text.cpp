/*
 * Writes records, catalogue definitions and fill-in templates as JSON without line breaks.
 * AppendRecordJson walks the announced fields and passes each to AppendFieldJson, which binds the
 * record's slots, chooses a form by the field's class and ends in a string, integer or number
 * writer. The Append functions only add to the end of the caller's string, so pieces join in call
 * order.
 */
#include "host/json_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>
#include <utility>

#include "host/bytes.h"
#include "host/fields.h"

namespace msgframe::host {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// What each byte becomes inside a JSON string: 0 for itself, else the letter after '\\', or 'u'
// for \u00XX.
constexpr auto kEscapes = [] {
  std::array<char, 256> escapes{};
  // This range goes first so the letters below can overwrite it: 0x0A ends as n while 0x0B keeps
  // u. Bytes from 0x80 up stay 0 and are copied raw, so a caller must pass UTF-8 to get valid
  // JSON.
  for (int c = 0; c < 0x20; ++c)
    escapes[c] = 'u';
  escapes['\b'] = 'b';
  escapes['\f'] = 'f';
  escapes['\n'] = 'n';
  escapes['\r'] = 'r';
  escapes['\t'] = 't';
  escapes['"'] = '"';
  escapes['\\'] = '\\';
  return escapes;
}();

// Pads to two digits: 5 gives +05, -7 gives -07, 100 gives +100.
void AppendExponent(std::string &out, int exponent) {
  out += exponent < 0 ? '-' : '+';
  const unsigned magnitude = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
  if (magnitude < 10) out += '0';
  out += std::to_string(magnitude);
}

template <class Number>
Number SlotNumber(const unsigned char *slot) {
  Number number;
  std::memcpy(&number, slot, sizeof number);
  return number;
}

void AppendHexObject(std::string &out, std::string_view bytes) {
  out += "{\"hex\":\"";
  out += ToHex(bytes);
  out += "\"}";
}

// strnlen stops at the slot's end when no terminator is there. Text that isn't UTF-8 becomes an
// object, so a reader can tell it from a string that merely looks like hex.
void AppendText(std::string &out, const unsigned char *slot, size_t size) {
  const auto text = reinterpret_cast<const char *>(slot);
  const std::string_view bytes(text, strnlen(text, size));
  if (IsUtf8(bytes))
    AppendJsonString(out, bytes);
  else
    AppendHexObject(out, bytes);
}

void AppendAmount(std::string &out, double value) {
  if (std::isfinite(value)) return AppendJsonNumber(out, value);
  // JSON has no such numbers, so they become strings. NaN must be tested before the sign: it
  // compares false with 0 and would come out as inf.
  if (std::isnan(value)) return AppendJsonString(out, "nan");
  AppendJsonString(out, value < 0 ? "-inf" : "inf");
}

void AppendMember(std::string &out, std::string_view name) {
  AppendJsonString(out, name);
  out += ':';
}

}  // namespace

void AppendJsonString(std::string &out, std::string_view bytes) {
  out += '"';
  size_t plain = 0;  // bytes from here on are copied as they are
  for (size_t at = 0; at < bytes.size(); ++at) {
    const auto c = static_cast<unsigned char>(bytes[at]);
    const char escape = kEscapes[c];
    if (escape == 0) continue;
    // Flushes the unescaped run before this byte: for a"b it adds a, then the escape, and b
    // follows after the loop.
    out.append(bytes.data() + plain, at - plain);
    plain = at + 1;
    out += '\\';
    out += escape;
    if (escape == 'u') {
      out += "00";
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 15];
    }
  }
  out.append(bytes.data() + plain, bytes.size() - plain);
  out += '"';
}

void AppendJsonInteger(std::string &out, int64_t value) {
  char text[24];
  out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

void AppendJsonNumber(std::string &out, double value) {
  // -0.0 equals 0, so only signbit tells them apart. Any other value must be finite, since the
  // text of NaN or infinity has no e for memchr to find.
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // The shortest digits that read back as value, from the scientific form d.ddde±x.
  char text[40];
  const char *end =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  const char *at = text;
  if (*at == '-') {
    out += '-';
    ++at;
  }
  const char *e = static_cast<const char *>(std::memchr(at, 'e', static_cast<size_t>(end - at)));
  std::string digits(1, *at);
  if (at + 1 < e) digits.append(at + 2, e);  // skip the point
  int exponent = 0;
  // from_chars takes a minus but not a plus, so the plus is stepped over.
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  const int k = static_cast<int>(digits.size());
  // 1200 has digits 12, k 2 and n 4, giving 1200.0; 1234.5 has k 5 and n 4, so the point goes
  // inside; 0.00012 has n -3 and gets three zeros after the point; 0.000012 has n -4 and falls
  // through to 1.2e-05.
  const int n = exponent + 1;  // value = 0.digits * 10^n
  constexpr int kMinExp = -4, kMaxExp = 15;
  if (k <= n && n <= kMaxExp) {
    out += digits;
    out.append(static_cast<size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= kMaxExp) {
    out.append(digits, 0, static_cast<size_t>(n));
    out += '.';
    out.append(digits, static_cast<size_t>(n));
  } else if (kMinExp < n && n <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    AppendExponent(out, n - 1);
  }
}

void AppendFieldJson(std::string &out, const MsgRecord &rec, int field) {
  ConstSlotTable slots;
  BindSlots(slots, rec);
  const unsigned char *slot = slots[field];
  switch (ClassOf(field)) {
    case FieldClass::Raw:
      out += '"';
      out += ToHex(
          {reinterpret_cast<const char *>(slot), static_cast<size_t>(FieldTable[field].MaxLen)});
      out += '"';
      return;
    case FieldClass::Integer:
      return AppendJsonInteger(out, SlotNumber<int32_t>(slot));
    case FieldClass::Amount:
      return AppendAmount(out, SlotNumber<double>(slot));
    default:
      return AppendText(out, slot, SlotLayouts[field].Size);
  }
}

std::string FieldJson(const MsgRecord &rec, int field) {
  std::string out;
  AppendFieldJson(out, rec, field);
  return out;
}

void AppendRecordJson(std::string &out, const MsgRecord &rec, FieldBits announced) {
  // MsgType is written outside the loop, so each member in the loop can start with a comma and an
  // empty set still gives a whole object.
  out += "{\"MsgType\":";
  AppendFieldJson(out, rec, 0);
  for (int field : SlottedFields(announced)) {
    out += ',';
    AppendMember(out, MemberName(field));
    AppendFieldJson(out, rec, field);
  }
  out += '}';
}

std::string RecordJson(const MsgRecord &rec, FieldBits announced) {
  std::string out;
  AppendRecordJson(out, rec, announced);
  return out;
}

std::string DefinitionJson(const MsgDef &def) {
  std::string out = "{\"type\":";
  AppendJsonString(out, def.MsgType);
  out += ",\"group\":";
  AppendJsonString(out, def.GroupCode);
  out += ",\"bitmap\":\"";
  out += ToHex({reinterpret_cast<const char *>(def.Bitmap), sizeof def.Bitmap});
  out += "\",\"fields\":[";
  bool first = true;
  for (int field : SlottedFields(LoadBitmap(def.Bitmap))) {
    if (!std::exchange(first, false)) out += ',';
    out += "{\"field\":";
    AppendJsonInteger(out, field);
    out += ",\"member\":";
    AppendJsonString(out, MemberName(field));
    out += ",\"class\":";
    AppendJsonString(out, ClassName(field));
    out += ",\"length\":";
    AppendJsonInteger(out, FieldTable[field].MaxLen);
    out += '}';
  }
  return out + "]}";
}

std::string TemplateJson(const MsgDef &def) {
  std::string out = "{\"MsgType\":";
  AppendJsonString(out, def.MsgType);
  for (int field : SlottedFields(LoadBitmap(def.Bitmap))) {
    out += ',';
    AppendMember(out, MemberName(field));
    switch (ClassOf(field)) {
      case FieldClass::Raw:
        AppendJsonString(out, std::string(2 * static_cast<size_t>(FieldTable[field].MaxLen), '0'));
        break;
      case FieldClass::Integer:
        out += '0';
        break;
      case FieldClass::Amount:
        out += "0.0";
        break;
      default:
        // Field 1 is the group code, which with MsgType picks the definition, so the template
        // keeps it rather than a blank.
        AppendJsonString(out, field == 1 ? std::string_view(def.GroupCode) : "");
    }
  }
  return out + '}';
}

}  // namespace msgframe::host
