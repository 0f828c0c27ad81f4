// No silent loss and safe defaults: every failing record or message is reported and skipped while
// the others go through, what the format reads quietly is marked, and faults name their place in
// plain bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "msgframe.h"
#include "run_tool.h"
#include "support/records.h"
#include "tables/catalog.h"

namespace msgframe {
namespace {

using testing::Example;
using testing::Header;
using testing::Hex;
using testing::LinesOf;
using testing::Outcome;
using testing::RunTool;

// Feeds the program input that is broken in one known place and checks its status, its standard
// output and its standard error together. The usual pattern puts good records or messages around
// the bad one: status 1 and a report show that the fault was seen, and the remaining output shows
// that the neighbours went through. Expected output mostly comes from running the program on the
// good input alone, so the tests compare behaviour and seldom spell out message bytes. The later
// tests apply the same idea to quiet readings, unreadable files, arrays and the catalog's
// templates.
const std::string kGood = R"({"MsgType": "2100", "GroupCode": "01", "Fld05": 1})";

// A substring match, for cases that pin down only part of a report. Tests that must rule out extra
// reports compare Err as a whole.
bool Says(const Outcome &outcome, const std::string &text) {
  return outcome.Err.find(text) != std::string::npos;
}

TEST(Pack, ReportsEveryBrokenRecordAndWritesAllOthers) {
  const struct {
    std::string Input;
    // How many good records surround the broken ones; with --hex each packed message is one line
    // of output.
    size_t Messages;
    std::vector<std::string> Says;
  } cases[] = {
      {kGood + "\n" + R"({"MsgType": "2100", "GroupCode": "01",})" + "\n" + kGood + "\n",
       2,
       {"<stdin>:2: record 2: not JSON: a member name is missing, found \"}\""}},
      {R"({"MsgType":"2101","GroupCode":"05","Fld48":1e400})"
       "\n" +
           kGood + "\n" + kGood,
       2,
       {"<stdin>:1: record 1: Fld48 (field 48): 1e400 is no finite number"}},
      {kGood + "\n" + R"({"MsgType": "2100", "GroupCode": "01")" + "\n" + kGood + "\n",
       2,
       {"<stdin>:2: record 2: not JSON: the record is not closed before the next one starts at "
        "line 3"}},
      {kGood + "\n" + std::string("{\"MsgType\": \"01\0\"}\n", 19) + kGood + "\n",
       2,
       {"<stdin>:2: record 2: not JSON: a string holds a control byte"}},
      {kGood + "\nnot a record\n" + kGood + "\n",
       2,
       {"<stdin>:2: record 2: a record is a JSON object, but this one starts with \"n\""}},
      {"{\n  \"MsgType\": \"2100\",\n  \"GroupCode\": \"01\"\n  \"Fld05\": 1\n}\n" + kGood,
       1,
       {"<stdin>:1-5: record 1: not JSON: a comma or the closing brace is missing, found \"\\\"\" "
        "(line 4)"}},
      {kGood + "\n" + R"({"MsgType": "2100", "GroupCode": "01", "Fld10": "a)" + "\n" + kGood,
       2,
       {"<stdin>:2: record 2: not JSON: a string is not closed before the end of its line"}},
      {kGood + R"({"MsgType": "2100", "GroupCode": "01", "Fld05": 1,})" +
           R"({"Fld99": 1}{"MsgType": "2100", "GroupCode": "01", "Fld05": 1e3})" + kGood,
       2,
       {"<stdin>:1: record 2: not JSON:", "<stdin>:1: record 3: unknown member \"Fld99\"",
        "<stdin>:1: record 4: Fld05 (field 5): expects a JSON integer, found 1e3"}},
  };
  for (const auto &c : cases) {
    // One run per case: the status must be 1 even though good records were written.
    const Outcome outcome = RunTool({"pack", "--hex"}, c.Input);
    EXPECT_EQ(outcome.Status, 1) << c.Input;
    EXPECT_EQ(LinesOf(outcome.Out).size(), c.Messages) << c.Input << "\n" << outcome.Err;
    for (const std::string &says : c.Says)
      EXPECT_TRUE(Says(outcome, says))
          << c.Input << "\nsays: " << outcome.Err << "expected: " << says;
  }
}

// However a record breaks, it costs no record after it: reading goes on where the next one can
// start, and one report names the broken record's lines. Whatever the jobs and chunks.
TEST(Pack, ABrokenRecordCostsNothingAfterIt) {
  const std::string one = R"({"MsgType": "2100", "GroupCode": "01", "Fld05": 1})";
  const std::string two = R"({"MsgType": "2100", "GroupCode": "01", "Fld05": 2})";
  const std::string say = "msgframe pack: <stdin>:";
  const struct {
    std::string Input;
    std::vector<std::string> Packed;  // the records that go out, in order
    std::string Says;                 // all of standard error
  } cases[] = {
      // A JSON string holds no line break: a string left open (here by the stray backslash of
      // a Windows path) ends at its line, and so does its record.
      {R"({"MsgType":"2100","GroupCode":"01","Fld10":"C:\temp\"})"
       "\n" +
           one + "\n" + two + "\n",
       {one, two},
       say + "1: record 1: not JSON: a string is not closed before the end of its line\n"},
      {R"({"MsgType":"2100","Fld10":"a\)"
       "\n" +
           one + "\n",
       {one},
       say + "1: record 1: not JSON: a string is not closed before the end of its line\n"},
      // A brace where no value may stand starts the next record.
      {R"({"MsgType":"2100",)"
       "\n" +
           one + "\n" + two,
       {one, two},
       say + "1: record 1: not JSON: the record is not closed before the next one starts at "
             "line 2\n"},
      // Any other break: the record runs on to its balancing brace, its lines named ...
      {"{\n  \"MsgType\": \"2100\",\n  \"GroupCode\": \"01\"\n  \"Fld05\": 1\n}\n" + one,
       {one},
       say + "1-5: record 1: not JSON: a comma or the closing brace is missing, found \"\\\"\" "
             "(line 4)\n"},
      // ... but never over a line that starts with a brace.
      {R"({"MsgType":"2100" "GroupCode":"01", "Fld10": [)"
       "\n" +
           one + "\n" + two + "\n",
       {one, two},
       say + "1: record 1: not JSON: a comma or the closing brace is missing, found \"\\\"\"\n"},
      // A record that a broken line took in as a value is a record of its own ...
      {R"({"MsgType":"2100","Fld10":)"
       "\n" +
           one + "\n" + two + "\n",
       {one, two},
       say + "1: record 1: not JSON: the record is not closed before the next one starts at "
             "line 3\n"},
      // ... also when the record around it closes but does not read; the numbers stay exact.
      {R"({"MsgType":"2100","Fld10":)"
       "\n" +
           one + "\n" + R"(, "Fld11": "x"})" + "\n" + two + "\n{\"Fld99\": 1}\n",
       {one, two},
       say +
           "1-3: record 1: Fld10 (field 10): expects a JSON string or {\"hex\": \"...\"}, found "
           "an object\n" +
           say +
           "5: record 4: unknown member \"Fld99\"; the members are MsgType, GroupCode and Fld02 "
           "to Fld53\n"},
      // In an array alike.
      {"[\n  \"abc\n" + one + "\n]\n",
       {one},
       say + "2: record 1: a record is a JSON object, found \"\\\"abc\"\n"},
      {"[\n  " + one + ",\n  {\"MsgType\": 2100,\n  " + two + "\n]\n",
       {one, two},
       say + "3: record 2: not JSON: the record is not closed before the next one starts at "
             "line 4\n"},
      // Blank lines before the first record are lines before it, not in it.
      {"\n\n" + std::string(R"({"MsgType":"2100","GroupCode":"01","Fld05":1234567})") + "\n" + one,
       {one},
       say + "3: record 1: Fld05 (field 5): 1234567 does not fit the 6 characters of field 5: it "
             "travels as \"123456\" and reads back as 123456\n"},
      // What read before reads as before: a value on a line of its own, records over lines in
      // an array.
      {"{\"MsgType\": \"2100\", \"GroupCode\": \"01\", \"Fld10\":\n  {\"hex\": \"41\"}\n}\n" + one,
       {R"({"MsgType": "2100", "GroupCode": "01", "Fld10": "A"})", one},
       ""},
      {"[\n  {\n    \"MsgType\": \"2100\",\n    \"GroupCode\": \"01\",\n    \"Fld05\": 1\n  },\n "
       " " +
           two + "\n]\n",
       {one, two},
       ""},
  };
  for (const auto &c : cases) {
    std::string expected;
    for (const std::string &record : c.Packed)
      expected += RunTool({"pack", "--hex"}, record).Out;
    for (const char *jobs : {"1", "2", "8"}) {
      for (const char *chunk : {"1", "7", "65536"}) {
        const Outcome outcome = RunTool({"pack", "--hex", "-j", jobs}, c.Input,
                                        {std::string("MSGFRAME_CHUNK_BYTES=") + chunk});
        EXPECT_EQ(outcome.Status, c.Says.empty() ? 0 : 1) << c.Input;
        EXPECT_EQ(outcome.Out, expected) << c.Input << "\n-j " << jobs << ", chunks of " << chunk;
        EXPECT_EQ(outcome.Err, c.Says) << c.Input << "\n-j " << jobs << ", chunks of " << chunk;
      }
    }
  }
}

