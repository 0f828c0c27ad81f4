// Every quiet change of tests/quiet_changes.json through the tool: each reading through explain,
// explain --strict, unpack and unpack --strict (binary and hex), each packing through pack at
// every --check level. python/tests/test_quiet_changes.py runs the same table through the Python
// package and the Dask reader.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <optional>
#include <string>
#include <vector>

#include "shared/bytes.h"
#include "shared/quiet_readings.h"
#include "run_tool.h"

namespace msgframe {
namespace {

using testing::LinesOf;
using testing::Outcome;
using testing::RunTool;

// One row of the table's readings, with Message and Bytes already turned from hex into raw bytes.
// Field has three cases: nullopt for the bitmap, 0 for the message type, and any other number for
// that data field. Offset counts from the start of Message, not of the input.
struct Reading {
  std::string Name, Kind, Message, Member, Bytes, Note;
  std::optional<int64_t> Field;
  int64_t Offset = 0;
};

// Record goes to pack's standard input as it stands; Member and Says are then looked for in its
// error output.
struct Packing {
  std::string Name, Record, Member, Says;
  std::optional<std::string> Lowest;  // nullopt: no level refuses it
};

// Both statics matter: simdjson elements point into memory the parser owns, so the parser has to
// outlive each use of the table, and loading again with it would invalidate elements already
// handed out.
simdjson::dom::element Table() {
  static simdjson::dom::parser parser;
  static const simdjson::dom::element table = parser.load(MSGFRAME_QUIET_CHANGES);
  return table;
}

// simdjson throws when the key is absent or its value is not a string, null included. Callers
// therefore test columns that may be null before they come here.
std::string Text(simdjson::dom::element row, const char *key) {
  return std::string(std::string_view(row[key]));
}

std::string FromHexText(const std::string &hex) {
  std::string fault;
  return shared::FromHex(hex, &fault).value();
}

std::vector<Reading> Readings() {
  std::vector<Reading> readings;
  for (simdjson::dom::element row : Table()["readings"].get_array()) {
    // The values are matched to the struct by position, and six of them are strings, so reordering
    // the members of Reading would still compile but mix up the columns.
    Reading reading{Text(row, "name"),
                    Text(row, "kind"),
                    FromHexText(Text(row, "message")),
                    row["member"].is_null() ? "" : Text(row, "member"),
                    FromHexText(Text(row, "bytes")),
                    Text(row, "note"),
                    std::nullopt};
    // Null is tested first because converting it to an integer would throw; the field then stays
    // nullopt, which means the bitmap.
    if (!row["field"].is_null()) reading.Field = int64_t(row["field"]);
    reading.Offset = int64_t(row["offset"]);
    readings.push_back(reading);
  }
  return readings;
}

std::vector<Packing> Packings() {
  std::vector<Packing> packings;
  for (simdjson::dom::element row : Table()["packings"].get_array()) {
    Packing packing{Text(row, "name"), Text(row, "record"), Text(row, "member"), Text(row, "says"),
                    std::nullopt};
    if (!row["lowest"].is_null()) packing.Lowest = Text(row, "lowest");
    packings.push_back(packing);
  }
  return packings;
}

bool Says(const Outcome &outcome, const std::string &text) {
  return outcome.Err.find(text) != std::string::npos;
}

// "field 3 (Fld03) at offset 16: " or the bitmap's words, as --strict names the reading.
std::string Where(const Reading &reading, size_t base = 0) {
  // base moves the offset from the message's start to a place in a larger input: offset 16 with
  // base 100 is printed as 116.
  const std::string offset = std::to_string(base + static_cast<size_t>(reading.Offset));
  if (!reading.Field) return "the bitmap at offset " + offset + " is not the definition's: ";
  if (*reading.Field == 0) return "the message type at offset " + offset + ": ";
  return "field " + std::to_string(*reading.Field) + " (" + reading.Member + ") at offset " +
         offset + ": ";
}

// A message the decoder reads as it stands: 2100/01 with Fld05 42.
const std::string kGood = FromHexText(
    "323130308a6000000000000030313030303034323030303030302020202020202020202020202020202020202020"
    "202020202020202020202020");

TEST(QuietChanges, GoodMessageIsPlain) {
  const Outcome explained = RunTool({"explain", "--strict"}, kGood);
  EXPECT_EQ(explained.Status, 0) << explained.Err;
  EXPECT_NE(explained.Out.find("end at byte 58"), std::string::npos) << explained.Out;
}

// The list itself, as a C++ caller uses it: each row's message has exactly that first reading.
TEST(QuietChanges, EveryReadingInTheList) {
  for (const Reading &reading : Readings()) {
    SCOPED_TRACE(reading.Name);
    // The good message appended here must not count: the scan has to stop where the row's own
    // message ends.
    const shared::QuietScan scan = shared::ScanMessage(reading.Message + kGood);
    EXPECT_EQ(scan.Length, static_cast<int64_t>(reading.Message.size()));
    ASSERT_TRUE(scan.First.has_value());
    const shared::QuietReading &first = *scan.First;
    EXPECT_EQ(shared::QuietKindName(first.Kind), reading.Kind);
    // The library marks the bitmap with field -1 where the table has null.
    EXPECT_EQ(first.Field, reading.Field.value_or(-1));
    EXPECT_EQ(first.Offset, static_cast<size_t>(reading.Offset));
    EXPECT_EQ(first.Bytes(reading.Message), reading.Bytes);
    EXPECT_EQ(shared::FirstQuietReading(reading.Message), first);
    const std::vector<shared::QuietReading> all = shared::QuietReadings(reading.Message);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), first);
    EXPECT_NE(shared::QuietNote(first, reading.Message).find(reading.Note), std::string::npos)
        << shared::QuietNote(first, reading.Message);
    // The base of 100 shows that the description adds it to the offset, which a base of 0 could
    // not.
    EXPECT_EQ(shared::DescribeQuietReading(first, reading.Message, 100),
              Where(reading, 100) + shared::QuietNote(first, reading.Message));
  }
  EXPECT_FALSE(shared::FirstQuietReading(kGood).has_value());
  EXPECT_TRUE(shared::QuietReadings(kGood).empty());
  // Two good messages of 58 bytes give 58, not 116, since one scan covers one message. The first
  // 20 bytes alone give the truncation code in place of a length.
  EXPECT_EQ(shared::ScanMessage(kGood + kGood).Length, static_cast<int64_t>(kGood.size()));
  EXPECT_EQ(shared::ScanMessage(kGood.substr(0, 20)).Length, MSGFRAME_TRUNCATED);
}

