// The round trip over any record with a catalogued pair: UnPackN takes back exactly the bytes
// Pack wrote, each field reads back as it was sent, the record read back packs to a message of
// the same length, and from there on the trip is a fixed point. The first trip may drop only
// the signs the format cannot carry: a width-1 integer's lone "-" (read back as 0) and the "-"
// of an amount that rounds to -0 (read back as -0.0, then written as 0).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "codec/bitmap_walk.h"
#include "fuzz_support.h"
#include "msgframe.h"
#include "tables/field_table.h"

namespace msgframe::fuzz {
namespace {

GuardedRecord guarded;
MsgRecord back, again;
char first[MSGFRAME_MAX_PACKED], second[MSGFRAME_MAX_PACKED], third[MSGFRAME_MAX_PACKED];

// UnPackN over an exactly sized heap copy of the message, into a marked record.
int32_t ReadBack(const char *message, int32_t length, MsgRecord &rec) {
  const auto copy = std::make_unique<char[]>(static_cast<size_t>(length));
  std::memcpy(copy.get(), message, static_cast<size_t>(length));
  std::memset(&rec, kRecordMark, sizeof rec);
  return UnPackN(copy.get(), length, &rec);
}

int64_t PowerOfTen(int exponent) {
  int64_t power = 1;
  while (exponent-- > 0)
    power *= 10;
  return power;
}

template <class T>
T Load(const unsigned char *slot) {
  T value;
  std::memcpy(&value, slot, sizeof value);
  return value;
}

void CheckText(int field, const unsigned char *sent, const unsigned char *read) {
  const FieldSpec &spec = FieldTable[field];
  const size_t slotSize = SlotLayouts[field].Size;
  if (spec.IsRaw) {  // MaxLen bytes travel; the slot's byte after them is no part of the value
    FUZZ_CHECK(std::memcmp(sent, read, static_cast<size_t>(spec.MaxLen)) == 0);
    FUZZ_CHECK(slotSize == static_cast<size_t>(spec.MaxLen) || read[spec.MaxLen] == kRecordMark);
    return;
  }
  // A text is what comes before its terminator, never more than the slot holds or MaxLen; a
  // fixed text comes back filled with spaces to its width.
  const size_t limit = std::min(slotSize - 1, static_cast<size_t>(spec.MaxLen));
  const void *nul = std::memchr(sent, 0, limit);
  const size_t length =
      nul ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - sent) : limit;
  const size_t expected = spec.LenDigits ? length : static_cast<size_t>(spec.MaxLen);
  FUZZ_CHECK(std::memcmp(sent, read, length) == 0);
  for (size_t i = length; i < expected; ++i)
    FUZZ_CHECK(read[i] == ' ');
  FUZZ_CHECK(read[expected] == 0);
}

// An integer that fits its width, sign included, comes back whole.
void CheckInteger(int field, const unsigned char *sent, const unsigned char *read) {
  const int width = FieldTable[field].MaxLen;
  const int64_t value = Load<int32_t>(sent);
  const bool fits = value >= 0 ? value < PowerOfTen(width) : -value < PowerOfTen(width - 1);
  if (fits) FUZZ_CHECK(Load<int32_t>(read) == value);
}

// An amount that fits its width comes back within half a unit of the message (a hundredth for
// most scaled fields), give or take the rounding of the scaling itself.
void CheckAmount(int field, const unsigned char *sent, const unsigned char *read) {
  const double factor = AmountFactor(field);
  const double travelling = Load<double>(sent) * factor;
  const auto limit = static_cast<double>(PowerOfTen(FieldTable[field].MaxLen - 1) - 1);
  if (std::fabs(travelling) >= limit) return;
  const double error = std::fabs(Load<double>(read) * factor - travelling);
  FUZZ_CHECK(error <= 0.5 + std::fabs(travelling) * 1e-15);
}

// A field the message does not carry holds the decoder's reset value.
void CheckReset(int field, const unsigned char *read) {
  switch (ClassOf(field)) {
    case FieldClass::Text:
    case FieldClass::Raw:
      FUZZ_CHECK(read[0] == 0);
      return;
    case FieldClass::Integer:
      FUZZ_CHECK(Load<int32_t>(read) == 0);
      return;
    case FieldClass::Amount:
      FUZZ_CHECK(Load<uint64_t>(read) == 0);  // +0.0
      return;
  }
}

void CheckReadBack(const MsgRecord &sent, const MsgRecord &read, FieldBits bits) {
  FUZZ_CHECK(std::memcmp(read.MsgType, sent.MsgType, sizeof read.MsgType) == 0);
  for (int field = 1; field < kSlotCount; ++field) {
    const unsigned char *was = SlotOf(sent, field);
    const unsigned char *now = SlotOf(read, field);
    if (!(bits & FieldBit(field))) {
      CheckReset(field, now);
      continue;
    }
    switch (ClassOf(field)) {
      case FieldClass::Text:
      case FieldClass::Raw:
        CheckText(field, was, now);
        break;
      case FieldClass::Integer:
        CheckInteger(field, was, now);
        break;
      case FieldClass::Amount:
        CheckAmount(field, was, now);
        break;
    }
  }
}

size_t FieldSize(int field, const char *at) {
  const FieldSpec &spec = FieldTable[field];
  size_t length = static_cast<size_t>(spec.MaxLen);
  if (spec.LenDigits) {
    length = 0;
    for (int i = 0; i < spec.LenDigits; ++i)
      length = length * 10 + static_cast<size_t>(at[i] - '0');
  }
  return static_cast<size_t>(spec.LenDigits) + length;
}

bool IsDroppedSign(int field, const char *sent, const char *resent, size_t size) {
  const FieldClass kind = ClassOf(field);
  if (kind == FieldClass::Text || kind == FieldClass::Raw || sent[0] != '-' || resent[0] != '0')
    return false;
  if (std::memcmp(sent + 1, resent + 1, size - 1) != 0) return false;
  if (kind == FieldClass::Integer) return size == 1;
  for (size_t i = 1; i < size; ++i)
    if (sent[i] != '0') return false;
  return true;
}

// Walks the first message field by field: every field is where its row puts it, and a field
// differs in the second message only by a sign the format cannot carry.
void CheckOnlySignsDropped(const char *sent, const char *resent, int32_t length) {
  FUZZ_CHECK(std::memcmp(sent, resent, MSGFRAME_HEADER_SIZE) == 0);
  size_t at = MSGFRAME_HEADER_SIZE;
  WalkFields(LoadBitmap(reinterpret_cast<const unsigned char *>(sent) + 4), [&](int field) {
    const size_t size = FieldSize(field, sent + at);
    FUZZ_CHECK(at + size <= static_cast<size_t>(length));
    if (std::memcmp(sent + at, resent + at, size) != 0)
      FUZZ_CHECK(IsDroppedSign(field, sent + at, resent + at, size));
    at += size;
    return 0;
  });
  FUZZ_CHECK(at == static_cast<size_t>(length));
}

}  // namespace
}  // namespace msgframe::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace msgframe::fuzz;
  MsgRecord &rec = guarded.Record();
  const RecordInput input = ReadRecordInput(data, size, rec, true);
  const int32_t length = Pack(first, rec);
  guarded.CheckGuards();
  if (length < 0) {
    FUZZ_CHECK(length == MSGFRAME_NOT_FINITE);
    return 0;
  }
  FUZZ_CHECK(ReadBack(first, length, back) == length);
  CheckTextsTerminated(back);
  CheckReadBack(rec, back, msgframe::LoadBitmap(input.Row->Bitmap));

  FUZZ_CHECK(Pack(second, back) == length);
  CheckOnlySignsDropped(first, second, length);
  FUZZ_CHECK(ReadBack(second, length, again) == length);
  FUZZ_CHECK(Pack(third, again) == length);
  FUZZ_CHECK(std::memcmp(second, third, static_cast<size_t>(length)) == 0);
  return 0;
}