// Records that break JSON in ways simdjson's On-Demand walk once passed over (a colon where a
// comma belongs, after a text or inside {"hex": ...}) are refused among good records as the
// splitter refuses them, whichever reader a batch goes to: alone among good neighbours, next to
// another broken record, at any jobs and chunks. Python's json refuses each of them too.
TEST(Pack, TheBatchReaderRefusesWhatTheSplitterRefuses) {
  const std::string good = R"({"MsgType":"2100","GroupCode":"01","Fld05":1})";
  std::string goods;
  for (int i = 0; i < 40; ++i)
    goods += good + "\n";
  const std::string missing = "not JSON: a comma or the closing brace is missing, found \":\"";
  const struct {
    std::string Record;
    std::vector<std::string> Says;  // about it, by the record numbers it takes
  } cases[] = {
      {R"({"MsgType":"2100","GroupCode":"01","Fld10":"A":"x","Fld05":7}})",
       {"record 41: " + missing,
        "record 42: a record is a JSON object, but this one starts with \"}\""}},
      {R"({"MsgType":"2100","GroupCode":"01","Fld05":7,"Fld10":"A":}})",
       {"record 41: " + missing,
        "record 42: a record is a JSON object, but this one starts with \"}\""}},
      {R"({"MsgType":"2100","GroupCode":"01","Fld10":{"hex":"41":"42"}},"Fld05":7})",
       {"record 41: " + missing,
        "record 42: a record is a JSON object, but this one starts with \",\""}},
      {R"({"MsgType":"2100","GroupCode":"01","Fld10":{"hex":"41"},"Fld11":"B":"C"})",
       {"record 41: " + missing}},
      {R"({"MsgType":"2100","GroupCode":"01","Fld22":"0041004200000000":"x"})",
       {"record 41: " + missing}},
  };
  const std::string expected = RunTool({"pack", "--hex"}, goods + goods).Out;
  ASSERT_EQ(LinesOf(expected).size(), 80u);
  for (const auto &c : cases) {
    std::string says;
    for (const std::string &line : c.Says)
      says += "msgframe pack: <stdin>:41: " + line + "\n";
    const size_t after = 41 + c.Says.size();  // the number of the record on line 42
    const std::string neighbour =
        "msgframe pack: <stdin>:82: record " + std::to_string(after + 40) +
        ": not JSON: a member name or the closing brace is missing, found \",\"\n";
    for (const bool broken : {false, true}) {
      const std::string input = goods + c.Record + "\n" + goods + (broken ? "{,}\n" : "");
      for (const char *jobs : {"1", "4"}) {
        for (const char *chunk : {"7", "4096", "65536"}) {
          const Outcome outcome = RunTool({"pack", "--hex", "-j", jobs}, input,
                                          {std::string("MSGFRAME_CHUNK_BYTES=") + chunk});
          const std::string where = c.Record + (broken ? " and a broken neighbour" : "") + ", -j " +
                                    jobs + ", chunks of " + chunk;
          EXPECT_EQ(outcome.Status, 1) << where;
          EXPECT_TRUE(outcome.Out == expected) << where;
          EXPECT_EQ(outcome.Err, says + (broken ? neighbour : "")) << where;
        }
      }
    }
  }
}

