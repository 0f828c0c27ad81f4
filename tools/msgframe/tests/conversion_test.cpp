// pack and unpack as a user runs them: their bytes agree with the library's for every definition
// and field class, and what unpack writes packs back to the same bytes.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "msgframe.h"
#include "run_tool.h"
#include "support/records.h"
#include "tables/catalog.h"
#include "tables/field_table.h"

namespace msgframe {
namespace {

using testing::Example;
using testing::Header;
using testing::Hex;
using testing::LinesOf;
using testing::Outcome;
using testing::RunTool;

// Gives the JSON name of a field: "Fld05" for field 5, but "GroupCode" for field 1.
std::string Member(int field) {
  char name[8];
  std::snprintf(name, sizeof name, "Fld%02d", field);
  return field == 1 ? "GroupCode" : name;
}

// Zero digits give 1. An int64_t holds the result for up to 18 digits.
int64_t PowerOfTen(int digits) {
  int64_t power = 1;
  while (digits-- > 0)
    power *= 10;
  return power;
}

// A whole number that a field of this width carries intact: the largest, the most negative, zero
// or one between, chosen by seed.
int64_t EdgeNumber(int width, int seed) {
  // A minus sign takes one of the width's characters, so a negative number has one digit fewer:
  // width 2 gives 99 and -9. Width 1 leaves no digit behind the sign, so its lowest is 0.
  const int64_t largest = PowerOfTen(width) - 1, lowest = -(PowerOfTen(width - 1) - 1);
  switch (seed % 4) {
    case 0:
      return largest;
    case 1:
      return lowest;
    case 2:
      return 0;
    default:
      // The remainder stays within the width: seed 15 at width 1 gives 15 % 10 = 5.
      return seed % (largest + 1);
  }
}

// Nothing is escaped here, so the text must hold no quote, backslash or control character.
std::string Quoted(const std::string &text) {
  return "\"" + text + "\"";
}

// The shortest text that reads back as the same double.
std::string NumberText(double value) {
  // to_chars writes no closing NUL, so the string is built from the range that ends at ptr.
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// A text for the slot, as JSON: as long as the slot or shorter, sometimes with a byte that is not
// UTF-8 (then given as {"hex": ...}) or with a two-byte UTF-8 character. Letters only otherwise,
// so that nothing needs escaping.
std::string FillText(int field, int seed, unsigned char *slot) {
  // One byte of the slot is kept for the closing NUL.
  const size_t room = SlotLayouts[field].Size - 1u;
  // Every third seed fills the slot; the others give 0 to room bytes. With room 20, seed 1 gives 7
  // bytes and seed 2 gives 14.
  const size_t length = seed % 3 == 0 ? room : static_cast<size_t>(seed * 7) % (room + 1);
  std::string text;
  for (size_t i = 0; i < length; ++i)
    text += static_cast<char>('a' + (i + static_cast<size_t>(seed)) % 26);
  // A lone E9 opens a three-byte UTF-8 sequence that the letter or end behind it cannot continue.
  // Seed 1 with 7 bytes gives "bcd", E9, "fgh", which a JSON string cannot carry as it stands.
  if (seed % 3 == 1 && length > 0) text[length / 2] = '\xE9';
  // Two letters give way to the two bytes of one character, so the length in bytes stays the same.
  if (seed % 3 == 2 && length > 1) text.replace(0, 2, "\xC3\xA9");
  std::memcpy(slot, text.c_str(), text.size() + 1);
  if (seed % 3 == 1 && length > 0) return "{\"hex\":" + Quoted(Hex(text)) + "}";
  return Quoted(text);
}

// Writes one value twice, into the slot and as the returned JSON, so that the library and the tool
// start from the same data.
std::string FillValue(int field, int seed, unsigned char *slot) {
  const FieldSpec &spec = FieldTable[field];
  if (ClassOf(field) == FieldClass::Raw) {
    std::string bytes;
    // Each third byte is zero, to show that a raw value goes by its length and does not end at a
    // NUL: seed 1 begins 00 8a ef 00.
    for (int i = 0; i < spec.MaxLen; ++i)
      bytes += static_cast<char>(i % 3 == 0 ? 0 : (seed * 37 + i * 101) & 0xFF);
    std::memcpy(slot, bytes.data(), bytes.size());
    return Quoted(Hex(bytes));
  }
  if (ClassOf(field) == FieldClass::Text) return FillText(field, seed, slot);
  // Adding the field number gives neighbouring fields of one record different edge cases.
  const int64_t number = EdgeNumber(spec.MaxLen, seed + field);
  if (ClassOf(field) == FieldClass::Amount) {
    // The number counts the smallest units the field carries: 999999999999 with a factor of 100
    // becomes 9999999999.99. NumberText then spells this very double, so parsing the JSON loses
    // nothing.
    const double amount = static_cast<double>(number) / AmountFactor(field);
    std::memcpy(slot, &amount, sizeof amount);
    return NumberText(amount);
  }
  // The cast keeps the value for widths of up to 9 digits; the largest number of 10 digits is
  // beyond an int32_t.
  const auto integer = static_cast<int32_t>(number);
  std::memcpy(slot, &integer, sizeof integer);
  return std::to_string(integer);
}

// Both forms must hold the same values, since the tests compare what the library makes of one with
// what the tool makes of the other.
struct Sample {
  MsgRecord Record;
  std::string Object;  // the same record as JSON
};

// Every field the definition announces, filled with values that travel whole.
Sample SampleFor(const MsgDef &def, int seed) {
  Sample sample{testing::RecordFor(def.MsgType, def.GroupCode), ""};
  sample.Object =
      R"({"MsgType":")" + std::string(def.MsgType) + R"(","GroupCode":")" + def.GroupCode + "\"";
  SlotTable slots;
  // The slots point into sample.Record, so each FillValue below fills the record that is returned.
  BindSlots(slots, sample.Record);
  // Field 1 is left out because the group code already stands in the object and the record.
  for (int field = 2; field < kSlotCount; ++field)
    if (testing::Announced(def.Bitmap, field))
      sample.Object.append(",")
          .append(Quoted(Member(field)))
          .append(":")
          .append(FillValue(field, seed, slots[field]));
  sample.Object += "}";
  return sample;
}

std::string PackedByLibrary(const MsgRecord &rec) {
  std::string out(MSGFRAME_MAX_PACKED, '\0');
  const int32_t length = PackN(out.data(), MSGFRAME_MAX_PACKED, &rec);
  // A result of zero or less leaves an empty string; otherwise the buffer shrinks to the bytes
  // written.
  out.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return out;
}

std::string DefName(const MsgDef &def) {
  return std::string(def.MsgType) + "/" + def.GroupCode;
}

TEST(Pack, WritesWhatPackNWritesForEveryDefinition) {
  std::string records;
  std::vector<std::string> expected;
  // The row number doubles as the seed, so the definitions also run through the text lengths and
  // edge numbers.
  for (int seed = 0; seed < kCatalogRows; ++seed) {
    const Sample sample = SampleFor(MsgCatalog[seed], seed);
    records += sample.Object + "\n";
    expected.push_back(Hex(PackedByLibrary(sample.Record)));
  }
  // One run packs the whole catalog. With --strict, a sample value that would be cut or rounded
  // fails the run, which also checks that the samples travel whole.
  const Outcome packed = RunTool({"pack", "--hex", "--strict"}, records);
  ASSERT_EQ(packed.Status, 0) << packed.Err;
  const std::vector<std::string> lines = LinesOf(packed.Out);
  // The counts must agree before the lines are compared by index; output line i belongs to row i.
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i)
    ASSERT_EQ(lines[i], expected[i]) << DefName(MsgCatalog[i]);
}

TEST(Unpack, WritesRecordsThatPackBackToTheSameBytes) {
  std::string records;
  // These seeds (1, 6, 11, ...) give a definition other values than the test above, and still
  // reach each of the three kinds of text.
  for (int seed = 0; seed < kCatalogRows; ++seed)
    records += SampleFor(MsgCatalog[seed], seed * 5 + 1).Object + "\n";
  for (const bool hex : {true, false}) {
    const std::vector<std::string> pack =
        hex ? std::vector<std::string>{"pack", "--hex"} : std::vector<std::string>{"pack"};
    const std::vector<std::string> unpack =
        hex ? std::vector<std::string>{"unpack", "--hex"} : std::vector<std::string>{"unpack"};
    const Outcome packed = RunTool(pack, records);
    const Outcome unpacked = RunTool(unpack, packed.Out);
    ASSERT_EQ(unpacked.Status, 0) << unpacked.Err;
    EXPECT_EQ(LinesOf(unpacked.Out).size(), size_t{kCatalogRows});
    const Outcome again = RunTool(pack, unpacked.Out);
    ASSERT_EQ(again.Status, 0) << again.Err;
    // The packed bytes are compared, not the JSON, which may spell a value differently.
    // EXPECT_TRUE keeps the whole binary output out of a failure's report.
    EXPECT_TRUE(again.Out == packed.Out) << (hex ? "hex" : "binary") << " round trip differs";
  }
}

TEST(Pack, WritesEachClassOfField) {
  // In the first case the bitmap 8a60... announces fields 1, 5, 7, 10 and 11 (8a is 1000 1010, 60
  // is 0110 0000). Members left out still travel, numbers as zeros and texts as blanks. Halves
  // round away from zero: 2.5 travels as 3, and 0.125 as 13 hundredths.
  const struct {
    const char *Record;
    std::string Bytes;  // the message, or the part of it that shows the field
  } cases[] = {
      {R"({"MsgType": "2100", "GroupCode": "01"})",
       "2100" + testing::Unhex("8a60000000000000") + "01000000000000" + std::string(32, ' ')},
      {R"({"MsgType": "2100", "GroupCode": "01", "Fld05": -42, "Fld10": "AB"})",
       "01-00042000000AB" + std::string(18, ' ')},
      {R"({"MsgType": "0111", "GroupCode": "01", "Fld03": {"hex": "e941"}})",
       "  02\xE9"
       "A"},
      {R"({"MsgType": "9100", "GroupCode": "99", "Fld38": "abc", "Fld50": "\u00e9"})",
       "003abc002\xC3\xA9"},
      {R"({"MsgType": "0160", "GroupCode": "05", "Fld22": "00410042000000C3"})",
       std::string("\0A\0B\0\0\0\xC3", 8)},
      {R"({"MsgType": "1001", "GroupCode": "01", "Fld04": 2.5})", "00000000000003"},
      {R"({"MsgType": "2101", "GroupCode": "05", "Fld08": 0.125, "Fld09": 7})", "00000000001307"},
      {R"({"MsgType": "2101", "GroupCode": "05", "Fld12": -2.5})", "-00000000250"},
  };
  for (const auto &c : cases) {
    // No --strict here, since the cases that round would then be refused.
    const Outcome packed = RunTool({"pack", "--hex"}, c.Record);
    ASSERT_EQ(packed.Status, 0) << c.Record << "\n" << packed.Err;
    EXPECT_NE(packed.Out.find(Hex(c.Bytes)), std::string::npos) << c.Record;
  }
}

TEST(Unpack, WritesEachClassOfField) {
  using namespace std::string_literals;
  // The s suffix keeps literals whole past their NUL bytes. Others are split after \xE9 and \xFF,
  // because a hex escape would swallow the b or 0 that follows. Among the cases, a text ends at
  // its first NUL, and a number too large for a double comes out as the string "inf", JSON having
  // no infinity.
  const struct {
    std::string Message;
    const char *Record;
  } cases[] = {
      {Header("2100", 1, 5) + "01" + "  -042",
       R"({"MsgType":"2100","GroupCode":"01","Fld05":-42})"},
      {Header("0000", 6) + "AB\0CDEFGHIJKLM"s, R"({"MsgType":"0000","Fld06":"AB"})"},
      {Header("0000", 3) + "03a\xE9"
                           "b",
       R"({"MsgType":"0000","Fld03":{"hex":"61e962"}})"},
      {Header("0000", 3) + "02\xC3\xA9", R"({"MsgType":"0000","Fld03":"é"})"},
      {Header("0000", 22) + "\0A\0B\0\0\0C"s, R"({"MsgType":"0000","Fld22":"0041004200000043"})"},
      {Header("0000", 8, 32) + "000000001234" + "0015",
       R"({"MsgType":"0000","Fld08":12.34,"Fld32":0.0015})"},
      {Header("0000", 4) + "1e999999999999", R"({"MsgType":"0000","Fld04":"inf"})"},
      {Header("0000", 1, 60) + "01", R"({"MsgType":"0000","GroupCode":"01"})"},
      {Header("\xFF"
              "000"),
       R"({"MsgType":{"hex":"ff303030"}})"},
  };
  for (const auto &c : cases) {
    const Outcome unpacked = RunTool({"unpack"}, c.Message);
    ASSERT_EQ(unpacked.Status, 0) << Hex(c.Message) << "\n" << unpacked.Err;
    // The whole line must match, so the order of members and the absence of any other member count
    // too.
    EXPECT_EQ(unpacked.Out, std::string(c.Record) + "\n") << Hex(c.Message);
  }
}

TEST(Examples, PackStrictlyAndComeBackWhole) {
  for (const auto &entry : std::filesystem::directory_iterator(MSGFRAME_EXAMPLES)) {
    if (entry.path().extension() != ".jsonl") continue;
    const std::string file = entry.path().string();
    const Outcome packed = RunTool({"pack", "--strict", file});
    ASSERT_EQ(packed.Status, 0) << file << "\n" << packed.Err;
    const Outcome unpacked = RunTool({"unpack"}, packed.Out);
    // Packing again without --strict suffices, as the bytes themselves are compared.
    EXPECT_EQ(RunTool({"pack"}, unpacked.Out).Out, packed.Out) << file;
    const Outcome explained = RunTool({"explain"}, packed.Out);
    EXPECT_EQ(explained.Status, 0) << file << "\n" << explained.Err;
  }
}

// The numbers and members of the "fields" of a definition's JSON line, in order.
std::vector<std::pair<int, std::string>> ListedFields(const std::string &line) {
  std::vector<std::pair<int, std::string>> fields;
  const std::string field = R"({"field":)", member = R"("member":")";
  // The search relies on the tool's exact spelling, without blanks. Each entry must have a member
  // after its number: {"field":5 followed by "member":"Fld05" gives the pair 5 and Fld05.
  for (size_t at = line.find(field); at != std::string::npos; at = line.find(field, at + 1)) {
    const size_t name = line.find(member, at) + member.size();
    // stoi stops at the first character that is no digit, so the rest of the line does no harm.
    fields.emplace_back(std::stoi(line.substr(at + field.size())),
                        line.substr(name, line.find('"', name) - name));
  }
  return fields;
}

