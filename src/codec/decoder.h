// The decoder: one message into a record, driven by the message's own bitmap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/bitmap_walk.h"
#include "codec/field_read.h"
#include "tables/field_table.h"

namespace msgframe {

// Resets rec, then reads the header and every announced field with a slot, never looking at
// message[length] or beyond. The observer sees each field read and the fault that stops a
// message. After a fault rec keeps what was read before it, amounts not divided back.
template <bool Bounded, class Observer>
int32_t DecodeMessage(const unsigned char *message, size_t length, MsgRecord &rec,
                      Observer &observer) {
  ClearRecord(rec);
  if (length < MSGFRAME_HEADER_SIZE) {
    observer.OnFault(FieldExtent{}, ReadFault::HeaderCut);
    return MSGFRAME_TRUNCATED;
  }
  const FieldBits bits = LoadBitmap(message + 4);
  SlotTable slots;
  BindSlots(slots, rec);
  std::memcpy(rec.MsgType, message, 4);
  rec.MsgType[4] = 0;
  const MessageView<Bounded> view{message, length};
  size_t position = MSGFRAME_HEADER_SIZE;
  const int32_t result = WalkFields(bits, [&](int field) MSGFRAME_INLINE_LAMBDA {
    const int64_t next = ReadField<Bounded, true>(field, view, position, slots.Record, observer);
    if (next < 0) return static_cast<int32_t>(next);
    position = static_cast<size_t>(next);
    return 0;
  });
  if (result < 0) return result;
  // A cleared amount is +0.0 and stays so when divided: only announced amounts need the work.
  if (bits & kScaledFields) UnscaleAmounts(rec);
  return static_cast<int32_t>(position);
}

// The same walk over the header and the length prefixes alone, storing nothing: the bytes the
// message takes (12 to 5916), or the negative result DecodeMessage gives for the same bytes, with
// the same fault reported. Never looks at message[length] or beyond; a value's bytes are skipped
// unread. This is how back-to-back messages are split without decoding them.
template <class Observer>
int64_t MeasureMessage(const unsigned char *message, size_t length, Observer &observer) {
  if (length < MSGFRAME_HEADER_SIZE) {
    observer.OnFault(FieldExtent{}, ReadFault::HeaderCut);
    return MSGFRAME_TRUNCATED;
  }
  const MessageView<true> view{message, length};
  size_t position = MSGFRAME_HEADER_SIZE;
  const int32_t result = WalkFields(LoadBitmap(message + 4), [&](int field) MSGFRAME_INLINE_LAMBDA {
    const int64_t next = ReadField<true, false>(field, view, position, nullptr, observer);
    if (next < 0) return static_cast<int32_t>(next);
    position = static_cast<size_t>(next);
    return 0;
  });
  if (result < 0) return result;
  return static_cast<int64_t>(position);
}

}  // namespace msgframe