// The case as it was found: a string left open before 100,000 records costs its record alone,
// and the numbers after it stay exact.
TEST(Pack, AStringLeftOpenCostsOnlyItsRecordAtScale) {
  // Each record carries its own number in Fld05, so a lost, repeated or misplaced record changes
  // the output.
  std::string records;
  for (int i = 0; i < 100000; ++i)
    records += R"({"MsgType":"2100","GroupCode":"01","Fld05":)" + std::to_string(i) + "}\n";
  const std::string expected = RunTool({"pack", "--hex"}, records).Out;
  // Stops here if the reference run itself fell short; comparing against a bad reference would
  // prove nothing.
  ASSERT_EQ(LinesOf(expected).size(), 100000u);
  const std::string input = R"({"MsgType":"2100","GroupCode":"01","Fld10":"C:\temp\"})"
                            "\n" +
                            records + "{\"Fld99\": 1}\n";
  for (const char *jobs : {"1", "2", "8"}) {
    const Outcome outcome = RunTool({"pack", "--hex", "-j", jobs}, input);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, 100,000 lines each, on
    // a mismatch.
    EXPECT_TRUE(outcome.Out == expected) << "-j " << jobs;
    EXPECT_EQ(outcome.Err,
              "msgframe pack: <stdin>:1: record 1: not JSON: a string is not closed before the "
              "end of its line\n"
              "msgframe pack: <stdin>:100002: record 100002: unknown member \"Fld99\"; the "
              "members are MsgType, GroupCode and Fld02 to Fld53\n")
        << "-j " << jobs;
  }
}