TEST(Catalog, ListsEveryDefinitionWithItsFields) {
  const Outcome listed = RunTool({"catalog", "--json"});
  ASSERT_EQ(listed.Status, 0) << listed.Err;
  const std::vector<std::string> lines = LinesOf(listed.Out);
  ASSERT_EQ(lines.size(), size_t{kCatalogRows});
  for (size_t i = 0; i < lines.size(); ++i) {
    const MsgDef &def = MsgCatalog[i];
    // The length of 8 is given because a bitmap may hold zero bytes, which would end a C string.
    const std::string head = R"({"type":")" + std::string(def.MsgType) + R"(","group":")" +
                             def.GroupCode + R"(","bitmap":")" +
                             Hex({reinterpret_cast<const char *>(def.Bitmap), 8}) + "\"";
    EXPECT_EQ(lines[i].substr(0, head.size()), head);
    // The bitmap is built again from the listed fields; equal bytes mean that the listing neither
    // misses a field nor adds one.
    unsigned char bitmap[8] = {};
    for (const auto &[number, member] : ListedFields(lines[i])) {
      EXPECT_EQ(member, Member(number)) << DefName(def);
      testing::Announce(bitmap, number);
    }
    EXPECT_EQ(std::memcmp(bitmap, def.Bitmap, 8), 0) << DefName(def);
  }
}

