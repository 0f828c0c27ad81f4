// The encoder: a record into the message its catalogued pair defines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgframe.h"

namespace msgframe {

// Writes the message for rec into out, at most capacity bytes; rec is only read. Returns the
// message length, or MSGFRAME_NO_DEFINITION, MSGFRAME_NOT_FINITE, MSGFRAME_NO_ROOM in that order
// of precedence, having written nothing.
int32_t EncodeMessage(char *out, size_t capacity, const MsgRecord &rec);

}  // namespace msgframe
