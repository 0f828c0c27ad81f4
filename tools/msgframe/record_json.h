// Records as JSON objects keyed by member name, in both directions. Texts are JSON strings, or
// {"hex": "..."} when their bytes are not UTF-8; raw slots are hex strings; Int slots JSON
// integers; Double slots JSON numbers (an infinite amount, which only a peer's message can give,
// shows as the string "inf" or "-inf").
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "msgframe.h"
#include "tables/field_table.h"

namespace msgframe::tool {

using Json = nlohmann::ordered_json;

// A value that its slot cannot hold, or JSON that is not a record. The message names the member.
class RecordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "MsgType", "GroupCode (field 1)", "Fld18 (field 18)".
std::string MemberLabel(int field);

// A record holding the object's members; members left out are empty (texts empty, numbers 0,
// raw bytes zero). Refuses anything a slot cannot hold rather than cutting it.
MsgRecord RecordFromJson(const Json &object);

// The value of one slot, as RecordFromJson takes it back.
Json FieldJson(const MsgRecord &rec, int field);

// MsgType, then every announced field that has a slot, in field order.
Json RecordJson(const MsgRecord &rec, FieldBits announced);

}  // namespace msgframe::tool
