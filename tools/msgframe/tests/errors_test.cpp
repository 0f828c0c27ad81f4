// Exit statuses and error messages: 0 on success, 1 when a record or message fails (standard
// error says which, where and why), 2 on a usage error; standard output carries data only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_tool.h"
#include "support/records.h"

namespace msgframe {
namespace {

using testing::Example;
using testing::Header;
using testing::Hex;
using testing::LinesOf;
using testing::Outcome;
using testing::RunTool;

struct ErrorCase {
  std::vector<std::string> Args;
  std::string Input;
  int Status;
  std::string Says;  // on standard error
};

void ExpectFailure(const ErrorCase &c) {
  const Outcome outcome = RunTool(c.Args, c.Input);
  EXPECT_EQ(outcome.Status, c.Status) << c.Input << "\n" << outcome.Err;
  EXPECT_NE(outcome.Err.find(c.Says), std::string::npos)
      << c.Input << "\nsays: " << outcome.Err << "\nexpected: " << c.Says;
  EXPECT_EQ(outcome.Out, "") << c.Input;
}

TEST(Usage, ErrorsExitWith2) {
  const ErrorCase cases[] = {
      {{}, "", 2, "A subcommand is required"},
      {{"frobnicate"}, "", 2, "unknown command \"frobnicate\""},
      {{"pack", "--bogus"}, "", 2, "--bogus"},
      {{"unpack", "/no/such/file"}, "", 2, "/no/such/file"},
      {{"catalog", "--type"}, "", 2, "--type"},
  };
  for (const ErrorCase &c : cases)
    ExpectFailure(c);
}

TEST(Usage, HelpAndVersionGoToStandardOutput) {
  const std::vector<std::string> cases[] = {
      {"--help"}, {"pack", "--help"}, {"unpack", "--help"}, {"explain", "--help"},
      {"catalog", "--help"}};
  for (const auto &args : cases) {
    const Outcome outcome = RunTool(args);
    EXPECT_EQ(outcome.Status, 0) << args[0];
    EXPECT_NE(outcome.Out.find("Usage: msgframe"), std::string::npos) << args[0];
    EXPECT_EQ(outcome.Err, "");
  }
  const Outcome version = RunTool({"--version"});
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Out, "msgframe " MSGFRAME_VERSION "\n");
}

const std::string kPair = R"("MsgType": "2101", "GroupCode": "05")";

std::string Record(const std::string &members) {
  return "{" + kPair + ", " + members + "}";
}

TEST(Pack, RefusesWhatTheRecordCannotHold) {
  const ErrorCase cases[] = {
      {{"pack", "--hex"}, Record(R"("Fld10": "123456789012345678901")"), 1,
       "<stdin>:1: record 1: Fld10 (field 10): a text of 21 bytes does not fit its slot, which "
       "holds at most 20"},
      {{"pack", "--hex"}, Record(R"("fld09": 1)"), 1,
       "unknown member \"fld09\" (did you mean \"Fld09\"?)"},
      {{"pack", "--hex"}, Record(R"("Fld09": 1.5)"), 1,
       "Fld09 (field 9): expects a JSON integer, found 1.5"},
      {{"pack", "--hex"}, Record(R"("Fld08": "12.34")"), 1,
       "Fld08 (field 8): expects a JSON number, found a string"},
      {{"pack", "--hex"}, Record(R"("Fld10": 7)"), 1,
       "Fld10 (field 10): expects a JSON string or {\"hex\": \"...\"}, found 7"},
      {{"pack", "--hex"}, Record(R"("Fld09": 2147483648)"), 1,
       "Fld09 (field 9): 2147483648 is outside the 32-bit range"},
      {{"pack", "--hex"}, R"({"MsgType": "0160", "GroupCode": "05", "Fld22": "0041"})", 1,
       "Fld22 (field 22): a raw value of 2 bytes; the field carries exactly 8"},
      {{"pack", "--hex"}, Record(R"("Fld10": "a\u0000b")"), 1,
       "Fld10 (field 10): a text cannot hold a NUL byte"},
      {{"pack", "--hex"}, Record(R"("Fld10": {"hex": "4x"})"), 1,
       "Fld10 (field 10): not hex: 'x' at column 2"},
      {{"pack", "--hex"}, Record(R"("Fld09": 1, "Fld09": 2)"), 1,
       "the member \"Fld09\" appears twice"},
      {{"pack", "--hex"}, R"({"MsgType": "2101", "GroupCode": "07"})", 1,
       "no definition holds MsgType \"2101\" with GroupCode \"07\""},
      {{"pack", "--hex"}, Record(R"("Fld48": 1e307)"), 1,
       "Fld48 (field 48): 1e+307 is too large: in hundredths it is no finite number"},
      {{"pack", "--hex"}, Record(R"("Fld48": 1e400)"), 1, "record 1: not JSON: number overflow"},
      {{"pack", "--hex"}, Record(R"("Fld48": "inf")"), 1, "Fld48 (field 48): an amount must be finite"},
      {{"pack", "--hex"}, "\n\n{\"MsgType\": \n", 1, "<stdin>:3: record 1: not JSON:"},
      {{"pack", "--hex"}, "[1]", 1, "a record is a JSON object"},
  };
  for (const ErrorCase &c : cases)
    ExpectFailure(c);
}

TEST(Pack, StrictRefusesWhatTheMessageWouldCutRoundOrDrop) {
  const ErrorCase cases[] = {
      {{"pack", "--strict"}, Record(R"("Fld31": 12)"), 1,
       "Fld31 (field 31): 12 does not fit the 1 character of field 31: it travels as \"1\" and "
       "reads back as 1"},
      {{"pack", "--strict"}, Record(R"("Fld31": -1)"), 1, "travels as \"-\" and reads back as 0"},
      {{"pack", "--strict"}, Record(R"("Fld08": 12.345)"), 1,
       "Fld08 (field 8): 12.345 has more decimals than field 8 carries (whole hundredths): it "
       "travels as \"000000001235\" and reads back as 12.35"},
      {{"pack", "--strict"}, Record(R"("Fld48": 10000000000)"), 1,
       "Fld48 (field 48): 10000000000.0 does not fit the 12 characters of field 48 in whole "
       "hundredths"},
      {{"pack", "--strict"}, R"({"MsgType": "1001", "GroupCode": "01", "Fld04": -0.4})", 1,
       "has more decimals than field 4 carries (whole numbers)"},
      {{"pack", "--strict"}, Record(R"("Fld05": 1)"), 1,
       "Fld05 (field 5): not carried by MsgType \"2101\" with GroupCode \"05\""},
  };
  for (const ErrorCase &c : cases) {
    ExpectFailure(c);
    EXPECT_EQ(RunTool({"pack", "--hex"}, c.Input).Status, 0) << "only --strict refuses "
                                                              << c.Input;
  }
  EXPECT_EQ(RunTool({"pack", "--hex", "--strict"}, Record(R"("Fld08": 1.15, "Fld48": -0.0)")).Status,
            0)
      << "1.15 is 115 hundredths although 1.15 * 100 is 114.99999999999999";
}

TEST(Pack, ReportsEachFailingRecordAndWritesTheOthers) {
  const std::string input = Record(R"("Fld09": 1)") + "\n" + Record(R"("Fld99": 1)") + "\n" +
                            Record(R"("Fld09": 3)") + "\n";
  const Outcome outcome = RunTool({"pack", "--hex"}, input);
  EXPECT_EQ(outcome.Status, 1);
  EXPECT_EQ(LinesOf(outcome.Out).size(), 2u);
  EXPECT_NE(outcome.Err.find("<stdin>:2: record 2: unknown member \"Fld99\""), std::string::npos)
      << outcome.Err;
}

TEST(Unpack, NamesTheMessageAndTheFault) {
  const std::string whole = Header("2100", 1, 5) + "01" + "000042";
  const ErrorCase cases[] = {
      {{"unpack"}, whole + whole.substr(0, 16), 1,
       "<stdin>: message 2 (from byte 20): the message ends at byte 16 inside field 5 (Fld05) at "
       "offset 14"},
      {{"unpack", "--hex"}, Hex(whole) + "00\n", 1,
       "<stdin>:1: message 1: 1 byte after the end of the message at byte 20"},
      {{"unpack", "--hex"}, "\n" + Hex(whole) + "0\n", 1,
       "<stdin>:2: message 1: not hex: an odd number of hex digits"},
      {{"unpack", "--hex"}, Hex(Header("0000", 18) + "81"), 1,
       "field 18 (Fld18) at offset 12 announces 81 bytes where at most 80 are allowed"},
      {{"catalog", "--type", "0102"}, "", 1, "no definition matches --type 0102"},
  };
  for (const ErrorCase &c : cases) {
    const Outcome outcome = RunTool(c.Args, c.Input);
    EXPECT_EQ(outcome.Status, c.Status) << outcome.Err;
    EXPECT_NE(outcome.Err.find(c.Says), std::string::npos)
        << "says: " << outcome.Err << "\nexpected: " << c.Says;
  }
}

}  // namespace
}  // namespace msgframe
