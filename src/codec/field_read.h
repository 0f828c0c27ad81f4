// Reading one field of a message into its slot.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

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

struct MessageCursor {
  const unsigned char *Message;
  size_t Position;
  size_t Length;

  size_t Remaining() const { return Length - Position; }
  const char *Here() const { return reinterpret_cast<const char *>(Message + Position); }
};

// A length prefix reads like an integer field; only 0 to MaxLen is a length.
inline std::optional<ReadFault> LengthFault(bool hasDigits, int64_t length, int32_t maxLen) {
  if (!hasDigits) return ReadFault::PrefixNotNumber;
  if (length < 0) return ReadFault::PrefixNegative;
  if (length > maxLen) return ReadFault::PrefixTooLong;
  return std::nullopt;
}

// A text stops at a NUL inside its bytes and never grows past its slot, less the terminator.
inline void StoreText(unsigned char *slot, size_t slotSize, const char *value, size_t length) {
  const void *nul = std::memchr(value, 0, length);
  size_t stored = nul ? static_cast<size_t>(static_cast<const char *>(nul) - value) : length;
  stored = std::min(stored, slotSize - 1);
  std::memcpy(slot, value, stored);
  slot[stored] = 0;
}

inline void StoreValue(int field, unsigned char *slot, const char *value, size_t length) {
  const FieldSpec &spec = FieldTable[field];
  switch (spec.Kind) {
    case ValueKind::Text:
      if (spec.IsRaw)
        std::memcpy(slot, value, length);  // raw: no terminator, the byte after keeps its value
      else
        StoreText(slot, SlotLayouts[field].Size, value, length);
      return;
    case ValueKind::Int:
    case ValueKind::Long: {
      int64_t number;
      if (ReadInteger(value, length, number)) {
        const auto stored = static_cast<int32_t>(number);
        std::memcpy(slot, &stored, sizeof stored);
      }
      return;
    }
    case ValueKind::Double: {
      double number;
      if (ReadAmount(value, length, number)) std::memcpy(slot, &number, sizeof number);
      return;
    }
  }
}

// Reads field's prefix (if any) and value at the cursor into slot and moves the cursor past them.
template <class Observer>
int32_t ReadField(MessageCursor &cursor, int field, unsigned char *slot, Observer &observer) {
  const FieldSpec &spec = FieldTable[field];
  FieldExtent extent{field, cursor.Position, cursor.Position, spec.MaxLen};
  const auto fail = [&](ReadFault fault) {
    observer.OnFault(extent, fault);
    return ResultOf(fault);
  };
  if (spec.LenDigits != 0) {
    const auto digits = static_cast<size_t>(spec.LenDigits);
    if (cursor.Remaining() < digits) return fail(ReadFault::PrefixCut);
    int64_t length = 0;
    const bool hasDigits = ReadInteger(cursor.Here(), digits, length);
    extent.Length = length;
    if (const auto fault = LengthFault(hasDigits, length, spec.MaxLen)) return fail(*fault);
    cursor.Position += digits;
    extent.ValueOffset = cursor.Position;
  }
  const auto length = static_cast<size_t>(extent.Length);
  if (cursor.Remaining() < length) return fail(ReadFault::ValueCut);
  StoreValue(field, slot, cursor.Here(), length);
  cursor.Position += length;
  observer.OnField(extent);
  return 0;
}

}  // namespace msgframe
