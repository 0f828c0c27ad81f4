// Writing one field of a message from its slot.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/number_write.h"
#include "tables/field_table.h"

namespace msgframe {

// Puts message bytes into the caller's buffer.
class MessageWriter {
 public:
  explicit MessageWriter(char *out) : out_(out) {}
  template <class Fill>
  void Append(size_t count, Fill fill) {
    fill(out_ + size_);
    size_ += count;
  }
  size_t Size() const { return size_; }

 private:
  char *out_;
  size_t size_ = 0;
};

// Counts the bytes a message would take without writing any.
class MessageSizer {
 public:
  template <class Fill>
  void Append(size_t count, Fill) {
    size_ += count;
  }
  size_t Size() const { return size_; }

 private:
  size_t size_ = 0;
};

template <class Sink>
void AppendBytes(Sink &sink, const void *bytes, size_t count) {
  sink.Append(count, [&](char *out) { std::memcpy(out, bytes, count); });
}

// Appends exactly width bytes: the text's first width bytes, then spaces.
template <class Sink>
void PadText(Sink &sink, const char *text, size_t length, size_t width) {
  sink.Append(width, [&](char *out) {
    const size_t kept = std::min(length, width);
    std::memcpy(out, text, kept);
    std::memset(out + kept, ' ', width - kept);
  });
}

template <class Sink>
void AppendLengthPrefix(Sink &sink, size_t length, int digits) {
  sink.Append(static_cast<size_t>(digits), [&](char *out) {
    WriteFixedNumber(out, IntegerNumber(static_cast<int32_t>(length)), digits);
  });
}

template <class T>
T LoadSlot(const unsigned char *slot) {
  T value;
  std::memcpy(&value, slot, sizeof value);
  return value;
}

// The amount as it travels: the slot's value times the field's factor, in double precision.
inline double TravellingAmount(int field, const unsigned char *slot) {
  return LoadSlot<double>(slot) * AmountFactor(field);
}

inline WholeNumber NumberOf(int field, const unsigned char *slot) {
  if (FieldTable[field].Kind == ValueKind::Double)
    return AmountNumber(TravellingAmount(field, slot));
  return IntegerNumber(LoadSlot<int32_t>(slot));
}

// A text ends at its terminator, but is never read past its slot less the terminator's byte.
inline size_t TextLength(int field, const unsigned char *slot) {
  const auto limit = std::min<size_t>(SlotLayouts[field].Size - 1u, FieldTable[field].MaxLen);
  const void *nul = std::memchr(slot, 0, limit);
  return nul ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - slot) : limit;
}

template <class Sink>
void WriteText(Sink &sink, int field, const unsigned char *slot) {
  const FieldSpec &spec = FieldTable[field];
  const auto text = reinterpret_cast<const char *>(slot);
  if (spec.IsRaw) {  // raw bytes always travel whole: MaxLen of them, never padded or cut
    if (spec.LenDigits) AppendLengthPrefix(sink, spec.MaxLen, spec.LenDigits);
    AppendBytes(sink, text, spec.MaxLen);
    return;
  }
  const size_t length = TextLength(field, slot);
  if (spec.LenDigits == 0) return PadText(sink, text, length, spec.MaxLen);
  AppendLengthPrefix(sink, length, spec.LenDigits);
  AppendBytes(sink, text, length);
}

template <class Sink>
void WriteNumber(Sink &sink, int field, const unsigned char *slot) {
  const FieldSpec &spec = FieldTable[field];
  const WholeNumber number = NumberOf(field, slot);
  if (spec.LenDigits == 0) {
    sink.Append(spec.MaxLen, [&](char *out) { WriteFixedNumber(out, number, spec.MaxLen); });
    return;
  }
  const size_t length = std::min<size_t>(PlainLength(number), spec.MaxLen);
  AppendLengthPrefix(sink, length, spec.LenDigits);
  sink.Append(length, [&](char *out) { WritePlainNumber(out, number, length); });
}

template <class Sink>
void WriteField(Sink &sink, int field, const unsigned char *slot) {
  if (FieldTable[field].Kind == ValueKind::Text)
    WriteText(sink, field, slot);
  else
    WriteNumber(sink, field, slot);
}

}  // namespace msgframe
