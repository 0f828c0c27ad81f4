// The JSON form of records, written without a tree: a record is an object keyed by member name.
// Texts are JSON strings, or {"hex": "..."} when their bytes are not UTF-8; raw slots are hex
// strings; integer slots JSON integers; amount slots JSON numbers (an infinite amount, which
// only a peer's message can give, shows as "inf" or "-inf"), written as shared/json_number.h
// says. Strings escape '"', '\\', \b \f \n \r \t and the other control bytes as \u00XX, and
// keep every other byte as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "msgframe.h"
#include "tables/field_table.h"

namespace msgframe::shared {

// JSON's white space: space, tab, line feed and carriage return, and no other byte.
constexpr bool IsJsonSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void AppendJsonString(std::string &out, std::string_view bytes);

// One slot's value: "AB", 42, 12.34, {"hex":"e9"}.
void AppendFieldJson(std::string &out, const MsgRecord &rec, int field);
std::string FieldJson(const MsgRecord &rec, int field);

// MsgType, then every announced field that has a slot, in field order; one line, no line end.
void AppendRecordJson(std::string &out, const MsgRecord &rec, FieldBits announced);
// The same written at out, which has room for RecordJsonBound(announced) bytes, or for
// kRecordJsonBound whatever the record announces; returns the end of what was written.
char *WriteRecordJson(char *out, const MsgRecord &rec, FieldBits announced);
size_t RecordJsonBound(FieldBits announced);
extern const size_t kRecordJsonBound;
std::string RecordJson(const MsgRecord &rec, FieldBits announced);

}  // namespace msgframe::shared
