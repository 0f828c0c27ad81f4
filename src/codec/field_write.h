// Writing one field of a message from its slot, into a sink that keeps the bytes or only counts
// them. One instance per field, reached through VisitField.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/bytes.h"
#include "codec/field_plan.h"
#include "codec/number_write.h"
#include "tables/field_table.h"

namespace msgframe {

// Where the encoder's bytes go. The rules below write only when the sink keeps bytes
// (Sink::kWrites) and always advance it by exactly the bytes of the field.
class MessageWriter {
 public:
  static constexpr bool kWrites = true;
  explicit MessageWriter(char *out) : out_(out) {}
  char *Next() const { return out_ + size_; }
  void Advance(size_t count) { size_ += count; }
  size_t Size() const { return size_; }

 private:
  char *out_;
  size_t size_ = 0;
};

// Counts the bytes a message would take without writing any.
class MessageSizer {
 public:
  static constexpr bool kWrites = false;
  char *Next() const { return nullptr; }
  void Advance(size_t count) { size_ += count; }
  size_t Size() const { return size_; }

 private:
  size_t size_ = 0;
};

template <class Sink>
MSGFRAME_INLINE void AppendBytes(Sink &sink, const void *bytes, size_t count) {
  if constexpr (Sink::kWrites) CopyBytes(sink.Next(), bytes, count);
  sink.Advance(count);
}

// Appends exactly width bytes: the text up to its terminator (read from at most limit bytes),
// cut to width, then spaces.
template <class Sink>
MSGFRAME_INLINE void PadText(Sink &sink, const unsigned char *text, size_t limit, size_t width) {
  if constexpr (Sink::kWrites) {
    char *out = sink.Next();
    const size_t cut = std::min(limit, width);
    const size_t kept = std::min(TextLength(text, cut), cut);
    CopyBytes(out, text, kept);
    FillSpaces(out + kept, width - kept);  // the second min only tells the compiler kept <= cut
  }
  sink.Advance(width);
}

template <class Sink>
MSGFRAME_INLINE void AppendLengthPrefix(Sink &sink, size_t length, int digits) {
  if constexpr (Sink::kWrites) WriteLengthPrefix(sink.Next(), length, digits);
  sink.Advance(static_cast<size_t>(digits));
}

// The amount as it travels: the slot's value times the field's factor, in double precision.
// Only for an amount TravelsFinite has passed: the product cannot overflow then.
inline double TravellingAmount(const FieldPlan &plan, const unsigned char *slot) {
  return Load<double>(slot) * plan.Factor;
}

// Whether the amount in slot is finite once scaled, found without an operation that can raise
// a floating-point exception, since a host may have unmasked them. NaN (signalling or quiet)
// and infinity are told by their exponent bits alone. Below 2^1008 no factor up to 2^14 can
// overflow. Above, the product is taken of the value scaled down by 2^64 first: scaling by a
// power of two is exact, so that product rounds as the full one would and is past the scaled
// DBL_MAX exactly when the full one overflows.
inline bool TravelsFinite(const FieldPlan &plan, const unsigned char *slot) {
  constexpr uint64_t kExponentBits = 0x7FF0000000000000;
  const uint64_t exponent = Load<uint64_t>(slot) & kExponentBits;
  if (exponent < uint64_t{1023 + 1008} << 52) return true;
  if (exponent == kExponentBits) return false;
  return std::fabs(Load<double>(slot)) * 0x1p-64 * plan.Factor <= DBL_MAX * 0x1p-64;
}
static_assert([] {
  for (const FieldPlan &plan : FieldPlans)
    if (!(plan.Factor >= 1 && plan.Factor <= 0x1p14)) return false;
  return true;
}());

template <int Field>
MSGFRAME_INLINE WholeNumber NumberOf(const unsigned char *slot) {
  constexpr FieldPlan plan = FieldPlans[Field];
  if constexpr (plan.Class == FieldClass::Amount)
    return AmountNumber(TravellingAmount(plan, slot));
  else
    return IntegerNumber(Load<int32_t>(slot));
}

// A text ends at its terminator, but is never read past its slot less the terminator's byte, nor
// past what its field can carry.
template <int Field>
inline constexpr size_t kTextLimit = std::min<size_t>(FieldPlans[Field].SlotSize - 1u,
                                                      FieldPlans[Field].MaxLen);

// A variable text is its length prefix and the text; the writer puts the prefix in once the
// text's length is known from copying it.
template <int Field, class Sink>
MSGFRAME_INLINE void WriteText(Sink &sink, const unsigned char *slot) {
  constexpr FieldPlan plan = FieldPlans[Field];
  constexpr size_t kDigits = plan.LenDigits;
  if constexpr (kDigits == 0) {
    PadText(sink, slot, kTextLimit<Field>, plan.MaxLen);
  } else if constexpr (Sink::kWrites) {
    char *out = sink.Next();
    const size_t length = TextLength(slot, kTextLimit<Field>);
    CopyBytes(out + kDigits, slot, length);
    WriteLengthPrefix(out, length, kDigits);
    sink.Advance(kDigits + length);
  } else {
    sink.Advance(kDigits + TextLength(slot, kTextLimit<Field>));
  }
}

// Raw bytes always travel whole: MaxLen of them, never padded or cut.
template <int Field, class Sink>
MSGFRAME_INLINE void WriteRaw(Sink &sink, const unsigned char *slot) {
  constexpr FieldPlan plan = FieldPlans[Field];
  if constexpr (plan.LenDigits != 0) AppendLengthPrefix(sink, plan.MaxLen, plan.LenDigits);
  AppendBytes(sink, slot, plan.MaxLen);
}

template <int Field, class Sink>
MSGFRAME_INLINE void WriteNumber(Sink &sink, const unsigned char *slot) {
  constexpr FieldPlan plan = FieldPlans[Field];
  if constexpr (plan.LenDigits == 0) {
    if constexpr (Sink::kWrites) WriteFixedNumber(sink.Next(), NumberOf<Field>(slot), plan.MaxLen);
    sink.Advance(plan.MaxLen);
  } else {
    const WholeNumber number = NumberOf<Field>(slot);
    const size_t length = std::min<size_t>(PlainLength(number), plan.MaxLen);
    AppendLengthPrefix(sink, length, plan.LenDigits);
    if constexpr (Sink::kWrites) WritePlainNumber(sink.Next(), number, length);
    sink.Advance(length);
  }
}

// Writes field from its slot. One instance per field, its columns folded in as constants.
template <int Field, class Sink>
MSGFRAME_INLINE void WriteFieldAt(Sink &sink, const ConstSlotTable &slots) {
  constexpr FieldPlan plan = FieldPlans[Field];
  const unsigned char *slot = slots.Record + plan.Offset;
  if constexpr (plan.Class == FieldClass::Text)
    WriteText<Field>(sink, slot);
  else if constexpr (plan.Class == FieldClass::Raw)
    WriteRaw<Field>(sink, slot);
  else
    WriteNumber<Field>(sink, slot);
}

// Writes the field with the given number (1 to 53); see WriteFieldAt.
template <class Sink>
MSGFRAME_INLINE void WriteField(Sink &sink, int field, const ConstSlotTable &slots) {
  VisitField(field, [&](auto number) MSGFRAME_INLINE_LAMBDA {
    WriteFieldAt<decltype(number)::value>(sink, slots);
  });
}

}  // namespace msgframe
