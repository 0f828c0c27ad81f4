// The encoder: a record into the message its catalogued pair defines.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "codec/bitmap_walk.h"
#include "codec/field_write.h"
#include "msgframe.h"
#include "tables/catalog.h"
#include "tables/field_table.h"

namespace msgframe {

// What every encoding export settles before a byte is written: the definition of the record's
// pair and the record's slots.
struct EncodingPlan {
  const unsigned char *Bitmap;  // the definition's, in the catalogue's constant table
  FieldBits Bits;
  ConstSlotTable Slots;
};

// Finds rec's definition and refuses what no message can carry: returns 0, or
// MSGFRAME_NO_DEFINITION before MSGFRAME_NOT_FINITE (a NaN or infinite amount has no text in the
// format). Every encoding export decides its failures here, so they all decide them alike.
MSGFRAME_INLINE int32_t PlanMessage(const MsgRecord &rec, EncodingPlan &plan) {
  plan.Bitmap = DefinitionBitmap(rec.MsgType, rec.GroupCode);
  if (plan.Bitmap == nullptr) return MSGFRAME_NO_DEFINITION;
  plan.Bits = LoadBitmap(plan.Bitmap);
  BindSlots(plan.Slots, rec);
  const int32_t finite = WalkFields(plan.Bits & kAmountFields, [&](int field) {
    return TravelsFinite(FieldPlans[field], plan.Slots[field]) ? 0 : -1;
  });
  return finite == 0 ? 0 : MSGFRAME_NOT_FINITE;
}

// The one walk that writes a message, into a sink that keeps the bytes or only counts them:
// the header, then each announced field from its slot; wrote(field, begin, end) is told where
// each field's bytes lie in the sink, the field as a std::integral_constant. The sink is taken and
// kept by value so that its position lives in a register for the walk. Returns the message size, or
// a negative result.
template <class Sink, class Wrote>
int64_t WriteMessage(Sink sink, const unsigned char *bitmap, FieldBits bits, ConstSlotTable slots,
                     Wrote wrote) {
  AppendBytes(sink, slots[0], 4);  // the message type, as it stands: no padding, no terminator
  AppendBytes(sink, bitmap, 8);
  WalkFields(bits, [&](int field) MSGFRAME_INLINE_LAMBDA {
    VisitField(field, [&](auto number) MSGFRAME_INLINE_LAMBDA {
      const size_t begin = sink.Size();
      WriteFieldAt<decltype(number)::value>(sink, slots);
      wrote(number, begin, sink.Size());
    });
    return 0;
  });
  if (bits & ~kSlottedFields) return MSGFRAME_NO_SLOT;
  return static_cast<int64_t>(sink.Size());
}

// For a walk that needs no word of where the fields went.
struct NoteNothing {
  template <class Field>
  void operator()(Field, size_t, size_t) const {}
};

// Writes the message for rec into out, at most capacity bytes; rec is only read. Returns the
// message length, or MSGFRAME_NO_DEFINITION, MSGFRAME_NOT_FINITE, MSGFRAME_NO_ROOM in that order
// of precedence, having written nothing.
// Postcondition: on success out[0, result) is the message (32 to 5048 bytes for a catalogued
// pair) and no byte of out past it is written; DecodeMessage reads it back in as many bytes.
int32_t EncodeMessage(char *out, size_t capacity, const MsgRecord &rec);

// The length of the message EncodeMessage writes for rec with room enough, or its negative
// result; writes nothing.
int32_t PackedSize(const MsgRecord &rec);

}  // namespace msgframe
