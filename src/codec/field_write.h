// Writing one field of a message from its slot.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "codec/bytes.h"
#include "codec/field_plan.h"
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
  // For bytes whose count shows only as they are written: fill returns it.
  template <class Measure, class Fill>
  void AppendMeasured(Measure, Fill fill) {
    size_ += fill(out_ + size_);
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
  template <class Measure, class Fill>
  void AppendMeasured(Measure measure, Fill) {
    size_ += measure();
  }
  size_t Size() const { return size_; }

 private:
  size_t size_ = 0;
};

template <class Sink>
void AppendBytes(Sink &sink, const void *bytes, size_t count) {
  sink.Append(count, [&](char *out) { CopyBytes(out, bytes, count); });
}

// Appends exactly width bytes: the text up to its terminator (read from at most limit bytes),
// cut to width, then spaces.
template <class Sink>
void PadText(Sink &sink, const unsigned char *text, size_t limit, size_t width) {
  sink.Append(width, [&](char *out) {
    const size_t cut = std::min(limit, width);
    const size_t kept =
        std::min(CopyUntilNul(reinterpret_cast<unsigned char *>(out), text, cut), cut);
    FillSpaces(out + kept, width - kept);  // the second min only tells the compiler kept <= cut
  });
}

template <class Sink>
void AppendLengthPrefix(Sink &sink, size_t length, int digits) {
  sink.Append(static_cast<size_t>(digits),
              [&](char *out) { WriteLengthPrefix(out, length, digits); });
}

// The amount as it travels: the slot's value times the field's factor, in double precision.
inline double TravellingAmount(const FieldPlan &plan, const unsigned char *slot) {
  return Load<double>(slot) * plan.Factor;
}

template <int Field>
WholeNumber NumberOf(const unsigned char *slot) {
  constexpr FieldPlan plan = FieldPlans[Field];
  if constexpr (plan.Store == FieldStore::Amount)
    return AmountNumber(TravellingAmount(plan, slot));
  else
    return IntegerNumber(Load<int32_t>(slot));
}

// A text ends at its terminator, but is never read past its slot less the terminator's byte, nor
// past what its field can carry.
template <int Field>
inline constexpr size_t kTextLimit = std::min<size_t>(FieldPlans[Field].SlotSize - 1u,
                                                      FieldPlans[Field].MaxLen);

// A variable text is its length prefix and the text; the prefix is written once the text's
// length is known from copying it.
template <int Field, class Sink>
void WriteText(Sink &sink, const unsigned char *slot) {
  constexpr FieldPlan plan = FieldPlans[Field];
  constexpr size_t kDigits = plan.LenDigits;
  if constexpr (kDigits == 0) {
    PadText(sink, slot, kTextLimit<Field>, plan.MaxLen);
  } else {
    sink.AppendMeasured([&] { return kDigits + FindNul(slot, kTextLimit<Field>); },
                        [&](char *out) {
                          const size_t length =
                              CopyUntilNul(reinterpret_cast<unsigned char *>(out + kDigits), slot,
                                           kTextLimit<Field>);
                          WriteLengthPrefix(out, length, kDigits);
                          return kDigits + length;
                        });
  }
}

// Raw bytes always travel whole: MaxLen of them, never padded or cut.
template <int Field, class Sink>
void WriteRaw(Sink &sink, const unsigned char *slot) {
  constexpr FieldPlan plan = FieldPlans[Field];
  if constexpr (plan.LenDigits != 0) AppendLengthPrefix(sink, plan.MaxLen, plan.LenDigits);
  AppendBytes(sink, slot, plan.MaxLen);
}

template <int Field, class Sink>
void WriteNumber(Sink &sink, const unsigned char *slot) {
  constexpr FieldPlan plan = FieldPlans[Field];
  const WholeNumber number = NumberOf<Field>(slot);
  if constexpr (plan.LenDigits == 0) {
    sink.Append(plan.MaxLen, [&](char *out) { WriteFixedNumber(out, number, plan.MaxLen); });
  } else {
    const size_t length = std::min<size_t>(PlainLength(number), plan.MaxLen);
    AppendLengthPrefix(sink, length, plan.LenDigits);
    sink.Append(length, [&](char *out) { WritePlainNumber(out, number, length); });
  }
}

// Writes field from its slot. One instance per field, its columns folded in as constants.
template <int Field, class Sink>
void WriteFieldAt(Sink &sink, const ConstSlotTable &slots) {
  constexpr FieldPlan plan = FieldPlans[Field];
  const unsigned char *slot = slots.Record + plan.Offset;
  if constexpr (plan.Store == FieldStore::Text)
    WriteText<Field>(sink, slot);
  else if constexpr (plan.Store == FieldStore::Raw)
    WriteRaw<Field>(sink, slot);
  else
    WriteNumber<Field>(sink, slot);
}

template <class Sink>
using FieldWriter = void (*)(Sink &, const ConstSlotTable &);

template <class Sink, int... Fields>
constexpr std::array<FieldWriter<Sink>, kSlotCount> MakeFieldWriters(
    std::integer_sequence<int, Fields...>) {
  return {&WriteFieldAt<Fields, Sink>...};
}

// The writer of every field with a slot, by field number.
template <class Sink>
inline constexpr std::array<FieldWriter<Sink>, kSlotCount> FieldWriters =
    MakeFieldWriters<Sink>(std::make_integer_sequence<int, kSlotCount>{});

template <class Sink>
void WriteField(Sink &sink, int field, const ConstSlotTable &slots) {
  FieldWriters<Sink>[field](sink, slots);
}

}  // namespace msgframe
