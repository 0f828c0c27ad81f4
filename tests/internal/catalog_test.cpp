// The catalogue was typed from a published table: its stated properties guard against slips.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/records.h"
#include "tables/catalog.h"
#include "tables/field_table.h"

namespace msgframe {
namespace {

using testing::Hex;

// Checks the message catalogue from several sides and then the lookup that searches it. The first
// tests turn each row's bitmap into hex or a set of field numbers and hold the table to its
// counts, its order, its pairing of rows and a few rows written out in full. The later ones call
// FindBitmap with exact pairs, near misses and every four-digit type with every two-digit group,
// and compare the answers with the rows themselves. A new or changed row therefore usually means
// changing expected numbers in more than one test.
std::string BitmapHex(const MsgDef &row) {
  return Hex({reinterpret_cast<const char *>(row.Bitmap), 8});
}

// Field 1 is the highest bit of the first byte. A bitmap starting with e4, binary 11100100,
// therefore gives the fields 1, 2, 3 and 6.
std::set<int> FieldsOf(const MsgDef &row) {
  std::set<int> fields;
  for (int field = 1; field <= 64; ++field)
    if (testing::Announced(row.Bitmap, field)) fields.insert(field);
  return fields;
}

const MsgDef &Row(std::string_view type, std::string_view group) {
  for (const MsgDef &row : MsgCatalog)
    if (row.MsgType == type && row.GroupCode == group) return row;
  ADD_FAILURE() << type << "/" << group << " missing";
  return MsgCatalog[0];
}

TEST(MsgCatalog, HasTheStatedGroupsInOrderWithTheirRowCounts) {
  std::vector<std::pair<std::string, int>> groups;
  for (const MsgDef &row : MsgCatalog) {
    // A new entry starts whenever the code differs from the row before. Rows of one group that are
    // not adjacent would give that group two entries and fail the comparison, so this checks the
    // order as well as the counts.
    if (groups.empty() || groups.back().first != row.GroupCode)
      groups.push_back({row.GroupCode, 0});
    ++groups.back().second;
  }
  const std::vector<std::pair<std::string, int>> expected = {
      {"01", 56}, {"02", 62}, {"05", 22}, {"06", 36}, {"11", 14}, {"12", 8}, {"81", 42}, {"99", 6}};
  EXPECT_EQ(groups, expected);
}

TEST(MsgCatalog, CountsDistinctPairsTypesAndBitmaps) {
  std::set<std::pair<std::string, std::string>> pairs;
  std::set<std::string> types, bitmaps;
  for (const MsgDef &row : MsgCatalog) {
    pairs.insert({row.MsgType, row.GroupCode});
    types.insert(row.MsgType);
    bitmaps.insert(BitmapHex(row));
  }
  // The eight group counts above add up to the same 246, so no pair occurs twice. There are fewer
  // types than pairs because a type may appear in several groups.
  EXPECT_EQ(pairs.size(), 246u);
  EXPECT_EQ(types.size(), 142u);
  EXPECT_EQ(bitmaps.size(), 70u);
  int smallest = 0;
  // This bitmap announces just the fields 1, 2, 3 and 6.
  for (const MsgDef &row : MsgCatalog)
    smallest += BitmapHex(row) == "e400000000000000";
  EXPECT_EQ(smallest, 40);
}

TEST(MsgCatalog, RowsComeInPairsEndingInZeroAndOne) {
  // Rows are taken two at a time: a type ending in 0 is followed by the same three digits ending
  // in 1, in the same group, as 0100 and 0101 are. A single row inserted between them would shift
  // all later pairs.
  for (int i = 0; i < kCatalogRows; i += 2) {
    const MsgDef &first = MsgCatalog[i], &second = MsgCatalog[i + 1];
    SCOPED_TRACE(std::string(first.MsgType) + "/" + first.GroupCode);
    EXPECT_EQ(first.MsgType[3], '0');
    EXPECT_EQ(std::string(first.MsgType, 3) + "1", second.MsgType);
    EXPECT_STREQ(first.GroupCode, second.GroupCode);
  }
}

TEST(MsgCatalog, RequestsAndRepliesCarryTheirCommonFields) {
  // The exceptions work both ways: a listed reply must lack the field, and an unlisted one must
  // carry it.
  const std::set<std::pair<std::string, std::string>> withoutField3 = {{"2101", "02"}};
  const std::set<std::pair<std::string, std::string>> withoutField6 = {{"9001", "99"},
                                                                       {"9011", "99"}};
  for (const MsgDef &row : MsgCatalog) {
    const std::set<int> fields = FieldsOf(row);
    const std::pair<std::string, std::string> pair{row.MsgType, row.GroupCode};
    SCOPED_TRACE(pair.first + "/" + pair.second);
    EXPECT_TRUE(fields.count(1));
    // Field 53 is the last one with a slot in the record, so no row may announce anything above
    // it.
    EXPECT_LE(*fields.rbegin(), 53);
    if (row.MsgType[3] == '0') {
      for (int field : {5, 7, 11})
        EXPECT_TRUE(fields.count(field)) << field;
      for (int field : {2, 3, 6})
        EXPECT_FALSE(fields.count(field)) << field;
    } else {
      EXPECT_TRUE(fields.count(2));
      EXPECT_EQ(fields.count(3), withoutField3.count(pair) ? 0u : 1u);
      EXPECT_EQ(fields.count(6), withoutField6.count(pair) ? 0u : 1u);
    }
  }
}

TEST(MsgCatalog, CarriesExactlyTheStatedFields) {
  std::set<int> carried;
  // merge leaves behind the fields already present, so the result is the union over all rows.
  for (const MsgDef &row : MsgCatalog)
    carried.merge(FieldsOf(row));
  // Some fields with a slot, such as 21, 30, 32 and 49, are absent because no row announces them.
  const std::set<int> expected = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                  14, 15, 16, 17, 18, 19, 20, 22, 25, 27, 29, 31, 33,
                                  35, 38, 39, 40, 43, 45, 48, 50, 51, 52, 53};
  EXPECT_EQ(carried, expected);
}

TEST(MsgCatalog, HoldsTheWorkedRows) {
  struct Worked {
    const char *Type, *Group, *Bitmap;
    std::set<int> Fields;
  };
  // Each row is given twice, as hex and as fields, so that the two check each other. For 9100/99,
  // 8a gives 1, 5 and 7, the 20 after it gives 11, the 04 in the fifth byte gives 38, and the 78
  // in the seventh gives 50 to 53.
  const Worked worked[] = {
      {"0100", "01", "8a26e02004004000", {1, 5, 7, 11, 14, 15, 17, 18, 19, 27, 38, 50}},
      {"0101", "01", "e408000000000000", {1, 2, 3, 6, 13}},
      {"0111", "01", "e400000000000000", {1, 2, 3, 6}},
      {"2101", "02", "c450008204200000", {1, 2, 6, 10, 12, 25, 31, 38, 43}},
      {"2101", "05", "e5d800aaa4216000", {1,  2,  3,  6,  8,  9,  10, 12, 13, 25,
                                          27, 29, 31, 33, 35, 38, 43, 48, 50, 51}},
      {"9001", "99", "f000000004004000", {1, 2, 3, 4, 38, 50}},
      {"9100", "99", "8a20000004007800", {1, 5, 7, 11, 38, 50, 51, 52, 53}},
      {"9101", "99", "f400000004000000", {1, 2, 3, 4, 6, 38}},
  };
  for (const Worked &w : worked) {
    const MsgDef &row = Row(w.Type, w.Group);
    EXPECT_EQ(BitmapHex(row), w.Bitmap) << w.Type << "/" << w.Group;
    EXPECT_EQ(FieldsOf(row), w.Fields) << w.Type << "/" << w.Group;
  }
  EXPECT_STREQ(MsgCatalog.front().MsgType, "0100");
  EXPECT_STREQ(MsgCatalog.back().MsgType, "9101");
  size_t largest = 0;
  for (const MsgDef &row : MsgCatalog)
    largest = std::max(largest, FieldsOf(row).size());
  // The widest row is 2101/05, written out above.
  EXPECT_EQ(largest, 20u);
}

// Each text sits in a heap block of exactly its slot's size, so a read past it is caught.
struct Lookup {
  std::string Type, Group;
  const char *Bitmap;  // nullptr: no row
};

// The terminator is copied if it fits. A text as long as the slot, such as "01000" in 5 bytes, is
// left without one, while the bytes after a shorter text are zero from make_unique.
std::unique_ptr<char[]> Slot(const std::string &text, size_t size) {
  auto slot = std::make_unique<char[]>(size);
  std::memcpy(slot.get(), text.data(), std::min(size, text.size() + 1));
  return slot;
}

TEST(FindBitmap, MatchesWholeTextsOnly) {
  // The misses include a pair whose type and group both exist but not together (0100/11), texts
  // that are too short, too long or unterminated, and characters next to the digits in ASCII.
  const Lookup lookups[] = {
      {"0100", "01", "8a26e02004004000"},
      {"9101", "99", "f400000004000000"},
      {"0100", "02", "8a70000200200000"},
      {"0100", "05", "8b781002a4206000"},
      {"0100", "06", "8a68100224000000"},
      {"0111", "06", "e400000000000000"},
      {"0100", "11", nullptr},
      {"0102", "01", nullptr},
      {"0100", "03", nullptr},
      {"100", "01", nullptr},
      {"0100", "1", nullptr},
      {"0100", "001", nullptr},
      {"0100", "01 ", nullptr},
      {"", "01", nullptr},
      {"0100", "", nullptr},
      {"01000", "01", nullptr},
      {"0100", "010", nullptr},
      {"01001", "01", nullptr},
      {"010/", "01", nullptr},  // the bytes just outside the digits
      {"0:00", "01", nullptr},
      {"01 0", "01", nullptr},
      {"0100", "0:", nullptr},
  };
  for (const Lookup &lookup : lookups) {
    SCOPED_TRACE(lookup.Type + "/" + lookup.Group);
    const auto type = Slot(lookup.Type, 5), group = Slot(lookup.Group, 3);
    unsigned char bitmap[8];
    // The pattern shows that a failed lookup leaves the caller's bitmap untouched.
    std::memset(bitmap, 0x5A, sizeof bitmap);
    const int32_t result = FindBitmap(type.get(), group.get(), bitmap);
    const std::string found = Hex({reinterpret_cast<const char *>(bitmap), 8});
    if (lookup.Bitmap) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(found, lookup.Bitmap);
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(found, "5a5a5a5a5a5a5a5a");
    }
  }
}

