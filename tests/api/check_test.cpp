// MsgFrameCheck and MsgFramePackedSize through the shared library: the findings at the edges of
// each number class, texts without a terminator, the count and capacity, the failures as Pack
// decides them, and the promise that a finding means exactly a value the message does not give
// back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "msgframe.h"
#include "support/random_record.h"
#include "support/records.h"
#include "tables/catalog.h"
#include "tables/field_table.h"

namespace msgframe {
namespace {

using testing::RecordFor;
using testing::SetText;

constexpr int32_t kNone = 0;
constexpr int32_t kCut = MSGFRAME_FINDING_CUT;
constexpr int32_t kRounded = MSGFRAME_FINDING_ROUNDED;
constexpr int32_t kTextCut = MSGFRAME_FINDING_TEXT_CUT;

bool Announces(const MsgDef &def, int field) {
  return testing::Announced(def.Bitmap, field);
}

unsigned char *SlotOf(MsgRecord &rec, int field) {
  SlotTable slots;
  BindSlots(slots, rec);
  return slots[field];
}

std::vector<MsgFrameFinding> Findings(const MsgRecord &rec) {
  std::vector<MsgFrameFinding> findings(64);
  const int32_t count = MsgFrameCheck(&rec, findings.data(), 64);
  findings.resize(static_cast<size_t>(std::max(count, 0)));
  return findings;
}

struct ExportCase {
  const char *Type;
  const char *Group;
  int Field;
  double Value;  // converted to the slot's kind; a text slot is filled with that many 'x'
  int32_t Kind;
};

// One case of each kind through the export (the edges of every field class are in
// tests/internal/check_fields_test.cpp): the examples a new integrator meets first.
TEST(MsgFrameCheck, FindsWhatTheMessageWouldCarryOtherwise) {
  const ExportCase cases[] = {
      {"2101", "05", 8, 1e12, kCut},  // travels as 100000000000: 1,000,000,000.00
      {"2101", "05", 8, 0.29, kNone},
      {"2101", "05", 12, 12.345, kRounded},
      {"1001", "01", 4, 0.5, kRounded},
      {"2100", "01", 5, 1234567, kCut},  // travels as 123456
      {"2100", "01", 7, -99999, kNone},
      {"2101", "05", 35, -5, kCut},  // travels as a lone minus sign
      {"2100", "01", 10, 21, kTextCut},
      {"2100", "01", 10, 20, kNone},
  };
  for (const ExportCase &c : cases) {
    SCOPED_TRACE(std::string(c.Type) + "/" + c.Group + " field " + std::to_string(c.Field));
    MsgRecord rec = RecordFor(c.Type, c.Group);
    unsigned char *slot = SlotOf(rec, c.Field);
    switch (ClassOf(c.Field)) {
      case FieldClass::Amount:
        std::memcpy(slot, &c.Value, sizeof c.Value);
        break;
      case FieldClass::Text:
      case FieldClass::Raw:
        std::memset(slot, 'x', static_cast<size_t>(c.Value));
        break;
      case FieldClass::Integer: {
        const auto value = static_cast<int32_t>(c.Value);
        std::memcpy(slot, &value, sizeof value);
      }
    }
    const std::vector<MsgFrameFinding> findings = Findings(rec);
    if (c.Kind == kNone) {
      EXPECT_TRUE(findings.empty());
    } else {
      ASSERT_EQ(findings.size(), 1u);
      EXPECT_EQ(findings[0].Field, c.Field);
      EXPECT_EQ(findings[0].Kind, c.Kind);
    }
  }
}

TEST(MsgFrameCheck, ChecksAnnouncedFieldsOnly) {
  MsgRecord rec = RecordFor("2100", "01");  // fields 1, 5, 7, 10, 11
  rec.Fld09 = 1000;
  rec.Fld08 = 0.001;
  std::memset(rec.Fld53, 'x', sizeof rec.Fld53);
  EXPECT_EQ(MsgFrameCheck(&rec, nullptr, 0), 0);
}

// 2101/05 announces 1, 2, 3, 6, 8 and more: three findings in field order, whatever the capacity.
MsgRecord ThreeFindings() {
  MsgRecord rec = RecordFor("2101", "05");
  std::memset(rec.Fld03, 'v', sizeof rec.Fld03);  // no terminator
  std::memset(rec.Fld06, 'f', sizeof rec.Fld06);  // no terminator
  rec.Fld08 = 12.345;
  return rec;
}

TEST(MsgFrameCheck, CountsEveryFindingAndWritesAtMostCapacity) {
  const MsgFrameFinding all[] = {{3, kTextCut}, {6, kTextCut}, {8, kRounded}};
  const MsgRecord rec = ThreeFindings();
  for (const int32_t capacity : {std::numeric_limits<int32_t>::min(), -1, 0, 1, 2, 3, 5}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    MsgFrameFinding findings[6];
    std::memset(findings, 0x5A, sizeof findings);
    EXPECT_EQ(MsgFrameCheck(&rec, findings, capacity), 3);
    const int written = std::clamp(capacity, 0, 3);
    for (int i = 0; i < 6; ++i) {
      if (i < written) {
        EXPECT_EQ(findings[i].Field, all[i].Field);
        EXPECT_EQ(findings[i].Kind, all[i].Kind);
      } else {
        EXPECT_EQ(findings[i].Field, 0x5A5A5A5A) << "finding " << i << " written";
      }
    }
  }
  EXPECT_EQ(MsgFrameCheck(&rec, nullptr, 0), 3);
  EXPECT_EQ(MsgFrameCheck(&rec, nullptr, -4), 3);
}

TEST(MsgFrameCheck, LeavesTheRecordAsItWas) {
  const MsgRecord rec = ThreeFindings();
  MsgRecord copy;
  std::memcpy(&copy, &rec, sizeof rec);
  MsgFrameFinding findings[3];
  MsgFrameCheck(&copy, findings, 3);
  EXPECT_EQ(std::memcmp(&copy, &rec, sizeof rec), 0);
}

struct FailureCase {
  const char *Type;
  const char *Group;
  double Fld08;
  int32_t Result;
};

// -1 before -3, and -3 only for an announced amount, with findings elsewhere or not: the same
// results as Pack and MsgFramePackedSize.
TEST(MsgFrameCheck, FailsExactlyAsPackDoes) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const FailureCase cases[] = {
      {"2101", "05", kNaN, MSGFRAME_NOT_FINITE},
      {"2101", "05", HUGE_VAL, MSGFRAME_NOT_FINITE},
      {"2101", "05", -HUGE_VAL, MSGFRAME_NOT_FINITE},
      {"2101", "05", 1e307, MSGFRAME_NOT_FINITE},
      {"2101", "03", kNaN, MSGFRAME_NO_DEFINITION},
      {"2101", "03", 1.0, MSGFRAME_NO_DEFINITION},
      {"210", "05", 1.0, MSGFRAME_NO_DEFINITION},
      {"2100", "01", kNaN, 0},   // 8 not announced
      {"2101", "05", 1e306, 1},  // 1e308 hundredths: finite, cut
  };
  for (const FailureCase &c : cases) {
    SCOPED_TRACE(std::string(c.Type) + "/" + c.Group + " " + std::to_string(c.Fld08));
    MsgRecord rec = RecordFor(c.Type, c.Group);
    rec.Fld08 = c.Fld08;
    rec.Fld09 = 1000;  // a cut wherever field 9 is announced
    std::memset(rec.Fld06, 'f', sizeof rec.Fld06);
    MsgFrameFinding findings[8];
    const int32_t result = MsgFrameCheck(&rec, findings, 8);
    int32_t packed;
    testing::Packed(rec, &packed);
    if (c.Result < 0) {
      EXPECT_EQ(result, c.Result);
      EXPECT_EQ(packed, c.Result);
      EXPECT_EQ(MsgFramePackedSize(&rec), c.Result);
    } else {
      EXPECT_GE(result, c.Result);
      EXPECT_EQ(MsgFramePackedSize(&rec), packed);
    }
  }
}

template <class Number>
Number NumberIn(const char *slot) {
  Number number;
  std::memcpy(&number, slot, sizeof number);
  return number;
}

// Whether field f of back is what the message gives back of rec's field f, by the format's
// rules: texts up to their terminator (a fixed text padded with spaces to its width), numbers
// equal (-0.0 equal to +0.0), raw bytes whole.
bool GivenBack(int field, const MsgRecord &rec, const MsgRecord &back) {
  ConstSlotTable sent, read;
  BindSlots(sent, rec);
  BindSlots(read, back);
  const FieldSpec &spec = FieldTable[field];
  const size_t size = SlotLayouts[field].Size;
  const auto *slot = reinterpret_cast<const char *>(sent[field]);
  const auto *got = reinterpret_cast<const char *>(read[field]);
  switch (ClassOf(field)) {
    case FieldClass::Raw:
      return std::memcmp(slot, got, static_cast<size_t>(spec.MaxLen)) == 0;
    case FieldClass::Text: {
      std::string text(slot, std::find(slot, slot + size, '\0'));  // unterminated: all of it
      if (spec.LenDigits == 0) text.resize(std::max<size_t>(text.size(), spec.MaxLen), ' ');
      return text == got;
    }
    case FieldClass::Integer:
      return NumberIn<int32_t>(slot) == NumberIn<int32_t>(got);
    case FieldClass::Amount:
      return NumberIn<double>(slot) == NumberIn<double>(got);
  }
  return false;
}

TEST(MsgFrameCheck, FindsExactlyTheFieldsTheMessageDoesNotGiveBack) {
  std::mt19937_64 random(1010);
  int withFindings = 0, without = 0;
  for (const MsgDef &def : MsgCatalog) {
    for (int i = 0; i < 12; ++i) {
      const testing::Filling filling{.SignDrops = i % 2 == 1};
      MsgRecord rec = testing::RandomRecord(def.MsgType, def.GroupCode, random, filling);
      for (int field = 2; field < kSlotCount; ++field)  // now and then a text with no terminator
        if (ClassOf(field) == FieldClass::Text && random() % 16 == 0)
          std::memset(SlotOf(rec, field), 'A' + static_cast<int>(random() % 26),
                      SlotLayouts[field].Size);
      if (i % 3 == 0) {  // and often a record that comes back whole
        rec = testing::RandomRecord(def.MsgType, def.GroupCode, random);
        for (double *amount : {&rec.Fld08, &rec.Fld12, &rec.Fld25, &rec.Fld48, &rec.Fld49})
          *amount = static_cast<double>(random() % 1000000) / 100.0;  // whole hundredths
        rec.Fld04 = static_cast<double>(random() % 1000000);
        rec.Fld32 = static_cast<double>(random() % 10000) / 10000.0;
        for (int32_t *number :
             {&rec.Fld05, &rec.Fld07, &rec.Fld09, &rec.Fld14, &rec.Fld21, &rec.Fld30, &rec.Fld31,
              &rec.Fld33, &rec.Fld35, &rec.Fld43, &rec.Fld44, &rec.Fld46})
          *number = static_cast<int32_t>(random() % 10);
      }
      SCOPED_TRACE(std::string(def.MsgType) + "/" + def.GroupCode + " record " + std::to_string(i));
      const std::vector<MsgFrameFinding> findings = Findings(rec);
      int32_t length;
      const std::string message = testing::Packed(rec, &length);
      ASSERT_GT(length, 0);
      ASSERT_EQ(MsgFramePackedSize(&rec), length);
      MsgRecord back;
      ASSERT_EQ(UnPackN(message.data(), length, &back), length);
      size_t next = 0;
      for (int field = 1; field < kSlotCount; ++field) {
        if (!Announces(def, field)) continue;
        const bool found = next < findings.size() && findings[next].Field == field;
        EXPECT_EQ(found, !GivenBack(field, rec, back)) << "field " << field;
        if (!found) continue;
        const int32_t kind = findings[next++].Kind;
        if (ClassOf(field) == FieldClass::Amount)
          EXPECT_TRUE(kind == kCut || kind == kRounded) << "field " << field;
        else if (ClassOf(field) == FieldClass::Integer)
          EXPECT_EQ(kind, kCut) << "field " << field;
        else
          EXPECT_EQ(kind, kTextCut) << "field " << field;
      }
      EXPECT_EQ(next, findings.size()) << "findings out of order or for fields not announced";
      ++(findings.empty() ? without : withFindings);
    }
  }
  // Both sides of the promise are met often.
  EXPECT_GT(withFindings, 500);
  EXPECT_GT(without, 500);
}

}  // namespace
}  // namespace msgframe