// A hex line longer than 4 MiB (far more than any message takes) is refused, naming its line,
// and reading goes on at the next; a blank or '#' line that long is skipped as a short one is.
// (Such a line was cut at 4 MiB without a word: "msg, 6 MiB of blanks, msg" gave the first
// message, and 6 MiB of blanks before a message dropped it.)
TEST(Unpack, AHexLineTooLongToKeepIsRefusedNamingIt) {
  const std::string hex = RunTool({"pack", "--hex"}, kGood).Out;
  const std::string message = hex.substr(0, hex.size() - 1), blanks(6u << 20, ' ');
  const struct {
    std::string Line;
    bool Refused;
  } cases[] = {
      {message + blanks + message, true},
      {blanks + message, true},
      {blanks + "# " + message, false},
      {blanks, false},
  };
  for (const auto &c : cases) {
    const std::string input = hex + c.Line + "\n" + hex;
    for (const char *command : {"unpack", "explain"}) {
      for (const char *jobs : {"1", "4"}) {
        const Outcome outcome = RunTool({command, "--hex", "-j", jobs}, input);
        const std::string where = std::string(command) + " -j " + jobs + ", " +
                                  c.Line.substr(0, 20) + "... of " + std::to_string(c.Line.size());
        EXPECT_EQ(outcome.Status, c.Refused ? 1 : 0) << where;
        EXPECT_EQ(outcome.Err, c.Refused ? "msgframe " + std::string(command) +
                                               ": <stdin>:2: message 2: the line is longer than 4 "
                                               "MiB, far more than any message takes (11832 hex "
                                               "digits); it is not read\n"
                                         : "")
            << where;
        if (std::string(command) == "unpack") {
          EXPECT_EQ(LinesOf(outcome.Out).size(), 2u) << where;
        }
      }
    }
  }
}

std::string Packed(const MsgRecord &rec) {
  return testing::Packed(rec);
}

