// The JSON form of records, written without a tree: a record is an object keyed by member name.
// Texts are JSON strings, or {"hex": "..."} when their bytes are not UTF-8; raw slots are hex
// strings; integer slots JSON integers; amount slots JSON numbers (an infinite amount, which
// only a peer's message can give, shows as "inf" or "-inf").
//
// Numbers are the shortest text that reads back as the same double, laid out as the common
// JSON writers do: 12.0 and 1000000000000000.0 up to 16 digits before the point, 0.0001 down to
// four zeros after it, 1e+22 and 1e-07 beyond. Strings escape '"', '\\', \b \f \n \r \t and the
// other control bytes as \u00XX, and keep every other byte as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "msgframe.h"
#include "tables/catalog.h"
#include "tables/field_table.h"

namespace msgframe::shared {

void AppendJsonString(std::string &out, std::string_view bytes);
void AppendJsonNumber(std::string &out, double value);
void AppendJsonInteger(std::string &out, int64_t value);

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

// {"type", "group", "bitmap", "fields": [{"field", "member", "class", "length"}]}; one line.
std::string DefinitionJson(const MsgDef &def);

// A record for the definition with every member it carries at a placeholder of its type: "" for
// texts, zero bytes for raw fields, 0 for integers, 0.0 for amounts; one line.
std::string TemplateJson(const MsgDef &def);

}  // namespace msgframe::shared
