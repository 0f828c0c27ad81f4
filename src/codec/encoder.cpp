#include "codec/encoder.h"

#include <cstdint>

#include "codec/bitmap_walk.h"
#include "codec/field_write.h"
#include "tables/field_table.h"

namespace msgframe {
int32_t EncodeMessage(char *out, size_t capacity, const MsgRecord &rec) {
  EncodingPlan plan;
  if (const int32_t refused = PlanMessage(rec, plan); refused < 0) return refused;
  // Every catalogued message fits the largest one, so only a smaller buffer needs a dry run.
  if (capacity < MSGFRAME_MAX_PACKED &&
      WriteMessage(MessageSizer{}, plan.Bitmap, plan.Bits, plan.Slots, NoteNothing{}) >
          static_cast<int64_t>(capacity))
    return MSGFRAME_NO_ROOM;
  return static_cast<int32_t>(
      WriteMessage(MessageWriter(out), plan.Bitmap, plan.Bits, plan.Slots, NoteNothing{}));
}

// The same walk as the encoder's, into a sink that only counts.
int32_t PackedSize(const MsgRecord &rec) {
  EncodingPlan plan;
  if (const int32_t refused = PlanMessage(rec, plan); refused < 0) return refused;
  return static_cast<int32_t>(
      WriteMessage(MessageSizer{}, plan.Bitmap, plan.Bits, plan.Slots, NoteNothing{}));
}

}  // namespace msgframe
