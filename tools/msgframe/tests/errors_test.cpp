// Exit statuses and error messages: 0 on success, 1 when a record or message fails (standard
// error says which, where and why), 2 on a usage error; standard output carries data only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_tool.h"
#include "support/records.h"

namespace msgframe {
namespace {

using testing::Header;
using testing::Hex;
using testing::LinesOf;
using testing::Outcome;
using testing::RunTool;

// Takes only input of which nothing succeeds, since standard output must stay empty. The message
// is looked for as a part of standard error, so a case may give just the telling words.
void ExpectFailure(const std::vector<std::string> &args, const std::string &input, int status,
                   const std::string &says) {
  const Outcome outcome = RunTool(args, input);
  EXPECT_EQ(outcome.Status, status) << input << "\n" << outcome.Err;
  EXPECT_NE(outcome.Err.find(says), std::string::npos)
      << input << "\nsays: " << outcome.Err << "expected: " << says;
  EXPECT_EQ(outcome.Out, "") << input;
}

TEST(Usage, ErrorsExitWith2) {
  // The empty argument list stands for running the tool with no subcommand.
  const struct {
    std::vector<std::string> Args;
    const char *Says;
  } cases[] = {
      {{}, "A subcommand is required"},       {{"frobnicate"}, "unknown command \"frobnicate\""},
      {{"pack", "--bogus"}, "--bogus"},       {{"pack", "--check", "some"}, "--check"},
      {{"unpack", "--jobs", "-1"}, "--jobs"}, {{"catalog", "--type"}, "--type"},
  };
  for (const auto &c : cases)
    ExpectFailure(c.Args, "", 2, c.Says);
}

TEST(Usage, JobsAreBoundedAndStrictExcludesCheck) {
  const std::string bound = "--jobs: takes a whole number of threads from 0 (one per core) to 256";
  // 2147483647 fits an int and is still refused, so the bound itself is tested and not just the
  // parsing. The 300 nines are quoted as 12 characters and "...", which keeps the message short.
  // --check strict with --strict is refused although both ask for the same level.
  const struct {
    std::vector<std::string> Args;
    std::string Says;
  } cases[] = {
      {{"pack", "-j", "257"}, bound + ", not \"257\""},
      {{"unpack", "--jobs", "2147483647"}, bound + ", not \"2147483647\""},
      {{"explain", "-j", std::string(300, '9')}, bound + ", not \"999999999999...\""},
      {{"unpack", "-j", "1e3"}, bound + ", not \"1e3\""},
      {{"pack", "--strict", "--check", "none"}, "--check excludes --strict"},
      {{"pack", "--check", "strict", "--strict"}, "--check excludes --strict"},
      // a level is named, never numbered
      {{"pack", "--check", "0"}, "--check: takes none, cut or strict, not \"0\""},
      {{"pack", "--check", "Cut"}, "--check: takes none, cut or strict, not \"Cut\""},
  };
  for (const auto &c : cases) {
    const Outcome outcome = RunTool(c.Args, "");
    EXPECT_EQ(outcome.Status, 2) << c.Says;
    // The whole of standard error is compared, so a second message or a missing hint to --help
    // fails the test.
    EXPECT_EQ(outcome.Err, c.Says + "\nRun with --help for more information.\n");
    EXPECT_EQ(outcome.Out, "");
  }
}

TEST(Usage, HelpAndVersionGoToStandardOutput) {
  // The empty name stands for the tool's own help, asked for with no subcommand in front.
  for (const char *command : {"", "pack", "unpack", "explain", "catalog"}) {
    std::vector<std::string> args{"--help"};
    // The command goes in front of --help, so that the subcommand's help is asked for.
    if (*command) args.insert(args.begin(), command);
    const Outcome outcome = RunTool(args);
    EXPECT_EQ(outcome.Status, 0) << command;
    EXPECT_NE(outcome.Out.find("Usage: msgframe"), std::string::npos) << command;
    EXPECT_EQ(outcome.Err, "");
  }
  const Outcome version = RunTool({"--version"});
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Out, "msgframe " MSGFRAME_VERSION "\n");
}

// Puts members into a record whose type and group have a definition, so that a case fails by its
// members alone. They must not be empty, as a comma goes before them.
std::string Record(const std::string &members) {
  return R"({"MsgType": "2101", "GroupCode": "05")" + (", " + members) + "}";
}

// One input and a part of the message it must cause.
struct RecordCase {
  std::string Input;
  const char *Says;
};

TEST(Pack, RefusesWhatTheRecordCannotHold) {
  const RecordCase cases[] = {
      {Record(R"("Fld10": "123456789012345678901")"),
       "<stdin>:1: record 1: Fld10 (field 10): a text of 21 bytes does not fit its slot, which "
       "holds at most 20"},
      {Record(R"("fld09": 1)"), "unknown member \"fld09\" (did you mean \"Fld09\"?)"},
      {Record(R"("Fld09": 1.5)"), "Fld09 (field 9): expects a JSON integer, found 1.5"},
      {Record(R"("Fld08": "12.34")"), "Fld08 (field 8): expects a JSON number, found a string"},
      {Record(R"("Fld10": 7)"), "Fld10 (field 10): expects a JSON string or {\"hex\": \"...\"}"},
      {Record(R"("Fld09": 2147483648)"), "Fld09 (field 9): 2147483648 is outside the 32-bit"},
      {R"({"MsgType": "0160", "GroupCode": "05", "Fld22": "0041"})",
       "Fld22 (field 22): a raw value of 2 bytes; the field carries exactly 8"},
      {Record(R"("Fld10": "a\u0000b")"), "Fld10 (field 10): a text cannot hold a NUL byte"},
      {Record(R"("Fld10": {"hex": "4x"})"), "Fld10 (field 10): not hex: \"x\" at column 2"},
      {Record(R"("Fld09": 1, "Fld09": 2)"), "the member \"Fld09\" appears twice"},
      {R"({"MsgType": "2101", "GroupCode": "07"})",
       "no definition holds MsgType \"2101\" with GroupCode \"07\""},
      {Record(R"("Fld48": 1e307)"),
       "Fld48 (field 48): 1e+307 is too large: in hundredths it is no finite number"},
      {Record(R"("Fld48": 1e400)"), "record 1: Fld48 (field 48): 1e400 is no finite number"},
      {Record(R"("Fld48": "inf")"), "Fld48 (field 48): an amount must be finite"},
      {"\n\n{\"MsgType\": \n", "<stdin>:3: record 1: not JSON:"},
      {"[1]", "a record is a JSON object"},
  };
  for (const RecordCase &c : cases)
    ExpectFailure({"pack", "--hex"}, c.Input, 1, c.Says);
}

// What each --check level refuses beyond what the record cannot hold: cut (the default) a value
// the message would carry as other digits and a member the message would drop, strict also
// rounding.
TEST(Pack, CheckLevelsRefuseWhatTheMessageWouldCutRoundOrDrop) {
  // In the first case 1e12 is 100000000000000 hundredths, 15 digits of which the first 12 travel;
  // read back as hundredths they make 1000000000. Of -5 in one character only the sign is left,
  // which reads as 0. Fld05 is refused even with the value 0, since it is the member's presence
  // that counts.
  const struct {
    std::string Input;
    const char *Lowest;  // the lowest level that refuses it
    const char *Says;
  } cases[] = {
      {Record(R"("Fld08": 1e12)"), "cut",
       "Fld08 (field 8): 1000000000000.0 does not fit the 12 characters of field 8 in whole "
       "hundredths: it travels as \"100000000000\" and reads back as 1000000000.0"},
      {Record(R"("Fld09": 123)"), "cut",
       "Fld09 (field 9): 123 does not fit the 2 characters of field 9: it travels as \"12\""},
      {Record(R"("Fld31": -5)"), "cut", "travels as \"-\" and reads back as 0"},
      {Record(R"("Fld31": 12)"), "cut",
       "Fld31 (field 31): 12 does not fit the 1 character of field 31: it travels as \"1\" and "
       "reads back as 1"},
      {Record(R"("Fld48": 10000000000)"), "cut",
       "Fld48 (field 48): 10000000000.0 does not fit the 12 characters of field 48 in whole "
       "hundredths"},
      {Record(R"("Fld08": 12.345)"), "strict",
       "Fld08 (field 8): 12.345 has more decimals than field 8 carries (whole hundredths): it "
       "travels as \"000000001235\" and reads back as 12.35"},
      {R"({"MsgType": "1001", "GroupCode": "01", "Fld04": -0.4})", "strict",
       "has more decimals than field 4 carries (whole numbers)"},
      {Record(R"("Fld05": 1)"), "cut",
       "Fld05 (field 5): not carried by MsgType \"2101\" with GroupCode \"05\", so the message "
       "would drop it"},
      {Record(R"("Fld05": 0)"), "cut", "Fld05 (field 5): not carried by"},
  };
  // The order matters: from the lowest level to the highest, each refusing what the one before it
  // does.
  const std::vector<std::string> levels = {"none", "cut", "strict"};
  for (const auto &c : cases) {
    bool refused = false;
    for (const std::string &level : levels) {
      // Once set, the flag stays set for the higher levels. A case marked cut must pass at none
      // and fail at cut and strict; one marked strict fails at strict alone.
      refused = refused || level == c.Lowest;
      const Outcome outcome = RunTool({"pack", "--hex", "--check", level}, c.Input);
      if (refused) {
        EXPECT_EQ(outcome.Status, 1) << level << " " << c.Input;
        EXPECT_NE(outcome.Err.find(c.Says), std::string::npos) << level << "\n" << outcome.Err;
      } else {
        EXPECT_EQ(outcome.Status, 0) << level << " packs " << c.Input << "\n" << outcome.Err;
      }
    }
    // The default is cut; --strict is --check strict.
    EXPECT_EQ(RunTool({"pack", "--hex"}, c.Input).Status, std::string(c.Lowest) == "cut" ? 1 : 0)
        << c.Input;
    // Every case is refused by strict, whichever level refuses it first.
    EXPECT_EQ(RunTool({"pack", "--hex", "--strict"}, c.Input).Status, 1) << c.Input;
  }
  // 1.15 * 100 is 114.99999999999999, yet 1.15 travels as 115 hundredths and reads back whole.
  const Outcome exact = RunTool({"pack", "--hex", "--strict"}, Record(R"("Fld08": 1.15)"));
  EXPECT_EQ(exact.Status, 0) << exact.Err;
  // none packs exactly what Pack makes of the record.
  const Outcome cut = RunTool({"pack", "--hex", "--check", "none"}, Record(R"("Fld08": 1e12)"));
  // The first 12 of the 15 digits are written, the same text that the refusal at level cut quotes.
  EXPECT_NE(cut.Out.find(Hex("100000000000")), std::string::npos) << cut.Out;
}

TEST(Pack, ReportsEachFailingRecordAndWritesTheOthers) {
  // The bad record stands between two good ones, to show that reading goes on after it.
  const std::string input = Record(R"("Fld09": 1)") + "\n" + Record(R"("Fld99": 1)") + "\n" +
                            Record(R"("Fld09": 3)") + "\n";
  const Outcome outcome = RunTool({"pack", "--hex"}, input);
  // One failing record sets the status for the run, though the other two are written.
  EXPECT_EQ(outcome.Status, 1);
  EXPECT_EQ(LinesOf(outcome.Out).size(), 2u);
  EXPECT_NE(outcome.Err.find("<stdin>:2: record 2: unknown member \"Fld99\""), std::string::npos)
      << outcome.Err;
}

TEST(Unpack, NamesTheMessageAndTheFault) {
  // Twenty bytes: 4 of type, 8 of bitmap, 2 of group code and 6 of field 5, which therefore starts
  // at offset 14.
  const std::string whole = Header("2100", 1, 5) + "01" + "000042";
  // The first case cuts its second message after 16 bytes, two into field 5; that message starts
  // at byte 20 of the input, counted from 0. In hex each line holds one message, so a further 00
  // is a byte too many, and a single 0 leaves an odd number of digits. The empty line moves the
  // line number to 2 but not the message number. Field 18 starts right after the 12 bytes of type
  // and bitmap.
  const struct {
    std::vector<std::string> Args;
    std::string Input;
    const char *Says;
  } cases[] = {
      {{"unpack"},
       whole + whole.substr(0, 16),
       "<stdin>: message 2 (from byte 20): the message ends at byte 16 inside field 5 (Fld05) at "
       "offset 14"},
      {{"unpack", "--hex"},
       Hex(whole) + "00\n",
       "<stdin>:1: message 1: 1 byte after the end of the message at byte 20"},
      {{"unpack", "--hex"},
       std::string("\n").append(Hex(whole)).append("0\n"),
       "<stdin>:2: message 1: not hex: an odd number of hex digits"},
      {{"unpack", "--hex"},
       Hex(Header("0000", 18) + "81"),
       "field 18 (Fld18) at offset 12 announces 81 bytes where at most 80 are allowed"},
  };
  for (const auto &c : cases) {
    // ExpectFailure does not fit here, because it wants empty standard output and the first case
    // begins with a whole message.
    const Outcome outcome = RunTool(c.Args, c.Input);
    EXPECT_EQ(outcome.Status, 1) << outcome.Err;
    EXPECT_NE(outcome.Err.find(c.Says), std::string::npos)
        << "says: " << outcome.Err << "expected: " << c.Says;
  }
}

}  // namespace
}  // namespace msgframe
