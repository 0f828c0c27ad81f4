// Reading one field of a message into its slot: its length prefix, its bounds, its value by its
// class. One instance per field, reached through VisitField.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/bytes.h"
#include "codec/field_plan.h"
#include "codec/number_read.h"
#include "tables/field_table.h"

namespace msgframe {

// Why a message could not be read.
enum class ReadFault {
  HeaderCut,        // fewer than 12 bytes
  PrefixCut,        // the message ends inside a length prefix
  PrefixNotNumber,  // no digit after the white space and sign
  PrefixNegative,
  PrefixTooLong,  // more than the field's MaxLen
  ValueCut,       // the message ends inside a field's value
};

constexpr int32_t ResultOf(ReadFault fault) {
  switch (fault) {
    case ReadFault::PrefixNotNumber:
    case ReadFault::PrefixNegative:
    case ReadFault::PrefixTooLong:
      return MSGFRAME_BAD_LENGTH;
    default:
      return MSGFRAME_TRUNCATED;
  }
}

// Where a field lies in the message. Length is the value's length once it is known (for a fault in
// a prefix, the number the prefix holds, if any).
struct FieldExtent {
  int Field = 0;
  size_t Offset = 0;       // first byte of the field, prefix included
  size_t ValueOffset = 0;  // first byte of the value
  int64_t Length = 0;
};

// The decoder's observer hooks; the exports use this one, which compiles away.
struct IgnoreFields {
  void OnField(const FieldExtent &) {}
  void OnFault(const FieldExtent &, ReadFault) {}
};

// A text stops at a NUL inside its bytes and never grows past its slot, less the terminator:
// its bytes up to the first NUL among the first count, then the terminator. Out of line, for the
// variable texts (whose copy outweighs the call) and a fixed text that holds a NUL.
void StoreTextUpTo(unsigned char *slot, const unsigned char *value, size_t count);

// A fixed text (its MaxLen bytes, a constant) without a NUL, the common case, is copied inline;
// anything else goes to StoreTextUpTo.
template <int Field>
MSGFRAME_INLINE void StoreText(unsigned char *slot, const char *value, size_t length) {
  constexpr FieldPlan plan = FieldPlans[Field];
  constexpr size_t kRoom = plan.SlotSize - 1u;
  const auto *bytes = reinterpret_cast<const unsigned char *>(value);
  if constexpr (plan.LenDigits == 0) {
    constexpr size_t kKept = std::min<size_t>(plan.MaxLen, kRoom);
    if (length == plan.MaxLen && CopyWithoutNul(slot, bytes, kKept)) {
      slot[kKept] = 0;
      return;
    }
  }
  StoreTextUpTo(slot, bytes, std::min(length, kRoom));
}

template <int Field>
MSGFRAME_INLINE void StoreValue(unsigned char *slot, const char *value, size_t length) {
  constexpr FieldClass kClass = FieldPlans[Field].Class;
  if constexpr (kClass == FieldClass::Raw) {
    CopyBytes(slot, value, length);  // no terminator: the byte after keeps its value
  } else if constexpr (kClass == FieldClass::Text) {
    StoreText<Field>(slot, value, length);
  } else if constexpr (kClass == FieldClass::Integer) {
    int64_t number = 0;  // a text without a digit reads as 0, the reset value
    ReadInteger(value, length, number);
    Store(slot, static_cast<int32_t>(number));
  } else {
    double number = 0.0;
    ReadAmount(value, length, number);
    Store(slot, number);
  }
}

// The message being read. A bounded view checks every read against Length; an unbounded one
// reads a message its caller vouches for as whole, which never takes more than the largest
// message's bytes.
template <bool Bounded>
struct MessageView {
  const unsigned char *Bytes;
  size_t Length;

  const char *At(size_t position) const { return reinterpret_cast<const char *>(Bytes + position); }
  bool Holds(size_t position, size_t count) const {
    if constexpr (Bounded)
      return Length - position >= count;
    else
      return true;
  }
};

template <class Observer>
MSGFRAME_INLINE int64_t Refuse(Observer &observer, const FieldExtent &extent, ReadFault fault) {
  observer.OnFault(extent, fault);
  return ResultOf(fault);
}

// Reads field's prefix (if any) and value at position into its slot; without Stores only the
// prefix is read and the value skipped (record is then not touched). Returns the position after
// them, or a negative result. One instance per field, its columns folded in as constants.
template <int Field, bool Bounded, class Observer, bool Stores = true>
MSGFRAME_INLINE int64_t ReadFieldAt(MessageView<Bounded> message, size_t position,
                                    unsigned char *record, Observer &observer) {
  constexpr FieldPlan plan = FieldPlans[Field];
  const size_t start = position;
  int64_t length = plan.MaxLen;
  if constexpr (plan.LenDigits != 0) {
    if (!message.Holds(position, plan.LenDigits))
      return Refuse(observer, {Field, start, start, length}, ReadFault::PrefixCut);
    // A length prefix reads like an integer field; only 0 to MaxLen is a length.
    if (!ReadInteger(message.At(position), plan.LenDigits, length))
      return Refuse(observer, {Field, start, start, 0}, ReadFault::PrefixNotNumber);
    if (length < 0 || length > plan.MaxLen) {
      const auto fault = length < 0 ? ReadFault::PrefixNegative : ReadFault::PrefixTooLong;
      return Refuse(observer, {Field, start, start, length}, fault);
    }
    position += plan.LenDigits;
  }
  const FieldExtent extent{Field, start, position, length};
  const auto count = static_cast<size_t>(length);
  if (!message.Holds(position, count)) return Refuse(observer, extent, ReadFault::ValueCut);
  if constexpr (Stores) StoreValue<Field>(record + plan.Offset, message.At(position), count);
  observer.OnField(extent);
  return static_cast<int64_t>(position + count);
}

// Reads the field with the given number (1 to 53) at position; see ReadFieldAt.
template <bool Bounded, bool Stores, class Observer>
MSGFRAME_INLINE int64_t ReadField(int field, MessageView<Bounded> message, size_t position,
                                  unsigned char *record, Observer &observer) {
  return VisitField(field, [&](auto number) MSGFRAME_INLINE_LAMBDA {
    return ReadFieldAt<decltype(number)::value, Bounded, Observer, Stores>(message, position,
                                                                           record, observer);
  });
}

}  // namespace msgframe
