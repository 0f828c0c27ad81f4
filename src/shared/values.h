// The value rules of the tool and the Python package: what each record member takes, and what
// is refused before a record goes to the library. Front ends turn their own values (JSON, Python
// objects) into bytes, integers and doubles and store them through these.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "msgframe.h"

namespace msgframe::shared {

// A value its slot cannot hold, or input that is not a record. The message says why; callers add
// the member (MemberLabel) in front.
class RecordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text: its bytes, at most the slot's room, no NUL.
void StoreText(MsgRecord &rec, int field, std::string_view bytes);
// The same for bytes known to hold no NUL (a JSON string without an escape cannot).
void StoreTextWithoutNul(MsgRecord &rec, int field, std::string_view bytes);

// A raw field: exactly MaxLen bytes.
void StoreRaw(MsgRecord &rec, int field, std::string_view bytes);

// An integer within 32 bits; shown is how the caller's input spelled the number (for the message).
void StoreInteger(MsgRecord &rec, int field, int64_t value, std::string_view shown);

// The same, shown by its decimal digits: for input that holds the number itself, not its text.
void StoreInteger(MsgRecord &rec, int field, int64_t value);

// A number beyond 64 bits (which no integer slot holds), as the caller's input spelled it.
[[noreturn]] void RefuseInteger(std::string_view shown);

// "unknown member "fld09" (did you mean "Fld09"?); the members are MsgType, GroupCode and Fld02
// to Fld53": why a name is no member, with the member a mistyped name most likely meant.
std::string UnknownMember(std::string_view name);

// A finite amount in the record's unit.
void StoreAmount(MsgRecord &rec, int field, double value);

}  // namespace msgframe::shared
