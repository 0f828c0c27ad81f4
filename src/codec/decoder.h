// The decoder: one message into a record, driven by the message's own bitmap; and the measuring
// walk that finds where a message ends without decoding it.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "codec/bitmap_plans.h"
#include "codec/bitmap_walk.h"
#include "codec/digits.h"
#include "codec/field_plan.h"
#include "codec/field_read.h"
#include "tables/field_table.h"

namespace msgframe {

// The generic walk: reads the announced fields among bits from position on, each through its
// field's own instance; returns the position after them or the first fault's negative result.
template <bool Bounded, class Observer>
MSGFRAME_INLINE int64_t ReadFields(MessageView<Bounded> view, FieldBits bits, size_t position,
                                   unsigned char *record, Observer &observer) {
  const int32_t result = WalkFields(bits, [&](int field) MSGFRAME_INLINE_LAMBDA {
    const int64_t next = ReadField<Bounded, true>(field, view, position, record, observer);
    if (next < 0) return static_cast<int32_t>(next);
    position = static_cast<size_t>(next);
    return 0;
  });
  return result < 0 ? result : static_cast<int64_t>(position);
}

// The generic walk of the exports (bounded, no observer): for the bitmaps no definition has, and
// for the rest of a message the planned walk hands over.
int64_t WalkFieldsFrom(const unsigned char *message, size_t length, FieldBits bits,
                       size_t position, unsigned char *record);

// The announced fields of a message whose bitmap (its slotted fields, bits) a definition has,
// plan being PlanOf(bits), read by the planned walk into a record whose message type alone is
// set: the same result, and the same record, as ClearRecord and the generic walk give. It resets
// the slots the message leaves alone itself, once it knows they are the others.
int64_t ReadPlannedFields(int plan, FieldBits bits, const unsigned char *message, size_t length,
                          unsigned char *record);

// Resets rec, then reads the header and every announced field with a slot, never looking at
// message[length] or beyond. The observer sees each field read and the fault that stops a
// message. Without an observer (IgnoreFields), a bounded read of a bitmap that a definition has
// takes the planned walk, which fills every announced slot whole and resets only the others; any
// other bitmap takes the generic walk out of line. With any other observer the generic walk runs
// inline and the observer sees every field.
// Postcondition: on success the result is the bytes consumed (12 to 5916) and rec holds the
// message type, every announced field with a slot and the amounts back in the record's unit,
// every other slot cleared. On a fault the result is MSGFRAME_TRUNCATED or MSGFRAME_BAD_LENGTH
// and rec keeps what was read before it, amounts not divided back.
template <bool Bounded, class Observer>
int32_t DecodeMessage(const unsigned char *message, size_t length, MsgRecord &rec,
                      Observer &observer) {
  if (length < MSGFRAME_HEADER_SIZE) {
    ClearRecord(rec);
    observer.OnFault(FieldExtent{}, ReadFault::HeaderCut);
    return MSGFRAME_TRUNCATED;
  }
  const FieldBits bits = LoadBitmap(message + 4);
  SlotTable slots;
  BindSlots(slots, rec);
  const auto readType = [&]() MSGFRAME_INLINE_LAMBDA {
    std::memcpy(rec.MsgType, message, 4);
    rec.MsgType[4] = 0;
  };
  int64_t end;
  if constexpr (std::is_same_v<Observer, IgnoreFields> && Bounded) {
    const FieldBits slotted = bits & kSlottedFields;
    if (const int plan = PlanOf(slotted); plan >= 0) {
      readType();
      end = ReadPlannedFields(plan, slotted, message, length, slots.Record);
    } else {
      ClearRecord(rec);
      readType();
      end = WalkFieldsFrom(message, length, bits, MSGFRAME_HEADER_SIZE, slots.Record);
    }
  } else {
    ClearRecord(rec);
    readType();
    end = ReadFields(MessageView<Bounded>{message, length}, bits, MSGFRAME_HEADER_SIZE,
                     slots.Record, observer);
  }
  if (end < 0) return static_cast<int32_t>(end);
  // Only the announced amounts: the others are the +0.0 the reset left, which dividing keeps.
  if (bits & kScaledFields) UnscaleAmountsOf(rec, bits);
  return static_cast<int32_t>(end);
}

// DecodeMessage by the generic walk alone, whatever the bitmap, as an observer takes it: what the
// planned walk is held to by the tests and the fuzzers.
inline int32_t DecodeByGenericWalk(const unsigned char *message, size_t length, MsgRecord &rec) {
  struct WatchNothing {
    void OnField(const FieldExtent &) {}
    void OnFault(const FieldExtent &, ReadFault) {}
  } watch;
  return DecodeMessage<true>(message, length, rec, watch);
}

// The decoder of UnPack: message holds a whole message, which the bounded walk reads against the
// largest message's length (it never takes more than MSGFRAME_MAX_MESSAGE bytes).
int32_t DecodeWholeMessage(const char *message, MsgRecord &rec);

// The decoder of UnPackN: never reads message[length] or beyond.
int32_t DecodeBoundedMessage(const char *message, size_t length, MsgRecord &rec);

// MeasureMessage without an observer, for MsgFrameMeasure: the bytes (12 to 5916) the message at
// message takes, or the negative result DecodeBoundedMessage gives for the same bytes.
int32_t MeasureBoundedMessage(const char *message, size_t length);

// ---- The measuring walk: bitmap-byte prefix sums, prefixed fields alone ----------------------

// The slotted fields whose values follow a length prefix; every other field takes MaxLen bytes.
inline constexpr FieldBits kPrefixedFields =
    FieldsWhere([](const FieldSpec &spec) { return spec.LenDigits != 0; }) & kSlottedFields;

// For each bitmap byte and value, the bytes its announced fields without a prefix take.
inline constexpr std::array<std::array<uint16_t, 256>, 8> kUnprefixedBytes = [] {
  std::array<std::array<uint16_t, 256>, 8> table{};
  for (int byte = 0; byte < 8; ++byte)
    for (int value = 0; value < 256; ++value)
      for (int bit = 0; bit < 8; ++bit) {
        const int field = 8 * byte + 8 - bit;
        if ((value >> bit & 1) == 0 || field >= kSlotCount) continue;
        if (FieldPlans[field].LenDigits == 0) table[byte][value] += FieldPlans[field].MaxLen;
      }
  return table;
}();

// The measuring walk of a whole message whose prefixes hold digits alone (as the encoder writes
// them): the bytes it takes, or -1 for anything else, which the full walk below then tells apart.
// Only the prefixed fields are visited; a field's place is the header, the fields without a
// prefix before it (from the bitmap alone: the bitmap bytes before its own, then the bits above
// its bit in its own byte) and the prefixed ones before it. Only the prefixed fields' bytes are
// on the chain of dependent loads.
MSGFRAME_INLINE int64_t MeasurePlainMessage(const unsigned char *message, size_t length) {
  if (length < MSGFRAME_HEADER_SIZE) return -1;
  const FieldBits bits = LoadBitmap(message + 4) & kSlottedFields;
  std::array<size_t, 9> before;  // the unprefixed fields' bytes of the bitmap bytes before each
  before[0] = MSGFRAME_HEADER_SIZE;
  for (int byte = 0; byte < 8; ++byte)
    before[byte + 1] = before[byte] + kUnprefixedBytes[byte][bits >> (56 - 8 * byte) & 0xFF];
  size_t prefixed = 0;  // the bytes of the prefixed fields so far, prefixes included
  for (FieldBits pending = bits & kPrefixedFields; pending != 0;) {
    const int field = std::countl_zero(pending) + 1;
    pending &= ~FieldBit(field);
    const FieldPlan &plan = FieldPlans[field];
    const int byte = (field - 1) >> 3;
    const unsigned value = static_cast<unsigned>(bits >> (56 - 8 * byte)) & 0xFF;
    const unsigned own = 0x80u >> ((field - 1) & 7);
    const size_t position =
        before[byte] + kUnprefixedBytes[byte][value & ~(2 * own - 1)] + prefixed;
    if (position + plan.LenDigits > length) return -1;  // cut here or before
    uint64_t count;
    if (!ReadDigits(message + position, plan.LenDigits, count) || count > plan.MaxLen) return -1;
    prefixed += plan.LenDigits + static_cast<size_t>(count);
  }
  const size_t position = before[8] + prefixed;
  if (position > length) return -1;
  return static_cast<int64_t>(position);
}

// The same walk over the header and the length prefixes alone, storing nothing: the bytes the
// message takes (12 to 5916), or the negative result DecodeMessage gives for the same bytes, with
// the same fault reported. Never looks at message[length] or beyond; a value's bytes are skipped
// unread. This is how back-to-back messages are split without decoding them. When no observer
// looks on, a plain message takes the plain walk.
// Postcondition: the result equals DecodeMessage's for the same bytes, whole, cut or corrupt.
template <class Observer>
int64_t MeasureMessage(const unsigned char *message, size_t length, Observer &observer) {
  if constexpr (std::is_same_v<Observer, IgnoreFields>) {
    const int64_t plain = MeasurePlainMessage(message, length);
    if (plain >= 0) return plain;
  }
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
