// The record layout and the field table, checked against the published layout row by row.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "codec/field_plan.h"
#include "shared/fields.h"
#include "support/records.h"
#include "tables/field_table.h"

namespace msgframe {
namespace {

// Field is the index into SlotLayouts and FieldTable; Offset and Size are in bytes of the record.
// For a text Size is MaxLen plus a byte for the terminator, as 51 for 50, except field 19, whose
// slot has 7 bytes for a MaxLen of 10. For numbers the two are unrelated: field 5 is a 4-byte slot
// written 6 characters wide. LenDigits is the width of the length prefix, 0 where the field has
// none.
struct PublishedField {
  int Field, Offset, Size;
  ValueKind Kind;
  int IsRaw, MaxLen, LenDigits;
};

// clang-format off
constexpr PublishedField kPublished[] = {
    { 0,    0,    5, ValueKind::Text, 0,   4, 0},
    { 1,    5,    3, ValueKind::Text, 0,   2, 0},
    { 2,    8,    3, ValueKind::Text, 0,   2, 0},
    { 3,   11,   51, ValueKind::Text, 0,  50, 2},
    { 4,   64,    8, ValueKind::Double, 0,  14, 0},
    { 5,   72,    4, ValueKind::Int, 0,   6, 0},
    { 6,   76,   15, ValueKind::Text, 0,  14, 0},
    { 7,   92,    4, ValueKind::Int, 0,   6, 0},
    { 8,   96,    8, ValueKind::Double, 0,  12, 0},
    { 9,  104,    4, ValueKind::Int, 0,   2, 0},
    {10,  108,   21, ValueKind::Text, 0,  20, 0},
    {11,  129,   13, ValueKind::Text, 0,  12, 0},
    {12,  144,    8, ValueKind::Double, 0,  12, 0},
    {13,  152,   21, ValueKind::Text, 0,  20, 0},
    {14,  176,    4, ValueKind::Int, 0,   1, 0},
    {15,  180,   21, ValueKind::Text, 0,  20, 2},
    {16,  201,    7, ValueKind::Text, 0,   6, 0},
    {17,  208,   21, ValueKind::Text, 0,  20, 2},
    {18,  229,   81, ValueKind::Text, 0,  80, 2},
    {19,  310,    7, ValueKind::Text, 0,  10, 2},
    {20,  317,    9, ValueKind::Text, 0,   8, 0},
    {21,  328,    4, ValueKind::Int, 0,   1, 0},
    {22,  332,    9, ValueKind::Text, 1,   8, 0},
    {23,  341,    3, ValueKind::Text, 1,   2, 0},
    {24,  344,    5, ValueKind::Text, 1,   4, 0},
    {25,  352,    8, ValueKind::Double, 0,  12, 0},
    {26,  360,    5, ValueKind::Text, 1,   4, 0},
    {27,  365,   41, ValueKind::Text, 0,  40, 0},
    {28,  406,   21, ValueKind::Text, 0,  20, 0},
    {29,  427,    4, ValueKind::Text, 0,   3, 0},
    {30,  432,    4, ValueKind::Int, 0,   4, 0},
    {31,  436,    4, ValueKind::Int, 0,   1, 0},
    {32,  440,    8, ValueKind::Double, 0,   4, 0},
    {33,  448,    4, ValueKind::Int, 0,   1, 0},
    {34,  452,    9, ValueKind::Text, 1,   8, 0},
    {35,  464,    4, ValueKind::Int, 0,   1, 0},
    {36,  468,    6, ValueKind::Text, 1,   5, 0},
    {37,  474,  256, ValueKind::Text, 0, 255, 3},
    {38,  730, 1000, ValueKind::Text, 0, 999, 3},
    {39, 1730,   41, ValueKind::Text, 0,  40, 2},
    {40, 1771,   21, ValueKind::Text, 0,  20, 2},
    {41, 1792,   31, ValueKind::Text, 0,  30, 2},
    {42, 1823,   26, ValueKind::Text, 0,  25, 2},
    {43, 1852,    4, ValueKind::Int, 0,   1, 0},
    {44, 1856,    4, ValueKind::Int, 0,   6, 0},
    {45, 1860,   16, ValueKind::Text, 0,  15, 2},
    {46, 1876,    4, ValueKind::Int, 0,   2, 0},
    {47, 1880,   21, ValueKind::Text, 0,  20, 2},
    {48, 1904,    8, ValueKind::Double, 0,  12, 0},
    {49, 1912,    8, ValueKind::Double, 0,   8, 0},
    {50, 1920, 1000, ValueKind::Text, 0, 999, 3},
    {51, 2920, 1000, ValueKind::Text, 0, 999, 3},
    {52, 3920, 1000, ValueKind::Text, 0, 999, 3},
    {53, 4920, 1000, ValueKind::Text, 0, 999, 3},
};
// clang-format on

TEST(FieldTable, MatchesThePublishedLayout) {
  // Fatal on purpose: a table one row short would leave the last slot unchecked while the loop
  // below still passed.
  ASSERT_EQ(std::size(kPublished), size_t{kSlotCount});
  for (const PublishedField &row : kPublished) {
    // Adds the field number to each failure inside this loop body, so the expectations need no
    // message of their own.
    SCOPED_TRACE(row.Field);
    EXPECT_EQ(SlotLayouts[row.Field].Offset, row.Offset);
    EXPECT_EQ(SlotLayouts[row.Field].Size, row.Size);
    const FieldSpec &spec = FieldTable[row.Field];
    EXPECT_EQ(spec.Kind, row.Kind);
    EXPECT_EQ(spec.IsRaw, row.IsRaw);
    EXPECT_EQ(spec.MaxLen, row.MaxLen);
    EXPECT_EQ(spec.LenDigits, row.LenDigits);
  }
  // Rows past the last slot exist in FieldTable but have no row in kPublished, so they are held to
  // being zero.
  for (int field = kSlotCount; field < kFieldRows; ++field) {
    const FieldSpec &spec = FieldTable[field];
    // An OR is zero only if each operand is, so one expectation covers all four columns.
    EXPECT_EQ(spec.IsRaw | spec.MaxLen | spec.LenDigits | static_cast<int>(spec.Kind), 0) << field;
  }
}

// The one class each field has, against the published layout: its raw fields, its amounts (the
// 8-byte slots) and its integers (the 4-byte ones); every other field, and every field without a
// slot, is text, prefixed or not.
TEST(FieldClass, FollowsThePublishedLayout) {
  // The three sets are kept by hand beside kPublished: a field that changes kind there must move
  // here too. They share no number, so the order of the tests below does not matter, and a number
  // missing from all three is expected to be text.
  const std::set<int> raw = {22, 23, 24, 26, 34, 36};
  // Field 4 is an amount like the others here, although the scaling tests below show that it is
  // never scaled.
  const std::set<int> amounts = {4, 8, 12, 25, 32, 48, 49};
  const std::set<int> integers = {5, 7, 9, 14, 21, 30, 31, 33, 35, 43, 44, 46};
  for (int field = 0; field < kFieldRows; ++field) {
    const FieldClass expected = raw.count(field)        ? FieldClass::Raw
                                : amounts.count(field)  ? FieldClass::Amount
                                : integers.count(field) ? FieldClass::Integer
                                                        : FieldClass::Text;
    EXPECT_EQ(ClassOf(field), expected) << field;
    // FieldPlans is read for slotted fields only, whereas ClassOf has to answer for every row.
    if (field < kSlotCount) {
      EXPECT_EQ(FieldPlans[field].Class, expected) << field;
    }
  }
}

TEST(BindSlots, PointsIntoTheRecordAndLeavesFieldsWithoutASlotNull) {
  MsgRecord rec = testing::ZeroRecord();
  SlotTable slots;
  BindSlots(slots, rec);
  // Slots are compared as byte addresses, so the numbers added to base are the Offset column of
  // kPublished.
  const auto *base = reinterpret_cast<unsigned char *>(&rec);
  EXPECT_EQ(slots[0], base);
  EXPECT_EQ(slots[1], base + 5);
  EXPECT_EQ(slots[19], base + 310);
  EXPECT_EQ(slots[53], base + 4920);
  for (int field = 54; field <= 64; ++field)
    EXPECT_EQ(slots[field], nullptr) << field;
}

TEST(ClearRecord, WritesOnlyTheFirstByteOfTextsAndWholeNumbers) {
  MsgRecord rec;
  // A record of 0xFF bytes makes each byte that ClearRecord writes stand out, since it writes only
  // zeros.
  std::memset(&rec, 0xFF, sizeof rec);
  ClearRecord(rec);
  // The expected image also starts as 0xFF, so text tails and alignment gaps must come through
  // untouched. For field 3 only byte 11 becomes zero: bytes 12 to 61 of its slot and the gap at 62
  // and 63 stay 0xFF.
  std::vector<unsigned char> expected(sizeof rec, 0xFF);
  for (const PublishedField &row : kPublished) {
    // One zero byte is enough to make a text empty, but a number needs its whole slot cleared to
    // read as zero.
    const size_t cleared = row.Kind == ValueKind::Text ? 1 : static_cast<size_t>(row.Size);
    std::memset(expected.data() + row.Offset, 0, cleared);
  }
  EXPECT_EQ(std::memcmp(&rec, expected.data(), sizeof rec), 0);
  // -0.0 == 0.0 is true, so the sign has to be asked for separately.
  EXPECT_FALSE(std::signbit(rec.Fld04));
}

// Lets doubles be compared by bit pattern, which tells 0.0 from -0.0 where == does not. The copy
// through memcpy avoids reading a double through a pointer of another type.
uint64_t Bits(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Member sets count from bit 0, bitmaps from the top: field by field, the two maps between them
// agree with a plain loop over the field numbers, on every single field and on random sets.
TEST(FieldSets, MembersAndBitmapBitsNameTheSameFields) {
  using shared::MemberBit;
  // Both reference loops run from field 1 to kSlotCount - 1, so field 0 and numbers without a slot
  // must be dropped by the real maps as well, not carried over.
  const auto membersByLoop = [](FieldBits bits) {
    shared::MemberSet members = 0;
    for (int field = 1; field < kSlotCount; ++field)
      if (bits & FieldBit(field)) members |= MemberBit(field);
    return members;
  };
  const auto bitsByLoop = [](shared::MemberSet members) {
    FieldBits bits = 0;
    for (int field = 1; field < kSlotCount; ++field)
      if (members & MemberBit(field)) bits |= FieldBit(field);
    return bits;
  };
  std::vector<uint64_t> sets = {0, ~uint64_t{0}, kSlottedFields, ~kSlottedFields};
  // Each single bit alone, including those that name no slotted field and must map to an empty
  // set.
  for (int bit = 0; bit < 64; ++bit)
    sets.push_back(uint64_t{1} << bit);
  // The fixed seed gives the same sets on every run, so a failing one can be reproduced.
  std::mt19937_64 random(19);
  for (int i = 0; i < 1000; ++i)
    sets.push_back(random());
  // The same 64 bits are read once as a bitmap and once as a member set; either reading is a valid
  // input to its map.
  for (const uint64_t set : sets) {
    EXPECT_EQ(shared::MembersOf(set), membersByLoop(set)) << std::hex << set;
    EXPECT_EQ(shared::FieldsOf(set), bitsByLoop(set)) << std::hex << set;
  }
}

TEST(ScaleAmounts, MultipliesTheSixAmountsInDoublePrecision) {
  MsgRecord rec = testing::ZeroRecord();
  // 1.15 has no exact double, and its product with 100 falls just below 115. The test pins that
  // product: a scale that tidied it up to 115.0 would fail.
  rec.Fld08 = 1.15;
  rec.Fld32 = 0.0125;
  rec.Fld12 = -2.5;
  rec.Fld04 = 7.5;
  rec.Fld25 = 1.005;
  rec.Fld48 = 0.125;
  rec.Fld49 = 3.0;
  // Fields 8, 12, 25, 48 and 49 are multiplied by 100 and field 32 by 10000, so 0.0125 becomes
  // 125; field 4 must come back as it went in.
  EXPECT_EQ(ScaleAmounts(rec), 0);
  EXPECT_EQ(Bits(rec.Fld08), Bits(114.99999999999999));  // the nearest double, not 115
  EXPECT_EQ(rec.Fld32, 125.0);
  EXPECT_EQ(rec.Fld12, -250.0);
  EXPECT_EQ(rec.Fld04, 7.5);
  EXPECT_EQ(Bits(rec.Fld25), Bits(100.49999999999999));
  EXPECT_EQ(rec.Fld48, 12.5);
  EXPECT_EQ(rec.Fld49, 300.0);
}

TEST(UnscaleAmounts, DividesTheSixAmountsBackAndKeepsZeros) {
  MsgRecord rec = testing::ZeroRecord();
  ClearRecord(rec);
  EXPECT_EQ(UnscaleAmounts(rec), 0);
  // Zero bits mean +0.0 exactly; a -0.0 would have the top bit set and fail.
  for (double amount : {rec.Fld08, rec.Fld12, rec.Fld25, rec.Fld32, rec.Fld48, rec.Fld49})
    EXPECT_EQ(Bits(amount), 0u);
  rec.Fld08 = 115.0;
  rec.Fld32 = 125.0;
  rec.Fld04 = 7.0;
  UnscaleAmounts(rec);
  // 115 and 100 are both exact, so one division rounds once and gives the double nearest 1.15, the
  // same one the literal has.
  EXPECT_EQ(Bits(rec.Fld08), Bits(1.15));
  EXPECT_EQ(Bits(rec.Fld32), Bits(0.0125));
  EXPECT_EQ(rec.Fld04, 7.0);
}

// The decoder's form: the named scaled amounts divided exactly as UnscaleAmounts divides them,
// every other slot (an unnamed scaled amount, field 4) left as it was.
TEST(UnscaleAmountsOf, DividesOnlyTheNamedAmounts) {
  MsgRecord all = testing::ZeroRecord();
  all.Fld08 = 115.0;
  all.Fld12 = 1.0;
  all.Fld25 = 100499.0;
  all.Fld32 = 125.0;
  all.Fld48 = -7.0;
  all.Fld49 = 3.0;
  all.Fld04 = 9.0;
  // Copied before the division, so both records start equal and the result of UnscaleAmounts can
  // serve as the reference.
  MsgRecord some = all;
  UnscaleAmounts(all);
  // Fields 4 and 5 are named too, an unscaled amount and an integer, to show that naming such a
  // field does nothing.
  UnscaleAmountsOf(some, FieldBit(8) | FieldBit(32) | FieldBit(4) | FieldBit(5));
  EXPECT_EQ(Bits(some.Fld08), Bits(all.Fld08));
  EXPECT_EQ(Bits(some.Fld32), Bits(all.Fld32));
  EXPECT_EQ(some.Fld12, 1.0);
  EXPECT_EQ(some.Fld25, 100499.0);
  EXPECT_EQ(some.Fld48, -7.0);
  EXPECT_EQ(some.Fld49, 3.0);
  EXPECT_EQ(some.Fld04, 9.0);
  // This call names the four scaled amounts left out above. Between the two calls each is divided
  // exactly once, so the records must now match in every byte; naming field 8 again would divide
  // it twice.
  UnscaleAmountsOf(some, FieldBit(12) | FieldBit(25) | FieldBit(48) | FieldBit(49));
  EXPECT_EQ(std::memcmp(&some, &all, sizeof some), 0);
}

}  // namespace
}  // namespace msgframe