// A whole message with one field's bytes replaced by others of the same class.
std::string Patched(const MsgRecord &rec, const std::string &from, const std::string &to) {
  // The first match is replaced, so from must not occur earlier in the message than the field it
  // is meant for. The two texts may differ in length: turning "06SIXSIX" into "10SIXSIXABCD"
  // raises the length prefix along with the text and makes the message 4 bytes longer.
  std::string message = Packed(rec);
  const size_t at = message.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // If nothing matched, replace throws std::out_of_range, so a pattern that has gone stale cannot
  // yield an unpatched message.
  return message.replace(at, from.size(), to);
}

TEST(Explain, NotesEveryQuietReadingAndStrictRefusesIt) {
  MsgRecord plain = testing::RecordFor("2100", "01");
  plain.Fld05 = 42;
  MsgRecord sixes = testing::RecordFor("0100", "01");
  // These 6 bytes are all that the record keeps of Fld19, so the longer text patched in below must
  // be cut back to exactly this value.
  testing::SetText(sixes.Fld19, "SIXSIX");
  MsgRecord amount = testing::RecordFor("2101", "05");
  // Packs as "000000000123": twelve digits counting hundredths. The patch "1e9999999999" has the
  // same twelve characters, so the fields behind it stay in place and only the value overflows.
  amount.Fld08 = 1.23;
  // The first four cases patch a well-formed message; the last two build one by hand, because
  // there the bitmap itself is at odds with the definition. Announcing fields 1 and 5 where the
  // definition has 1 5 7 10 11 leaves 7 10 11 lacking, and group 07 has no definition to compare
  // with.
  const struct {
    std::string Message;
    std::string Note;
  } cases[] = {
      {Patched(plain, "000042", "00A042"),
       "field 5 (Fld05) at offset 14: \"00A042\" is not all digits after its sign: it reads as 0"},
      {Patched(plain, "000042", "  -  4"), "\"  -  4\" is not all digits after its sign"},
      {Patched(sixes, "06SIXSIX", "10SIXSIXABCD"),
       "field 19 (Fld19) at offset 45: \"SIXSIXABCD\" is 10 bytes, where the record keeps 6: it "
       "reads as \"SIXSIX\""},
      {Patched(amount, "000000000123", "1e9999999999"),
       "\"1e9999999999\" reads as an infinite amount"},
      {Header("2100", 1, 5) + "01000042",
       "the bitmap at offset 4 is not the definition's: the definition of 2100/01 announces "
       "fields 1 5 7 10 11; this message lacks 7 10 11"},
      {Header("2100", 1) + "07",
       "the bitmap at offset 4 is not the definition's: no definition "
       "holds 2100/07"},
  };
  for (const auto &c : cases) {
    // Without --strict the reading is only noted: the status stays 0.
    const Outcome explained = RunTool({"explain"}, c.Message);
    EXPECT_EQ(explained.Status, 0) << explained.Err;
    EXPECT_NE(explained.Out.find("note"), std::string::npos) << explained.Out;
    const Outcome strict = RunTool({"explain", "--strict"}, c.Message);
    EXPECT_EQ(strict.Status, 1) << c.Note;
    EXPECT_TRUE(Says(strict, "<stdin>: message 1 (from byte 0): ") && Says(strict, c.Note))
        << "says: " << strict.Err << "expected: " << c.Note;
    // The listing must be complete even when --strict refuses the message.
    EXPECT_EQ(strict.Out, explained.Out);
    // unpack without --strict still writes the odd message, which makes the single line of the
    // strict run below meaningful.
    const Outcome unpacked = RunTool({"unpack"}, c.Message);
    EXPECT_EQ(unpacked.Status, 0) << unpacked.Err;
    EXPECT_EQ(LinesOf(unpacked.Out).size(), 1u);
    // The odd message comes first, so the plain one is written only if reading goes on at the
    // right byte after a refusal.
    const Outcome refused = RunTool({"unpack", "--strict"}, c.Message + Packed(plain));
    EXPECT_EQ(refused.Status, 1) << c.Note;
    EXPECT_TRUE(Says(refused, c.Note)) << refused.Err;
    EXPECT_EQ(LinesOf(refused.Out).size(), 1u) << "only the plain message after it is written";
  }
  // The unpatched messages must bring no note, which shows that the notes above come from the
  // patches and not from the records.
  const Outcome clean = RunTool({"explain", "--strict"}, Packed(plain) + Packed(sixes));
  EXPECT_EQ(clean.Status, 0) << clean.Err;
  EXPECT_EQ(clean.Out.find("note"), std::string::npos) << clean.Out;
  // The unpatched amount passes too, here read as hex text.
  EXPECT_EQ(RunTool({"unpack", "--strict", "--hex"}, Hex(Packed(amount))).Status, 0);
}

