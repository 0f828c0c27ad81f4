#include "codec/check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// A terminated text that fits its slot fits its field too, so only a slot without a terminator
// loses bytes on the way.
constexpr bool TextSlotsFitTheirFields() {
  for (const FieldPlan &plan : FieldPlans)
    if (plan.Class == FieldClass::Text && plan.SlotSize - 1 > plan.MaxLen) return false;
  return true;
}
static_assert(TextSlotsFitTheirFields());

// The finding for one field, or 0. For a number, text[0, length) is its field's text as Pack
// writes it: what UnPack reads back from it (a scaled amount divided back into the record's unit
// as the decoder divides it) is compared with the slot. Texts and raw slots need no text.
template <int Field>
MSGFRAME_INLINE int32_t FindingAt(const ConstSlotTable &slots, const char *text, size_t length) {
  constexpr FieldPlan plan = FieldPlans[Field];
  const unsigned char *slot = slots.Record + plan.Offset;
  if constexpr (plan.Class == FieldClass::Raw) {
    return 0;  // raw bytes always travel whole
  } else if constexpr (plan.Class == FieldClass::Text) {
    return TextLength(slot, plan.SlotSize) == plan.SlotSize ? MSGFRAME_FINDING_TEXT_CUT : 0;
  } else {
    // The value read as the decoder stores it, into a slot cleared as it clears one (a text
    // without digits leaves it so); the length prefix, if the field has one, is the writer's.
    static_assert(plan.SlotSize <= 8);
    alignas(8) unsigned char read[8] = {};
    StoreValue<Field>(read, text + plan.LenDigits, length - plan.LenDigits);
    bool same;
    if constexpr (plan.Class == FieldClass::Amount) {
      double value = Load<double>(read);
      if constexpr ((FieldBit(Field) & kScaledFields) != 0)
        value = UnscaledAmount(value, plan.Factor);
      same = value == Load<double>(slot);  // -0.0 and +0.0 are the same amount
    } else {
      same = Load<int32_t>(read) == Load<int32_t>(slot);
    }
    if (same) return 0;
    return PlainLength(NumberOf<Field>(slot)) > plan.MaxLen ? MSGFRAME_FINDING_CUT
                                                            : MSGFRAME_FINDING_ROUNDED;
  }
}

// A finding kept, the first capacity of them; all counted.
MSGFRAME_INLINE void Note(int field, int32_t kind, MsgFrameFinding *findings, int32_t capacity,
                          int32_t &count) {
  if (kind == 0) return;
  if (count < capacity) findings[count] = {field, kind};
  ++count;
}

}  // namespace

int32_t CheckFields(FieldBits bits, const ConstSlotTable &slots, MsgFrameFinding *findings,
                    int32_t capacity) {
  int32_t count = 0;
  WalkFields(bits, [&](int field) {
    VisitField(field, [&](auto number) {
      constexpr int kField = decltype(number)::value;
      constexpr FieldPlan plan = FieldPlans[kField];
      if constexpr (plan.Class == FieldClass::Integer || plan.Class == FieldClass::Amount) {
        // The field's text, as Pack writes it. The reader loads whole words, which never pass
        // the text's end; a buffer of at least 16 bytes lets the compiler see so for the
        // shortest fields too, whatever length it assumes.
        char text[std::max(plan.LenDigits + plan.MaxLen, 16)];
        MessageWriter writer(text);
        WriteFieldAt<kField>(writer, slots);
        Note(kField, FindingAt<kField>(slots, text, writer.Size()), findings, capacity, count);
      } else {
        Note(kField, FindingAt<kField>(slots, nullptr, 0), findings, capacity, count);
      }
    });
    return 0;
  });
  return count;
}

int32_t CheckMessage(const MsgRecord &rec, MsgFrameFinding *findings, int32_t capacity) {
  EncodingPlan plan;
  if (const int32_t refused = PlanMessage(rec, plan); refused < 0) return refused;
  return CheckFields(plan.Bits, plan.Slots, findings, capacity);
}

// The walk of the encoder, each number read back from the bytes it has just written: they are
// the text CheckFields writes for it, since both come from the same field writer.
int32_t EncodeAndCheck(char *out, const MsgRecord &rec, CheckedMessage &checked) {
  EncodingPlan plan;
  if (const int32_t refused = PlanMessage(rec, plan); refused < 0) {
    checked.Count = -1;
    return refused;
  }
  checked.Bits = plan.Bits;
  checked.Count = 0;
  const int64_t length =
      WriteMessage(MessageWriter(out), plan.Bitmap, plan.Bits, plan.Slots,
                   [&](auto number, size_t begin, size_t end) MSGFRAME_INLINE_LAMBDA {
                     constexpr int kField = decltype(number)::value;
                     Note(kField, FindingAt<kField>(plan.Slots, out + begin, end - begin),
                          checked.Findings, kSlotCount, checked.Count);
                   });
  return static_cast<int32_t>(length);
}

}  // namespace msgframe