TEST(QuietChanges, EveryReadingThroughTheTool) {
  const std::vector<Reading> readings = Readings();
  // Without this floor, an emptied table would let the loop below pass without checking anything.
  ASSERT_GE(readings.size(), 10u);
  for (const Reading &reading : readings) {
    SCOPED_TRACE(reading.Name);
    // explain marks it under its field (the message type's under its type line, the bitmap on
    // its catalog line) and exits 0.
    const Outcome explained = RunTool({"explain"}, reading.Message);
    EXPECT_EQ(explained.Status, 0) << explained.Err;
    const std::string mark = !reading.Field        ? "catalog  "
                             : *reading.Field == 0 ? "note     "
                                                   : "note: ";
    // The mark and the note must stand on the same line, so a note printed under some other
    // heading does not count.
    bool marked = false;
    for (const std::string &line : LinesOf(explained.Out))
      marked = marked || (line.find(mark) != std::string::npos &&
                          line.find(reading.Note) != std::string::npos);
    EXPECT_TRUE(marked) << explained.Out;

    // explain --strict exits 1 naming the message, the field, its offset and the bytes.
    const Outcome strict = RunTool({"explain", "--strict"}, reading.Message);
    EXPECT_EQ(strict.Status, 1);
    const std::string named =
        "msgframe explain: <stdin>: message 1 (from byte 0): " + Where(reading);
    EXPECT_TRUE(Says(strict, named) && Says(strict, reading.Note) && Says(strict, "(--strict)"))
        << strict.Err;
    // The bytes are looked for in escaped form, and only for the message type and the fields; a
    // bitmap row is held to its offset and note alone.
    if (reading.Field) {
      EXPECT_TRUE(Says(strict, shared::Escaped(reading.Bytes))) << strict.Err;
    }
    // Strictness changes the exit status and standard error only; the explanation itself is still
    // printed in full.
    EXPECT_EQ(strict.Out, explained.Out);

    // unpack reads it without a word; --strict leaves it out and writes the others.
    const std::string data = kGood + reading.Message + kGood;
    const Outcome unpacked = RunTool({"unpack"}, data);
    EXPECT_EQ(unpacked.Status, 0) << unpacked.Err;
    EXPECT_EQ(LinesOf(unpacked.Out).size(), 3u);
    // The row's message starts after the 58 bytes of the good one, hence "from byte 58". The
    // offset from Where stays relative to the message, so a field at offset 16 is still reported
    // at 16, not 74.
    const std::string second = "message 2 (from byte " + std::to_string(kGood.size()) + "): ";
    const Outcome refused = RunTool({"unpack", "--strict"}, data);
    EXPECT_EQ(refused.Status, 1);
    EXPECT_TRUE(Says(refused, "msgframe unpack: <stdin>: " + second + Where(reading)) &&
                Says(refused, reading.Note))
        << refused.Err;
    EXPECT_EQ(LinesOf(refused.Out),
              (std::vector<std::string>{LinesOf(unpacked.Out)[0], LinesOf(unpacked.Out)[2]}));
    const std::string hex = shared::ToHex(kGood) + "\n" + shared::ToHex(reading.Message) + "\n";
    const Outcome lines = RunTool({"unpack", "--strict", "--hex"}, hex);
    EXPECT_EQ(lines.Status, 1);
    EXPECT_TRUE(Says(lines, "<stdin>:2: message 2: " + Where(reading))) << lines.Err;
    EXPECT_EQ(LinesOf(lines.Out).size(), 1u);
  }
}

