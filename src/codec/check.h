// MsgFrameCheck: what the message Pack writes would not give back. Each announced number is
// written by its field's own writer and read back by its field's own reader, as UnPack reads it;
// a text is cut exactly when its slot holds no terminator.
#pragma once

#include <cstdint>

#include "msgframe.h"
#include "tables/field_table.h"

namespace msgframe {

// The findings in the fields bits announces (fields 54 to 64 ignored) of the record slots is
// bound to, in field order: returns their number and writes the first capacity of them.
int32_t CheckFields(FieldBits bits, const ConstSlotTable &slots, MsgFrameFinding *findings,
                    int32_t capacity);

// The findings in the message the encoder would write for rec, as CheckFields counts and writes
// them, or the encoder's refusal (MSGFRAME_NO_DEFINITION, MSGFRAME_NOT_FINITE) as it decides it.
int32_t CheckMessage(const MsgRecord &rec, MsgFrameFinding *findings, int32_t capacity);

}  // namespace msgframe