TEST(Messages, ShowBytesEscapedAndHintAtTheRightForm) {
  const std::string message = Packed(testing::RecordFor("2100", "01"));
  // The raw bytes in these inputs, such as \xE9 or \xFF, must come back as the visible escape \xe9
  // or \xff. The unpack and explain cases give hex text to a command that expects binary, and the
  // report must then point to --hex.
  const struct {
    std::vector<std::string> Args;
    std::string Input;
    const char *Says;
  } cases[] = {
      {{"pack", "--hex"},
       R"({"MsgType": "2100", "GroupCode": "01", "Fld10": "Caf)"
       "\xE9"
       R"("})",
       "<stdin>:1: record 1: not JSON: the text is not UTF-8 at \"\\xe9\"; write bytes that are "
       "not UTF-8 as {\"hex\": \"...\"}"},
      {{"pack", "--hex"},
       "\xFF" + kGood,
       "a record is a JSON object, but this one starts with \"\\xff\""},
      {{"pack", "--hex"}, "{\"Fld\xC3\xA9\": 1}", "unknown member \"Fld\\xc3\\xa9\""},
      {{"pack", "--hex"},
       "{\"MsgType\": \"2100\", \"GroupCode\": \"01\", \"Fld10\": {\"hex\": \"\xC3\xA9\"}}",
       "Fld10 (field 10): not hex: \"\\xc3\" at column 1 is not a hex digit"},
      {{"unpack"}, Hex(message) + "\n", "<stdin>: message 1 (from byte 0): "},
      {{"unpack"}, Hex(message) + "\n", "; the input looks like hex text: read it with --hex"},
      {{"explain"}, Hex(message) + "\n", "; the input looks like hex text: read it with --hex"},
  };
  for (const auto &c : cases) {
    const Outcome outcome = RunTool(c.Args, c.Input);
    EXPECT_EQ(outcome.Status, 1) << c.Input;
    EXPECT_TRUE(Says(outcome, c.Says)) << "says: " << outcome.Err << "expected: " << c.Says;
    // Checks the whole of standard error, not just the expected part: apart from line breaks, only
    // printable ASCII from 0x20 to 0x7E may appear, whatever the input held.
    for (unsigned char byte : outcome.Err)
      EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7F)) << outcome.Err;
  }
  // A byte-order mark before the first record or hex line is no part of it.
  const Outcome marked = RunTool({"pack", "--hex"}, "\xEF\xBB\xBF" + kGood + "\n" + kGood);
  EXPECT_EQ(marked.Status, 0) << marked.Err;
  // Two messages show that the first record survived the mark in front of it.
  EXPECT_EQ(LinesOf(marked.Out).size(), 2u);
  // marked.Out is hex text by now, so the mark goes in front of a hex line; the run without it
  // supplies the output to match.
  for (const char *command : {"unpack", "explain"}) {
    const Outcome plain = RunTool({command, "--hex"}, marked.Out);
    const Outcome bom = RunTool({command, "--hex"}, "\xEF\xBB\xBF" + marked.Out);
    EXPECT_EQ(bom.Status, 0) << command << "\n" << bom.Err;
    EXPECT_EQ(bom.Out, plain.Out) << command;
  }
}

