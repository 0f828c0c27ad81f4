/*
 * Builds two one-line JSON views of a catalogue row: what its fields are, and a record ready to
 * fill in. Both walk the row's bitmap through SlottedFields, so their members come in the same
 * order.
 */
#include "shared/catalog_json.h"

#include <utility>

#include "shared/bytes.h"
#include "shared/fields.h"
#include "shared/json_number.h"
#include "shared/json_text.h"

namespace msgframe::shared {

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
    // exchange gives the old flag and clears it, so only the first entry goes without a comma.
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
    AppendJsonString(out, MemberName(field));
    out += ':';
    switch (ClassOf(field)) {
      case FieldClass::Raw:
        // Two hex digits stand for each byte, so a MaxLen of 8 gives 16 zeros.
        AppendJsonString(out, std::string(2 * static_cast<size_t>(FieldTable[field].MaxLen), '0'));
        break;
      case FieldClass::Integer:
        out += '0';
        break;
      case FieldClass::Amount:
        out += "0.0";
        break;
      default:
        // The group code is filled in because a record is matched to its definition by MsgType and
        // GroupCode.
        AppendJsonString(out, field == 1 ? std::string_view(def.GroupCode) : "");
    }
  }
  return out + '}';
}

}  // namespace msgframe::shared
