// The findings of each field class at the edges of its numbers, for every field with a slot
// (some are announced by no catalogue row, so the export alone cannot reach them).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "codec/check.h"
#include "codec/encoder.h"
#include "msgframe.h"
#include "support/random_record.h"
#include "support/records.h"
#include "tables/catalog.h"
#include "tables/field_table.h"

namespace msgframe {
namespace {

constexpr int32_t kNone = 0;
constexpr int32_t kCut = MSGFRAME_FINDING_CUT;
constexpr int32_t kRounded = MSGFRAME_FINDING_ROUNDED;
constexpr int32_t kTextCut = MSGFRAME_FINDING_TEXT_CUT;

// A zero record with bytes at the start of field's slot.
MsgRecord RecordWith(int field, const void *bytes, size_t size) {
  MsgRecord rec = testing::ZeroRecord();
  SlotTable slots;
  BindSlots(slots, rec);
  std::memcpy(slots[field], bytes, size);
  return rec;
}

// The finding for field alone, or kNone.
int32_t FindingOf(const MsgRecord &rec, int field) {
  ConstSlotTable slots;
  BindSlots(slots, rec);
  MsgFrameFinding findings[2];
  const int32_t count = CheckFields(FieldBit(field), slots, findings, 2);
  if (count == 0) return kNone;
  EXPECT_EQ(count, 1);
  EXPECT_EQ(findings[0].Field, field);
  return findings[0].Kind;
}

struct IntegerCase {
  int Field;  // widths: 14 is 1, 9 is 2, 30 is 4, 5 is 6
  int32_t Value;
  int32_t Kind;
};

TEST(CheckFields, FindsIntegersWiderThanTheirField) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const IntegerCase cases[] = {
      {14, 0, kNone},     {14, 9, kNone},     {14, 10, kCut},     {14, -1, kCut},
      {14, -9, kCut},     {14, kMin, kCut},   {9, 99, kNone},     {9, 100, kCut},
      {9, -9, kNone},     {9, -10, kCut},     {30, 9999, kNone},  {30, 10000, kCut},
      {30, -999, kNone},  {30, -1000, kCut},  {5, 999999, kNone}, {5, 1000000, kCut},
      {5, 1234567, kCut}, {5, -99999, kNone}, {5, -100000, kCut}, {5, kMax, kCut},
      {5, kMin, kCut},    {44, 42, kNone},    {46, -10, kCut},    {21, 7, kNone},
  };
  for (const IntegerCase &c : cases) {
    SCOPED_TRACE("field " + std::to_string(c.Field) + " value " + std::to_string(c.Value));
    EXPECT_EQ(FindingOf(RecordWith(c.Field, &c.Value, sizeof c.Value), c.Field), c.Kind);
  }
}

struct AmountCase {
  int Field;  // 4: width 14, units; 8: width 12, hundredths; 49: width 8, hundredths;
              // 32: width 4, ten-thousandths
  double Value;
  int32_t Kind;
};

TEST(CheckFields, FindsAmountsCutOrRounded) {
  const AmountCase cases[] = {
      // units, width 14
      {4, 12, kNone},
      {4, 1.5, kRounded},
      {4, 0.5, kRounded},
      {4, 99999999999999, kNone},
      {4, 1e14, kCut},
      {4, -9999999999999, kNone},
      {4, -1e13, kCut},
      {4, -0.4, kRounded},  // travels as -0, which reads back as -0.0
      {4, -0.0, kNone},
      // hundredths, width 12
      {8, 0.29, kNone},  // 28.999999999999996 hundredths travel as 29
      {8, 12.34, kNone},
      {8, 12.345, kRounded},
      {8, -12.345, kRounded},
      {8, 0.005, kRounded},
      {8, -0.001, kRounded},
      {8, -0.0, kNone},
      {8, 1e-300, kRounded},
      {8, 9999999999.99, kNone},
      {8, 1e10, kCut},
      {8, 1e10 + 0.001, kCut},  // a cut before a rounding
      {8, 1e12, kCut},          // travels as 100000000000: 1,000,000,000.00
      {8, -999999999.99, kNone},
      {8, -1e9, kCut},
      // hundredths, width 8
      {49, 999999.99, kNone},
      {49, 1000000, kCut},
      {49, -99999.99, kNone},
      {49, -100000, kCut},
      {49, 0.125, kRounded},
      // ten-thousandths, width 4
      {32, 0.9999, kNone},
      {32, 0.0001, kNone},
      {32, 1, kCut},
      {32, 0.00005, kRounded},
      {32, 0.12345, kRounded},
      {32, -0.0999, kNone},
      {32, -0.1, kCut},
      // from 1e17 up an amount keeps 17 significant digits, then zeros: always wider than 14
      {4, 99999999999999984.0, kCut},  // the largest double below 1e17
      {4, 1e17, kCut},
      {4, 1.2345678901234567e20, kCut},
      {8, 1e15, kCut},  // 1e17 hundredths
  };
  for (const AmountCase &c : cases) {
    SCOPED_TRACE("field " + std::to_string(c.Field) + " value " + std::to_string(c.Value));
    EXPECT_EQ(FindingOf(RecordWith(c.Field, &c.Value, sizeof c.Value), c.Field), c.Kind);
  }
}

struct TextCase {
  int Field;
  std::string Bytes;  // the slot's bytes from its start; the rest stays 0
  int32_t Kind;
};

TEST(CheckFields, FindsTextSlotsWithoutATerminator) {
  const TextCase cases[] = {
      {2, "AB", kNone},  // fixed 2 in a 3-byte slot
      {2, "ABC", kTextCut},
      {2, std::string("A\0C", 3), kNone},
      {10, std::string(20, 'x'), kNone},
      {10, std::string(21, 'x'), kTextCut},
      {3, std::string(50, 'v'), kNone},  // variable, 2-digit length
      {3, std::string(51, 'v'), kTextCut},
      {19, "SIXSIX", kNone},  // carries 10, holds 6
      {19, "SEVENSE", kTextCut},
      {38, std::string(999, 'L'), kNone},
      {38, std::string(1000, 'L'), kTextCut},
      {38, std::string(500, 'L') + '\0' + std::string(499, 'M'), kNone},
      {22, "\x01\x02\x03\x04\x05\x06\x07\x08\x09", kNone},  // raw: always whole
      {36, "RAWRAW", kNone},
  };
  for (const TextCase &c : cases) {
    SCOPED_TRACE("field " + std::to_string(c.Field) + " " + std::to_string(c.Bytes.size()) +
                 " bytes");
    ASSERT_LE(c.Bytes.size(), size_t{SlotLayouts[c.Field].Size});
    EXPECT_EQ(FindingOf(RecordWith(c.Field, c.Bytes.data(), c.Bytes.size()), c.Field), c.Kind);
  }
}

// Several fields at once: one finding each, in field order; fields without a slot are ignored.
TEST(CheckFields, ReportsEachFieldOnceInFieldOrder) {
  MsgRecord rec = testing::ZeroRecord();
  rec.Fld49 = 1e7 + 0.001;  // wider and with more decimals: a cut only
  rec.Fld32 = 0.00005;
  rec.Fld14 = -1;
  std::memset(rec.Fld53, 'x', sizeof rec.Fld53);
  ConstSlotTable slots;
  BindSlots(slots, rec);
  const FieldBits bits = FieldBit(53) | FieldBit(49) | FieldBit(32) | FieldBit(14) | FieldBit(5) |
                         FieldBit(54) | FieldBit(64);
  MsgFrameFinding findings[8];
  ASSERT_EQ(CheckFields(bits, slots, findings, 8), 4);
  const MsgFrameFinding expected[] = {{14, kCut}, {32, kRounded}, {49, kCut}, {53, kTextCut}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(findings[i].Field, expected[i].Field) << i;
    EXPECT_EQ(findings[i].Kind, expected[i].Kind) << i;
  }
}

// One walk for the message and the check: the bytes the encoder writes, the findings the check
// finds (the sign drops and text slots without a terminator among them), the refusals the
// encoder decides, for random records of every definition and for pairs no definition holds.
TEST(EncodeAndCheck, WritesWhatPackWritesAndFindsWhatTheCheckFinds) {
  std::mt19937_64 random(29);
  for (int round = 0; round < 40; ++round) {
    for (const MsgDef &def : MsgCatalog) {
      MsgRecord rec = testing::RandomRecord(def.MsgType, def.GroupCode, random, {true});
      if (round % 10 == 7) std::memset(rec.Fld38, 'x', sizeof rec.Fld38);  // no terminator
      if (round % 10 == 9) rec.Fld12 = std::numeric_limits<double>::infinity();
      if (round % 10 == 8) rec.GroupCode[0] = 'x';
      char expected[MSGFRAME_MAX_PACKED], written[MSGFRAME_MAX_PACKED];
      MsgFrameFinding found[kSlotCount];
      const int32_t length = EncodeMessage(expected, sizeof expected, rec);
      const int32_t count = CheckMessage(rec, found, kSlotCount);
      CheckedMessage checked;
      ASSERT_EQ(EncodeAndCheck(written, rec, checked), length) << def.MsgType << def.GroupCode;
      if (length < 0) {
        EXPECT_EQ(checked.Count, -1);
        EXPECT_EQ(count, length);
        continue;
      }
      EXPECT_EQ(std::string(written, static_cast<size_t>(length)),
                std::string(expected, static_cast<size_t>(length)));
      EXPECT_EQ(checked.Bits, LoadBitmap(DefinitionBitmap(rec.MsgType, rec.GroupCode)));
      ASSERT_EQ(checked.Count, count) << def.MsgType << def.GroupCode;
      for (int32_t i = 0; i < count; ++i) {
        EXPECT_EQ(checked.Findings[i].Field, found[i].Field);
        EXPECT_EQ(checked.Findings[i].Kind, found[i].Kind);
      }
    }
  }
}

}  // namespace
}  // namespace msgframe