TEST(Files, AMissingFileIsReportedAndTheOthersRead) {
  const std::string records = Example("basic.jsonl");
  // Has to outlive the loop below, since its destructor removes the file.
  testing::ScratchFile messages;
  // Packed without --hex, because unpack and explain read the file as binary in the loop.
  messages.Write(RunTool({"pack", records}).Out);
  const struct {
    const char *Command;
    std::string File;
  } cases[] = {{"pack", records}, {"unpack", messages.Path()}, {"explain", messages.Path()}};
  for (const auto &c : cases) {
    // The missing file comes before the good one and the directory after it, so a fault must
    // neither stop the files that follow nor spoil what was already read.
    const Outcome outcome = RunTool({c.Command, "/no/such/file", c.File, "/"});
    EXPECT_EQ(outcome.Status, 1) << c.Command;
    EXPECT_TRUE(Says(outcome, std::string("msgframe ") + c.Command +
                                  ": /no/such/file: No such file or directory"))
        << outcome.Err;
    EXPECT_TRUE(Says(outcome, std::string("msgframe ") + c.Command + ": /: Is a directory"))
        << outcome.Err;
    // Exactly the output of the good file alone: the unreadable ones add nothing to it.
    EXPECT_EQ(outcome.Out, RunTool({c.Command, c.File}).Out) << c.Command;
  }
}

TEST(Pack, ReadsTheElementsOfAnArrayAsRecords) {
  // The same two records one per line give the reference; the array form must pack to identical
  // bytes.
  const std::string lines = kGood + "\n" + kGood + "\n";
  const Outcome expected = RunTool({"pack", "--hex"}, lines);
  const Outcome array = RunTool({"pack", "--hex"}, "[\n  " + kGood + ",\n  " + kGood + "\n]\n");
  EXPECT_EQ(array.Status, 0) << array.Err;
  EXPECT_EQ(array.Out, expected.Out);
  // Elements that are no objects still take a number: 7 is record 2 and [1] is record 3, so the
  // last good record is the fourth.
  const Outcome mixed = RunTool({"pack", "--hex"}, "[" + kGood + ", 7, [1], " + kGood + "]");
  EXPECT_EQ(mixed.Status, 1);
  EXPECT_EQ(mixed.Out, expected.Out);
  EXPECT_TRUE(Says(mixed, "<stdin>:1: record 2: a record is a JSON object, found \"7\""))
      << mixed.Err;
  EXPECT_TRUE(Says(mixed, "<stdin>:1: record 3: a record is a JSON object, found \"[1]\""))
      << mixed.Err;
  // A stray brace where a record should start is one fault, and reading goes on after it.
  const Outcome stray = RunTool({"pack", "--hex"}, "[7}, " + kGood + ", " + kGood + "]");
  EXPECT_EQ(stray.Out, expected.Out);
  EXPECT_TRUE(Says(stray, "record 2: a record is a JSON object, found \"}\"")) << stray.Err;
  // A missing end of the array is reported, but the records already complete inside it are still
  // packed.
  const Outcome open = RunTool({"pack", "--hex"}, "[" + kGood + ",\n" + kGood);
  EXPECT_EQ(open.Out, expected.Out);
  EXPECT_TRUE(Says(open, "not JSON: the array of records is not closed")) << open.Err;
}

TEST(Catalog, TemplatesPackStrictlyForEveryDefinition) {
  // The templates go straight back into pack, so each definition must come with a record that even
  // the strict level accepts.
  const Outcome templates = RunTool({"catalog", "--template"});
  ASSERT_EQ(templates.Status, 0);
  // One template line per catalog row; the packed output below must have the same count, so no
  // definition may drop out on the way.
  EXPECT_EQ(LinesOf(templates.Out).size(), size_t{kCatalogRows});
  const Outcome packed = RunTool({"pack", "--hex", "--check", "strict"}, templates.Out);
  EXPECT_EQ(packed.Status, 0) << packed.Err;
  EXPECT_EQ(LinesOf(packed.Out).size(), size_t{kCatalogRows});
  // Type and group narrow the listing to a single definition. The text is compared exactly, so
  // member order and the kind of each placeholder, a number or a string, are fixed here as well.
  EXPECT_EQ(RunTool({"catalog", "--type", "0160", "--group", "05", "--template"}).Out,
            R"({"MsgType":"0160","GroupCode":"05","Fld05":0,"Fld07":0,"Fld10":"","Fld11":"",)"
            R"("Fld20":"","Fld22":"0000000000000000","Fld35":0,"Fld38":""})"
            "\n");
}

}  // namespace
}  // namespace msgframe
