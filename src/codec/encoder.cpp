#include "codec/encoder.h"

#include <cstdint>

#include "codec/bitmap_walk.h"
#include "codec/field_write.h"
#include "tables/field_table.h"

namespace msgframe {
namespace {

// The sink is taken and kept by value so that its position lives in a register for the walk.
// Returns the message size, or a negative result.
template <class Sink>
int64_t WriteMessage(Sink sink, const unsigned char *bitmap, FieldBits bits, ConstSlotTable slots) {
  AppendBytes(sink, slots[0], 4);  // the message type, as it stands: no padding, no terminator
  AppendBytes(sink, bitmap, 8);
  WalkFields(bits, [&](int field) MSGFRAME_INLINE_LAMBDA {
    WriteField(sink, field, slots);
    return 0;
  });
  if (bits & ~kSlottedFields) return MSGFRAME_NO_SLOT;
  return static_cast<int64_t>(sink.Size());
}

}  // namespace

int32_t EncodeMessage(char *out, size_t capacity, const MsgRecord &rec) {
  EncodingPlan plan;
  if (const int32_t refused = PlanMessage(rec, plan); refused < 0) return refused;
  // Every catalogued message fits the largest one, so only a smaller buffer needs a dry run.
  if (capacity < MSGFRAME_MAX_PACKED && WriteMessage(MessageSizer{}, plan.Bitmap, plan.Bits,
                                                     plan.Slots) > static_cast<int64_t>(capacity))
    return MSGFRAME_NO_ROOM;
  return static_cast<int32_t>(WriteMessage(MessageWriter(out), plan.Bitmap, plan.Bits, plan.Slots));
}

// The same walk as the encoder's, into a sink that only counts.
int32_t PackedSize(const MsgRecord &rec) {
  EncodingPlan plan;
  if (const int32_t refused = PlanMessage(rec, plan); refused < 0) return refused;
  return static_cast<int32_t>(WriteMessage(MessageSizer{}, plan.Bitmap, plan.Bits, plan.Slots));
}

}  // namespace msgframe
