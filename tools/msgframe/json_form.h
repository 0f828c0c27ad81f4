// The tool's JSON, and the one part of it that sees the JSON library: records read from JSON
// Lines and written to them, and the catalogue's definitions written to them.
//
// A record is an object keyed by member name. Texts are JSON strings, or {"hex": "..."} when
// their bytes are not UTF-8; raw slots are hex strings; Int slots JSON integers; Double slots JSON
// numbers (an infinite amount, which only a peer's message can give, shows as "inf" or "-inf").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/values.h"
#include "msgframe.h"
#include "tables/catalog.h"
#include "tables/field_table.h"

namespace msgframe::tool {

using namespace msgframe::host;

// One record of the input, or why it is not one.
struct JsonRecord {
  size_t Line = 0;           // where the object starts, from 1
  MsgRecord Record{};        // the object's members; those left out empty or zero
  std::vector<int> Members;  // the fields the object names
  std::string Fault;         // empty when Record holds the object
};

// The records of JSON Lines, or of objects spread over several lines. A value its slot cannot
// hold is a fault of its record, never cut. A syntax error ends the list, since where the next
// record would start is unknown.
std::vector<JsonRecord> ReadRecords(std::string_view input);

// One slot's value, as ReadRecords takes it back: "AB", 42, 12.34, {"hex":"e9"}.
std::string FieldJson(const MsgRecord &rec, int field);

// MsgType, then every announced field that has a slot, in field order; one line.
std::string RecordJson(const MsgRecord &rec, FieldBits announced);

// {"type", "group", "bitmap", "fields": [{"field", "member", "class", "length"}]}; one line.
std::string DefinitionJson(const MsgDef &def);

}  // namespace msgframe::tool