TEST(QuietChanges, EveryPackingThroughTheTool) {
  // The order counts: the loop below takes each level to refuse whatever an earlier one refused,
  // so they must run from mildest to strictest.
  const std::vector<std::string> levels = {"none", "cut", "strict"};
  for (const Packing &packing : Packings()) {
    SCOPED_TRACE(packing.Name);
    bool refused = false;
    for (const std::string &level : levels) {
      // Once true, this stays true for the stricter levels. With Lowest "cut", none must pass
      // while cut and strict must refuse; with no Lowest, all three must pass.
      refused = refused || (packing.Lowest && level == *packing.Lowest);
      const Outcome outcome = RunTool({"pack", "--hex", "--check", level}, packing.Record);
      if (refused) {
        EXPECT_EQ(outcome.Status, 1) << level;
        EXPECT_TRUE(Says(outcome, "<stdin>:1: record 1: " + packing.Member + " (field ") &&
                    Says(outcome, packing.Says))
            << level << "\n"
            << outcome.Err;
      } else {
        EXPECT_EQ(outcome.Status, 0) << level << "\n" << outcome.Err;
      }
    }
    // Without --check, pack has to behave as at level cut, and --strict as at level strict. A row
    // whose Lowest is "strict" thus exits 0 in the first run below and 1 in the second.
    const bool cutRefuses = packing.Lowest && *packing.Lowest != "strict";
    EXPECT_EQ(RunTool({"pack", "--hex"}, packing.Record).Status, cutRefuses ? 1 : 0);
    EXPECT_EQ(RunTool({"pack", "--hex", "--strict"}, packing.Record).Status,
              packing.Lowest ? 1 : 0);
  }
}

}  // namespace
}  // namespace msgframe
