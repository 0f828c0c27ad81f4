#include "codec/encoder.h"

#include <cstdint>

#include "codec/bitmap_plans.h"
#include "codec/bitmap_walk.h"
#include "codec/field_write.h"
#include "tables/field_table.h"

namespace msgframe {
namespace {

// ---- The planned walk ------------------------------------------------------------------------
// The fields of a catalogued bitmap written in straight-line code down the tree of the
// catalogue's bitmaps (bitmap_plans.h): no dispatch, the sink's position in a register. Writing
// has no bounds to test and nothing to hand over, so one tree serves every bitmap: a forest keyed
// by the first bitmap bytes made the encoder larger and no faster (doc/performance.md). The
// encoder only ever writes a definition's bitmap, so it never needs the generic walk.
constexpr int kWriteKeyBits = 0;

template <FieldBits Prefix, int Last, int K, class Sink>
MSGFRAME_INLINE void WriteAfter(Sink &sink, const ConstSlotTable &slots, FieldBits bits) {
  constexpr NextFields next = NextFieldsAfter<kWriteKeyBits>(0, Prefix, Last);
  if constexpr (K < next.Count) {
    constexpr int kField = next.Fields[K];
    constexpr bool kOnlyWayLeft = K + 1 == next.Count && !next.CanEnd;
    if (kOnlyWayLeft || (bits & FieldBit(kField))) {
      WriteFieldAt<kField>(sink, slots);
      WriteAfter<Prefix | FieldBit(kField), kField, 0>(sink, slots, bits);
    } else {
      WriteAfter<Prefix, Last, K + 1>(sink, slots, bits);
    }
  }
}

// The message of a definition's bitmap, as WriteMessage writes it. The plan's parts are taken by
// value, so that they stay in registers across the calls the field writers make.
template <class Sink>
int64_t WriteTree(Sink sink, const unsigned char *bitmap, FieldBits bits, ConstSlotTable slots) {
  AppendBytes(sink, slots[0], 4);  // the message type, as it stands: no padding, no terminator
  AppendBytes(sink, bitmap, 8);
  WriteAfter<0, 0, 0>(sink, slots, bits);
  return static_cast<int64_t>(sink.Size());
}

// The planned walk as EncodeWith takes it.
struct Planned {
  template <class Sink>
  int64_t operator()(Sink sink, const EncodingPlan &plan) const {
    return WriteTree(sink, plan.Bitmap, plan.Bits, plan.Slots);
  }
};

}  // namespace

int32_t EncodeMessage(char *out, size_t capacity, const MsgRecord &rec) {
  return EncodeWith(out, capacity, rec, Planned{});
}

int32_t PackedSize(const MsgRecord &rec) {
  return SizeWith(rec, Planned{});
}

}  // namespace msgframe
