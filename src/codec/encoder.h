// The encoder: a record into the message its catalogued pair defines.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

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

// The amount fields, in field order.
inline constexpr auto kAmountFieldList = [] {
  std::array<int, std::popcount(kAmountFields)> fields{};
  size_t next = 0;
  for (int field = 1; field < kSlotCount; ++field)
    if (kAmountFields & FieldBit(field)) fields[next++] = field;
  return fields;
}();

// Whether every amount among bits travels finite: one test of each amount field in turn, its
// slot at a constant place.
template <size_t... I>
MSGFRAME_INLINE bool AmountsTravelFinite(FieldBits bits, const unsigned char *record,
                                         std::index_sequence<I...>) {
  return ((!(bits & FieldBit(kAmountFieldList[I])) ||
           TravelsFinite(FieldPlans[kAmountFieldList[I]],
                         record + FieldPlans[kAmountFieldList[I]].Offset)) &&
          ...);
}

// Finds rec's definition and refuses what no message can carry: returns 0, or
// MSGFRAME_NO_DEFINITION before MSGFRAME_NOT_FINITE (a NaN or infinite amount has no text in the
// format). Every encoding export decides its failures here, so they all decide them alike.
MSGFRAME_INLINE int32_t PlanMessage(const MsgRecord &rec, EncodingPlan &plan) {
  plan.Bitmap = DefinitionBitmap(rec.MsgType, rec.GroupCode);
  if (plan.Bitmap == nullptr) return MSGFRAME_NO_DEFINITION;
  plan.Bits = LoadBitmap(plan.Bitmap);
  BindSlots(plan.Slots, rec);
  if (!(plan.Bits & kAmountFields)) return 0;
  return AmountsTravelFinite(plan.Bits, plan.Slots.Record,
                             std::make_index_sequence<kAmountFieldList.size()>{})
             ? 0
             : MSGFRAME_NOT_FINITE;
}

// The generic walk that writes a message, into a sink that keeps the bytes or only counts them:
// the header, then each announced field from its slot; wrote(field, begin, end) is told where
// each field's bytes lie in the sink, the field as a std::integral_constant. The sink is taken and
// kept by value so that its position lives in a register for the walk. Returns the message size, or
// a negative result. EncodeAndCheck takes it for the word of each field; the encoding exports
// take the planned walk (encoder.cpp), which writes the same bytes for every catalogued bitmap.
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

// What the encoding exports do with a walk that writes a definition's message into a sink,
// walk(sink, plan), the planned one or the generic one: a refusal, or a dry run where the buffer
// could be too small, then the message; or only the message's size.
template <class Walk>
MSGFRAME_INLINE int32_t EncodeWith(char *out, size_t capacity, const MsgRecord &rec, Walk walk) {
  EncodingPlan plan;
  if (const int32_t refused = PlanMessage(rec, plan); refused < 0) return refused;
  // Every catalogued message fits the largest one, so only a smaller buffer needs a dry run.
  if (capacity < MSGFRAME_MAX_PACKED &&
      walk(MessageSizer{}, plan) > static_cast<int64_t>(capacity))
    return MSGFRAME_NO_ROOM;
  return static_cast<int32_t>(walk(MessageWriter(out), plan));
}

template <class Walk>
MSGFRAME_INLINE int32_t SizeWith(const MsgRecord &rec, Walk walk) {
  EncodingPlan plan;
  if (const int32_t refused = PlanMessage(rec, plan); refused < 0) return refused;
  return static_cast<int32_t>(walk(MessageSizer{}, plan));
}

// Writes the message for rec into out, at most capacity bytes; rec is only read. Returns the
// message length, or MSGFRAME_NO_DEFINITION, MSGFRAME_NOT_FINITE, MSGFRAME_NO_ROOM in that order
// of precedence, having written nothing. The planned walk writes it (encoder.cpp).
// Postcondition: on success out[0, result) is the message (32 to 5048 bytes for a catalogued
// pair) and no byte of out past it is written; DecodeMessage reads it back in as many bytes.
int32_t EncodeMessage(char *out, size_t capacity, const MsgRecord &rec);

// The length of the message EncodeMessage writes for rec with room enough, or its negative
// result; writes nothing.
int32_t PackedSize(const MsgRecord &rec);

// EncodeMessage and PackedSize by the generic walk: what the planned walk is held to by the tests
// and the fuzzers.
struct GenericWalk {
  template <class Sink>
  int64_t operator()(Sink sink, const EncodingPlan &plan) const {
    return WriteMessage(sink, plan.Bitmap, plan.Bits, plan.Slots, NoteNothing{});
  }
};

inline int32_t EncodeByGenericWalk(char *out, size_t capacity, const MsgRecord &rec) {
  return EncodeWith(out, capacity, rec, GenericWalk{});
}

inline int32_t SizeByGenericWalk(const MsgRecord &rec) {
  return SizeWith(rec, GenericWalk{});
}

}  // namespace msgframe
