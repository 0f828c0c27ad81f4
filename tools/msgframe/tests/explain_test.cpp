// explain: every field a person needs to see, and the exact fault of a malformed message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_tool.h"
#include "support/records.h"

namespace msgframe {
namespace {

using testing::Example;
using testing::Header;
using testing::LinesOf;
using testing::Outcome;
using testing::RunTool;

// A row of the field table, cut into its cells (columns stand two or more spaces apart).
using Row = std::vector<std::string>;

// Cuts at each run of two or more spaces, so a cell may hold single spaces: "amount in 1/100"
// stays whole. A value that itself holds two spaces in a row would be split as well. Leading
// spaces would give an empty first cell, which is why FieldRows strips them before it calls this;
// empty text gives an empty row.
Row Cells(const std::string &text) {
  Row cells;
  for (size_t at = 0; at < text.size();) {
    const size_t gap = text.find("  ", at);
    cells.push_back(text.substr(at, gap == std::string::npos ? gap : gap - at));
    // When nothing but spaces follows the gap, find_first_not_of gives npos, which ends the loop
    // without adding an empty last cell.
    at = gap == std::string::npos ? text.size() : text.find_first_not_of(' ', gap);
  }
  return cells;
}

// The lines that start with a field number.
std::vector<Row> FieldRows(const std::string &view) {
  std::vector<Row> rows;
  for (const std::string &line : LinesOf(view)) {
    // On a blank line start is npos; the search for end then begins past the text and gives npos
    // too, so the line is skipped below.
    const size_t start = line.find_first_not_of(' ');
    const size_t end = line.find_first_not_of("0123456789", start);
    // The order of these tests matters: compare throws when its position is past the end of the
    // line, so npos has to be ruled out first. The two spaces after the number keep out prose that
    // merely begins with a number.
    if (start == std::string::npos || end == std::string::npos || end == start ||
        line.compare(end, 2, "  ") != 0)
      continue;
    rows.push_back(Cells(line.substr(start)));
  }
  return rows;
}

// Takes the first cell without a check: a row from FieldRows starts with a digit, so it has at
// least one cell.
std::vector<std::string> FieldNumbers(const std::vector<Row> &rows) {
  std::vector<std::string> numbers;
  for (const Row &row : rows)
    numbers.push_back(row[0]);
  return numbers;
}

TEST(Explain, ShowsEveryFieldOfAWholeMessage) {
  using namespace std::string_literals;
  // The sizes add up to the offsets expected below: the header takes 12 bytes, field 8 takes 12
  // (from 12), field 22 takes 8 (from 24) and field 38 takes 3 digits and "abc" (from 32), 38 in
  // all. Field 60 is announced but adds no bytes and no row. The s suffix keeps the NUL bytes of
  // field 22, at which a plain literal would end.
  const std::string message =
      Header("0000", 8, 22, 38, 60) + "000000001234" + "\0A\0B\0\0\0\xC3"s + "003abc";
  // The message is sent twice to show that a row's offset counts from the start of its own
  // message, while "from byte 38" counts from the start of the input.
  const Outcome explained = RunTool({"explain"}, message + message);
  ASSERT_EQ(explained.Status, 0) << explained.Err;
  const std::vector<Row> expected = {
      {"8", "Fld08", "amount in 1/100", "12", "12", R"("000000001234")", "12.34"},
      {"22", "Fld22", "raw", "24", "8", R"("\x00A\x00B\x00\x00\x00\xc3")", R"("00410042000000c3")"},
      {"38", "Fld38", "3-digit length", "32", "6", R"("003" "abc")", R"("abc")"},
  };
  const std::vector<Row> rows = FieldRows(explained.Out);
  ASSERT_EQ(rows.size(), 2 * expected.size()) << explained.Out;
  // The second message must repeat the three rows of the first, so row 3 is held against expected
  // row 0 again.
  for (size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(rows[i], expected[i % expected.size()]);
  for (const char *line : {"message 2 (from byte 38)", "fields 8 22 38 60 (60 have no slot",
                           "no group code (field 1 is not announced)", "end at byte 38"})
    EXPECT_NE(explained.Out.find(line), std::string::npos) << line << "\n" << explained.Out;
}

// A message that departs from its definition is still readable: explain remarks on the difference
// and the status stays 0.
TEST(Explain, ComparesTheMessageWithItsDefinition) {
  // In the second case the definition's fields 1 5 7 10 11, less the announced 1 and 5, leave 7 10
  // 11 as lacking. In the third, "01" is field 1, "AB" field 2, "00" an empty field 3, the 14
  // spaces field 6, and the last "00" belongs to field 9, the one too many.
  const struct {
    std::string Message;
    std::string Says;
  } cases[] = {
      {Header("2100", 1) + "07", "no definition holds 2100/07"},
      {Header("2100", 1, 5) + "01000042",
       "the definition of 2100/01 announces fields 1 5 7 10 11; this message lacks 7 10 11"},
      {Header("0111", 1, 2, 3, 6, 9) + "01AB00" + std::string(14, ' ') + "00",
       "this message also carries 9"},
  };
  for (const auto &c : cases) {
    const Outcome explained = RunTool({"explain"}, c.Message);
    EXPECT_EQ(explained.Status, 0) << explained.Err;
    EXPECT_NE(explained.Out.find(c.Says), std::string::npos) << explained.Out;
  }
}

TEST(Explain, NamesTheFieldOffsetAndReasonOfEachFault) {
  // The offsets in the faults count from the message's first byte. In ends-inside-field.hex, field
  // 10 starts at 26 and needs 20 bytes, so it would end at 46, but the message stops at 40.
  const struct {
    const char *File;
    std::vector<std::string> Fields;  // the rows shown, the faulty field last
    std::string Fault;
  } cases[] = {
      {"prefix-too-long.hex",
       {"1", "5", "7", "11", "14", "15", "17", "18"},
       "field 18 (Fld18) at offset 57 announces 81 bytes where at most 80 are allowed"},
      {"ends-inside-field.hex",
       {"1", "5", "7", "10"},
       "the message ends at byte 40 inside field 10 (Fld10) at offset 26: its value takes 20 "
       "bytes from offset 26 up to byte 46"},
      {"ends-inside-prefix.hex",
       {"1", "2", "3"},
       "the message ends at byte 17 inside the 2-digit length of field 3 (Fld03) at offset 16"},
      {"prefix-not-a-number.hex",
       {"1", "2", "3"},
       "field 3 (Fld03) at offset 16 has the length \"x5\", which is not a number"},
      {"negative-prefix.hex",
       {"1", "2", "3"},
       "field 3 (Fld03) at offset 16 announces a negative length (\"-5\")"},
      {"header-cut.hex", {}, "the message ends at byte 8 inside its 12-byte header"},
  };
  for (const auto &c : cases) {
    const std::string file = Example(std::string("malformed/") + c.File);
    const Outcome explained = RunTool({"explain", "--hex", file});
    EXPECT_EQ(explained.Status, 1) << c.File;
    EXPECT_NE(explained.Err.find(file + ":2: message 1: " + c.Fault), std::string::npos)
        << explained.Err;
    // The same fault text must also stand in the view itself, below the fields that could still be
    // read.
    EXPECT_NE(explained.Out.find("fault: " + c.Fault), std::string::npos) << explained.Out;
    const std::vector<Row> rows = FieldRows(explained.Out);
    // Fields before the fault are still shown, and none after it, since where they start can't be
    // known.
    EXPECT_EQ(FieldNumbers(rows), c.Fields) << c.File;
    // header-cut.hex breaks off before any field, so there may be no last row to look at; back()
    // on an empty vector is undefined.
    if (!rows.empty()) {
      EXPECT_EQ(rows.back().back(), "(fault)") << c.File;
    }
  }
}

}  // namespace
}  // namespace msgframe
