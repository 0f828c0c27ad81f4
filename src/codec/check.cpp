#include "codec/check.h"

#include <cstddef>
#include <cstdint>

#include "codec/bitmap_walk.h"
#include "codec/bytes.h"
#include "codec/encoder.h"
#include "codec/field_plan.h"
#include "codec/field_read.h"
#include "codec/field_write.h"
#include "codec/number_write.h"
#include "msgframe.h"
#include "tables/field_table.h"

namespace msgframe {
namespace {

inline constexpr FieldBits kNumberFields = FieldsWhere([](const FieldSpec &spec) {
  return ClassOf(spec) == FieldClass::Integer || ClassOf(spec) == FieldClass::Amount;
});

// A terminated text that fits its slot fits its field too, so only a slot without a terminator
// loses bytes on the way.
constexpr bool TextSlotsFitTheirFields() {
  for (const FieldPlan &plan : FieldPlans)
    if (plan.Class == FieldClass::Text && plan.SlotSize - 1 > plan.MaxLen) return false;
  return true;
}
static_assert(TextSlotsFitTheirFields());

// A number's field text, text[0, length) as Pack writes it, read into the same slot of back as
// UnPack reads it (a text without digits leaves the slot as the reset left it).
template <int Field>
MSGFRAME_INLINE void ReadNumberBack(const char *text, size_t length, unsigned char *back) {
  const MessageView<true> view{reinterpret_cast<const unsigned char *>(text), length};
  IgnoreFields observer;
  ReadFieldAt<Field>(view, 0, back, observer);
}

// A number's field text as Pack writes it, read back into back. Texts and raw slots need no
// read back.
template <int Field>
MSGFRAME_INLINE void ReadBack(const ConstSlotTable &slots, unsigned char *back) {
  constexpr FieldPlan plan = FieldPlans[Field];
  if constexpr (plan.Class == FieldClass::Integer || plan.Class == FieldClass::Amount) {
    char text[plan.LenDigits + plan.MaxLen];
    MessageWriter writer(text);
    WriteFieldAt<Field>(writer, slots);
    ReadNumberBack<Field>(text, writer.Size(), back);
  }
}

// The finding for one field, or 0: back holds the numbers as UnPack gives them back.
template <int Field>
MSGFRAME_INLINE int32_t FindingAt(const ConstSlotTable &slots, const unsigned char *back) {
  constexpr FieldPlan plan = FieldPlans[Field];
  const unsigned char *slot = slots.Record + plan.Offset;
  if constexpr (plan.Class == FieldClass::Raw) {
    return 0;  // raw bytes always travel whole
  } else if constexpr (plan.Class == FieldClass::Text) {
    return TextLength(slot, plan.SlotSize) == plan.SlotSize ? MSGFRAME_FINDING_TEXT_CUT : 0;
  } else {
    const unsigned char *read = back + plan.Offset;
    bool same;
    if constexpr (plan.Class == FieldClass::Amount)
      same = Load<double>(read) == Load<double>(slot);  // -0.0 and +0.0 are the same amount
    else
      same = Load<int32_t>(read) == Load<int32_t>(slot);
    if (same) return 0;
    return PlainLength(NumberOf<Field>(slot)) > plan.MaxLen ? MSGFRAME_FINDING_CUT
                                                            : MSGFRAME_FINDING_ROUNDED;
  }
}

// The findings once back holds every announced number as read back (scaled amounts still in
// the travelling unit): counted, and the first capacity written, in field order.
int32_t Findings(FieldBits bits, const ConstSlotTable &slots, MsgRecord &back,
                 MsgFrameFinding *findings, int32_t capacity) {
  if (bits & kScaledFields) UnscaleAmountsOf(back, bits);
  const unsigned char *backBytes = reinterpret_cast<const unsigned char *>(&back);
  int32_t count = 0;
  WalkFields(bits, [&](int field) {
    const int32_t kind = VisitField(
        field, [&](auto number) { return FindingAt<decltype(number)::value>(slots, backBytes); });
    if (kind != 0) {
      if (count < capacity) findings[count] = {field, kind};
      ++count;
    }
    return 0;
  });
  return count;
}

}  // namespace

int32_t CheckFields(FieldBits bits, const ConstSlotTable &slots, MsgFrameFinding *findings,
                    int32_t capacity) {
  MsgRecord back;
  ClearRecord(back);
  unsigned char *backBytes = reinterpret_cast<unsigned char *>(&back);
  WalkFields(bits & kNumberFields, [&](int field) {
    return VisitField(field, [&](auto number) {
      ReadBack<decltype(number)::value>(slots, backBytes);
      return 0;
    });
  });
  return Findings(bits, slots, back, findings, capacity);
}

int32_t CheckMessage(const MsgRecord &rec, MsgFrameFinding *findings, int32_t capacity) {
  EncodingPlan plan;
  if (const int32_t refused = PlanMessage(rec, plan); refused < 0) return refused;
  return CheckFields(plan.Bits, plan.Slots, findings, capacity);
}

// The walk of the encoder, each number read back from the bytes it has just written: they are
// the text ReadBack writes for it, since both come from the same field writer.
int32_t EncodeAndCheck(char *out, const MsgRecord &rec, CheckedMessage &checked) {
  EncodingPlan plan;
  if (const int32_t refused = PlanMessage(rec, plan); refused < 0) {
    checked.Count = -1;
    return refused;
  }
  checked.Bitmap = plan.Bitmap;
  MsgRecord back;
  ClearRecord(back);
  unsigned char *backBytes = reinterpret_cast<unsigned char *>(&back);
  const int64_t length = WriteMessage(
      MessageWriter(out), plan.Bitmap, plan.Bits, plan.Slots,
      [&](int field, size_t begin, size_t end) MSGFRAME_INLINE_LAMBDA {
        if (!(FieldBit(field) & kNumberFields)) return;
        VisitField(field, [&](auto number) MSGFRAME_INLINE_LAMBDA {
          constexpr int kField = decltype(number)::value;
          constexpr FieldPlan kPlan = FieldPlans[kField];
          if constexpr (kPlan.Class == FieldClass::Integer || kPlan.Class == FieldClass::Amount)
            ReadNumberBack<kField>(out + begin, end - begin, backBytes);
        });
      });
  checked.Count = Findings(plan.Bits, plan.Slots, back, checked.Findings, kSlotCount);
  return static_cast<int32_t>(length);
}

}  // namespace msgframe