TEST(FindBitmap, FindsEveryRowAsItself) {
  for (const MsgDef &row : MsgCatalog) {
    unsigned char bitmap[8];
    ASSERT_EQ(FindBitmap(row.MsgType, row.GroupCode, bitmap), 0);
    EXPECT_EQ(std::memcmp(bitmap, row.Bitmap, 8), 0) << row.MsgType << "/" << row.GroupCode;
  }
}

// The table against a search of the rows one by one: every four-digit type with every two-digit
// group code (the 246 pairs and a million that are none), and types one byte off a row's.
TEST(FindBitmap, AgreesWithASearchOfEveryRow) {
  // The comparison takes 5 and 3 bytes, terminators included, so a text that merely begins like a
  // row does not match.
  const auto reference = [](const char *type, const char *group) -> const MsgDef * {
    for (const MsgDef &row : MsgCatalog)
      if (std::memcmp(row.MsgType, type, 5) == 0 && std::memcmp(row.GroupCode, group, 3) == 0)
        return &row;
    return nullptr;
  };
  // The map spares the million lookups below a walk over all rows each; the slower search serves
  // the altered rows further down.
  std::map<std::pair<std::string, std::string>, const MsgDef *> rows;
  for (const MsgDef &row : MsgCatalog)
    rows[{row.MsgType, row.GroupCode}] = &row;
  int found = 0;
  const auto check = [&](const char *type, const char *group, const MsgDef *expected) {
    unsigned char bitmap[8] = {};
    const int32_t result = FindBitmap(type, group, bitmap);
    if (expected == nullptr) {
      EXPECT_EQ(result, -1) << type << "/" << group;
      return;
    }
    ++found;
    EXPECT_EQ(result, 0) << type << "/" << group;
    EXPECT_EQ(std::memcmp(bitmap, expected->Bitmap, 8), 0) << type << "/" << group;
  };
  char type[5] = {}, group[3] = {};
  for (int t = 0; t < 10000; ++t) {
    std::snprintf(type, sizeof type, "%04d", t);
    for (int g = 0; g < 100; ++g) {
      std::snprintf(group, sizeof group, "%02d", g);
      const auto at = rows.find({type, group});
      check(type, group, at == rows.end() ? nullptr : at->second);
    }
  }
  // Has to come before the next loop, whose altered texts can hit other rows and raise the count
  // further.
  EXPECT_EQ(found, kCatalogRows);
  for (const MsgDef &row : MsgCatalog) {
    // Positions 0 to 3 are the digits of the type, 4 and 5 those of the group.
    for (int i = 0; i < 6; ++i) {
      // Subtracting 0x30 turns '0' into NUL and the other digits into control bytes, adding 1
      // gives the next digit or ':' after '9', and adding 0x80 flips the top bit.
      for (int delta : {-0x30, 1, 0x80}) {
        char otherType[5], otherGroup[3];
        std::memcpy(otherType, row.MsgType, 5);
        std::memcpy(otherGroup, row.GroupCode, 3);
        char &byte = i < 4 ? otherType[i] : otherGroup[i - 4];
        byte = static_cast<char>(byte + delta);
        // The altered pair may be a real row, as when 0100 becomes 0101, so the expected answer is
        // searched for and not assumed to be a miss.
        check(otherType, otherGroup, reference(otherType, otherGroup));
      }
    }
  }
}

}  // namespace
}  // namespace msgframe