TEST(Catalog, Filters) {
  const struct {
    std::vector<std::string> Args;
    size_t Rows;
  } cases[] = {
      {{"catalog", "--group", "99", "--json"}, 6},
      {{"catalog", "--type", "2100", "--json"}, 6},
      {{"catalog", "--type", "2100", "--group", "01", "--json"}, 1},
  };
  for (const auto &c : cases) {
    const Outcome listed = RunTool(c.Args);
    ASSERT_EQ(listed.Status, 0) << listed.Err;
    const std::vector<std::string> lines = LinesOf(listed.Out);
    EXPECT_EQ(lines.size(), c.Rows) << c.Args[2];
    // Args[1] and Args[2] are the first filter and its value. With two filters only the type is
    // looked for in the lines, and the row count covers the group.
    const std::string key = c.Args[1] == "--group" ? "group" : "type";
    for (const std::string &line : lines)
      EXPECT_NE(line.find("\"" + key + "\":\"" + c.Args[2] + "\""), std::string::npos) << line;
  }
  // A filter that matches nothing is a failure with status 1, not an empty listing.
  const Outcome none = RunTool({"catalog", "--type", "0102"});
  EXPECT_EQ(none.Status, 1);
  EXPECT_NE(none.Err.find("no definition matches --type 0102"), std::string::npos) << none.Err;
  const Outcome one = RunTool({"catalog", "--type", "2100", "--group", "01"});
  // The blanks between the columns are part of the text looked for, so a change to the table's
  // layout shows up here.
  EXPECT_NE(one.Out.find("8a60000000000000  1 5 7 10 11"), std::string::npos) << one.Out;
  EXPECT_NE(one.Out.find("   10  Fld10      fixed text  20"), std::string::npos) << one.Out;
}

}  // namespace
}  // namespace msgframe
