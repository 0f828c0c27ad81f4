#include "codec/decoder.h"

#include <array>
#include <utility>

#include "codec/bitmap_plans.h"
#include "msgframe.h"

namespace msgframe {
namespace {

// ---- The planned walk ------------------------------------------------------------------------
// A catalogued bitmap's fields in straight-line code, down the forest of the catalogue's bitmaps
// (bitmap_plans.h): no dispatch, the cursor in a register, the fields' places from the prefixes
// alone, and one bounds test for each run of fields whose bytes are known before it is read.
// Whatever the planned walk does not read itself (a run cut short, a prefix that is not plain
// digits up to MaxLen, a value cut short) it hands, from that field's first byte on, to the
// generic walk, which reads it or refuses it as for any other bitmap: the two walks store the
// same bytes for every field before it, so the record and the result are the generic walk's.

// The decoder's forest has a tree for each value of the first two bitmap bytes: each test of the
// bitmap ends a run of bytes known in advance, and most bitmaps part within their first fields,
// so that trees of bitmaps that share those fields keep the runs long (measured in
// doc/performance.md).
constexpr int kReadKeyBits = 16;

// ---- Runs of bytes known in advance ----------------------------------------------------------
// From a field on, the bytes up to and including the next length prefix are known before any is
// read, as long as the walk goes on alone: one bounds test covers such a run. A run starts at the
// first field, after a prefixed field, and where the walk tests the bitmap.

constexpr bool StartsRun(int tree, FieldBits prefix, int last) {
  return last == 0 || FieldPlans[last].LenDigits != 0 ||
         !GoesOnAlone<kReadKeyBits>(tree, prefix, last);
}

// The bytes of the run that starts with field after the fields prefix.
constexpr size_t RunBytes(int tree, FieldBits prefix, int field) {
  size_t bytes = 0;
  for (;;) {
    const FieldPlan &plan = FieldPlans[field];
    if (plan.LenDigits != 0) return bytes + plan.LenDigits;
    bytes += plan.MaxLen;
    prefix |= FieldBit(field);
    if (!GoesOnAlone<kReadKeyBits>(tree, prefix, field)) return bytes;
    field = NextFieldsAfter<kReadKeyBits>(tree, prefix, field).Fields[0];
  }
}

// What a planned read keeps for the whole message, in registers once the walk is inlined.
struct PlannedRead {
  const unsigned char *Message;
  size_t Length;
  unsigned char *Record;
  FieldBits Bits;
};

template <int Tree, FieldBits Prefix, int Last, int K = 0>
MSGFRAME_INLINE int64_t ReadAfter(const PlannedRead &read, size_t position);

// Reads Field at position, the next after the fields Prefix (the last of them Last), and the
// fields after it; returns the position after the message or the generic walk's result.
template <int Tree, FieldBits Prefix, int Last, int Field>
MSGFRAME_INLINE int64_t ReadFrom(const PlannedRead &read, size_t position) {
  constexpr FieldPlan plan = FieldPlans[Field];
  // The generic walk takes the record as ClearRecord and the fields before this one leave it.
  const auto handOver = [&]() MSGFRAME_INLINE_LAMBDA {
    ClearSlotsOutside(*reinterpret_cast<MsgRecord *>(read.Record), Prefix);
    return WalkFieldsFrom(read.Message, read.Length, read.Bits & FieldsFrom(Field), position,
                          read.Record);
  };
  if constexpr (StartsRun(Tree, Prefix, Last))
    if (read.Length - position < RunBytes(Tree, Prefix, Field)) return handOver();
  size_t count = plan.MaxLen;
  size_t at = position;
  if constexpr (plan.LenDigits != 0) {
    uint64_t prefix;
    if (!ReadDigits(read.Message + at, plan.LenDigits, prefix) || prefix > plan.MaxLen)
      return handOver();
    at += plan.LenDigits;
    if (read.Length - at < prefix) return handOver();
    count = static_cast<size_t>(prefix);
  }
  StoreValue<Field>(read.Record + plan.Offset, reinterpret_cast<const char *>(read.Message + at),
                    count);
  return ReadAfter<Tree, Prefix | FieldBit(Field), Field>(read, at + count);
}

// The branch to the K-th of the fields that may follow the node: taken when its bit is set, or
// when it is the only way left. Past the last branch the bitmap ends: every announced slot is
// filled, and the others are reset.
template <int Tree, FieldBits Prefix, int Last, int K>
MSGFRAME_INLINE int64_t ReadAfter(const PlannedRead &read, size_t position) {
  constexpr NextFields next = NextFieldsAfter<kReadKeyBits>(Tree, Prefix, Last);
  if constexpr (K == next.Count) {
    ClearSlotsOutside<Prefix>(read.Record);
    return static_cast<int64_t>(position);
  } else {
    constexpr int kField = next.Fields[K];
    constexpr bool kOnlyWayLeft = K + 1 == next.Count && !next.CanEnd;
    if (kOnlyWayLeft || (read.Bits & FieldBit(kField)))
      return ReadFrom<Tree, Prefix, Last, kField>(read, position);
    return ReadAfter<Tree, Prefix, Last, K + 1>(read, position);
  }
}

// One function a tree, the whole tree inlined into it.
template <int Tree>
int64_t ReadTree(const unsigned char *message, size_t length, unsigned char *record,
                 FieldBits bits) {
  const PlannedRead read{message, length, record, bits};
  return ReadAfter<Tree, 0, 0>(read, MSGFRAME_HEADER_SIZE);
}

using TreeReader = int64_t (*)(const unsigned char *, size_t, unsigned char *, FieldBits);

template <size_t... Tree>
constexpr std::array<TreeReader, sizeof...(Tree)> TreeReaders(std::index_sequence<Tree...>) {
  return {&ReadTree<Tree>...};
}

constexpr auto kTreeReaders = TreeReaders(std::make_index_sequence<kTreeCount<kReadKeyBits>>{});

// A text with a NUL among its bytes, which only a peer that writes one sends.
[[gnu::noinline]] void StoreTextBeforeNul(unsigned char *slot, const unsigned char *value,
                                          size_t count) {
  slot[CopyUntilNul(slot, value, count)] = 0;
}

}  // namespace

void StoreTextUpTo(unsigned char *slot, const unsigned char *value, size_t count) {
  if (count <= kShortRun && CopyWithoutNul(slot, value, count)) {
    slot[count] = 0;
    return;
  }
  StoreTextBeforeNul(slot, value, count);
}

int64_t WalkFieldsFrom(const unsigned char *message, size_t length, FieldBits bits,
                       size_t position, unsigned char *record) {
  IgnoreFields observer;
  return ReadFields(MessageView<true>{message, length}, bits, position, record, observer);
}

int64_t ReadPlannedFields(int plan, FieldBits bits, const unsigned char *message, size_t length,
                          unsigned char *record) {
  return kTreeReaders[kTreeOfPlan<kReadKeyBits>[static_cast<size_t>(plan)]](message, length,
                                                                             record, bits);
}

// The caller vouches for a whole message, and no message is longer than every field at its
// largest: the bounded walk never meets that bound, and nothing is read beyond what the message
// announces.
int32_t DecodeWholeMessage(const char *message, MsgRecord &rec) {
  return DecodeBoundedMessage(message, MSGFRAME_MAX_MESSAGE, rec);
}

int32_t DecodeBoundedMessage(const char *message, size_t length, MsgRecord &rec) {
  IgnoreFields observer;
  return DecodeMessage<true>(reinterpret_cast<const unsigned char *>(message), length, rec,
                             observer);
}

int32_t MeasureBoundedMessage(const char *message, size_t length) {
  IgnoreFields observer;
  return static_cast<int32_t>(
      MeasureMessage(reinterpret_cast<const unsigned char *>(message), length, observer));
}

}  // namespace msgframe
