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

// What EncodeAndCheck found besides the message.
struct CheckedMessage {
  FieldBits Bits = 0;  // the fields the definition announces
  int32_t Count = 0;   // the findings, all of them held; -1 if none was sought
  MsgFrameFinding Findings[kSlotCount];
};

// Writes the message EncodeMessage writes for rec into out (MSGFRAME_MAX_PACKED bytes) and finds
// in it what CheckMessage finds, each number read back from the bytes written: one walk for the
// check and the message. Returns the message's length, or the encoder's refusal: refused before
// a byte is written (no definition, an amount not finite), Count is -1.
int32_t EncodeAndCheck(char *out, const MsgRecord &rec, CheckedMessage &checked);

}  // namespace msgframe
