// --frame: each message behind a header of its length, as TCP links carry them. pack writes the
// headers, unpack and explain read them; a message that disagrees with its header costs only
// itself, and a header that names no next frame ends the stream there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive.h"
#include "msgframe.h"
#include "run_tool.h"
#include "support/records.h"
#include "tables/field_table.h"

namespace msgframe {
namespace {

using testing::Chunks;
using testing::Framed;
using testing::LinesOf;
using testing::Outcome;
using testing::RunTool;

// Headers differ in form, but each counts the message alone and not itself: 58 bytes are 00 3a in
// len2, most significant byte first, and the digits 0058 in ascii4. "none" is left out because it
// writes no header, and is tested apart.
const std::vector<std::string> kFramings = {"len2", "len4", "ascii4"};

// The records unpack writes for messages given back to back.
std::string RecordsOf(const std::string &messages) {
  // Keeps standard output alone and drops the status and the complaints, so a caller should pass
  // messages that unpack accepts: one refused would show only as a record fewer.
  return RunTool({"unpack"}, messages).Out;
}

// A message of every slotted field at its largest: the most any message takes.
std::string LargestMessage() {
  // Starts from the header, 4 type bytes and then the bitmap, to which the loop adds one field
  // after another in ascending order.
  std::string message = testing::Header("0100");
  for (int field = 1; field < kSlotCount; ++field) {
    // The bitmap starts at offset 4, after the type. The pointer is taken anew in each round
    // because the appends below may move the string's buffer.
    testing::Announce(reinterpret_cast<unsigned char *>(message.data()) + 4, field);
    const FieldSpec &spec = FieldTable[field];
    // A field with no length digits has no prefix, and its value follows the previous field
    // directly.
    if (spec.LenDigits != 0) {
      const std::string count = std::to_string(spec.MaxLen);
      // Zeros fill the count up to the prefix's width. MaxLen must fit in LenDigits digits, or the
      // unsigned subtraction wraps to a huge size. Field 3, with two digits and at most 50 bytes,
      // gets "50" and no zeros.
      message += std::string(static_cast<size_t>(spec.LenDigits) - count.size(), '0') + count;
    }
    // Each value is filled to MaxLen, whether its length is fixed or announced by a prefix.
    message += std::string(static_cast<size_t>(spec.MaxLen), '7');
  }
  // RoundTripGivesTheSameRecordsAsWithout checks this size against MSGFRAME_MAX_MESSAGE, so a
  // change to the field table that moves the maximum without the constant stops that test.
  return message;
}

// The expected stream is built without --frame: the messages are taken from pack's hex lines, one
// to a line, and the test's own Framed puts the headers before them.
TEST(Frames, PackWritesEachMessageBehindItsHeader) {
  const std::string records = RecordsOf(testing::RandomArchive(300, 41));
  std::vector<std::string> messages;
  for (const std::string &hex : LinesOf(RunTool({"pack", "--hex"}, records).Out))
    messages.push_back(testing::Unhex(hex));
  // A record that pack refused would leave a line out, and the comparisons below would then run on
  // a shorter stream, so the count is settled first.
  ASSERT_EQ(messages.size(), 300u);
  for (const std::string &framing : kFramings) {
    std::string expected;
    for (const std::string &message : messages)
      expected += Framed(framing, message);
    // The expected bytes do not depend on the jobs: with 8 threads the frames must still come out
    // in the order of the records.
    for (const char *jobs : {"1", "8"}) {
      const Outcome packed = RunTool({"pack", "--frame", framing, "-j", jobs}, records);
      EXPECT_EQ(packed.Status, 0) << packed.Err;
      // EXPECT_TRUE around the comparison keeps a failure from printing two whole binary streams;
      // the framing and the jobs are enough to run it again.
      EXPECT_TRUE(packed.Out == expected) << framing << " -j " << jobs;
    }
  }
  const Outcome none = RunTool({"pack", "--frame", "none"}, records);
  // Naming the default must give the same bytes as leaving the option out.
  EXPECT_TRUE(none.Out == RunTool({"pack"}, records).Out);
}

// The same records through every frame as without one, the largest message included (its frame
// is more than the largest message's bytes), whatever the chunks.
TEST(Frames, RoundTripGivesTheSameRecordsAsWithout) {
  const std::string largest = LargestMessage();
  // Ties the test's own idea of the largest message to the limit the tool is built with. If they
  // differed, the frame of this size below would no longer test the edge.
  ASSERT_EQ(largest.size(), static_cast<size_t>(MSGFRAME_MAX_MESSAGE));
  const std::vector<std::string> messages = testing::RandomMessages(3000, 43);
  std::string archive;
  for (const std::string &message : messages)
    archive += message;
  const std::string records = RecordsOf(archive);
  // The baseline goes through pack and unpack as well, so the framed trip differs from it in the
  // frames alone and not in anything that packing a record again may change.
  const std::string unframed = RecordsOf(RunTool({"pack"}, records).Out);
  for (const std::string &framing : kFramings) {
    const Outcome packed = RunTool({"pack", "--frame", framing}, records);
    ASSERT_EQ(packed.Status, 0) << packed.Err;
    const Outcome unpacked = RunTool({"unpack", "--frame", framing}, packed.Out);
    // The complaints are cut to 2000 bytes, since a framing gone wrong could bring one for each of
    // the 3000 messages.
    EXPECT_EQ(unpacked.Status, 0) << unpacked.Err.substr(0, 2000);
    EXPECT_TRUE(unpacked.Out == unframed) << framing;
    // The largest message between others, its frame across chunk boundaries.
    const std::string around =
        Framed(framing, messages[0]) + Framed(framing, largest) + Framed(framing, messages[1]);
    const std::string expected = RecordsOf(messages[0] + largest + messages[1]);
    // Chunks of 3 bytes split even a 4-byte header, chunks of 5000 are smaller than the largest
    // message and so must cut it, and 1 MiB holds all three frames at once.
    for (const size_t chunk : {3, 5000, 1 << 20}) {
      const Outcome outcome = RunTool({"unpack", "--frame", framing}, around, Chunks(chunk));
      EXPECT_EQ(outcome.Status, 0) << framing << ": " << outcome.Err;
      EXPECT_EQ(outcome.Out, expected) << framing << " in chunks of " << chunk;
      // Only the status is checked for explain here; its text under a frame is compared in
      // ExplainShowsTheHeaderAboveTheMessage.
      EXPECT_EQ(RunTool({"explain", "--frame", framing}, around, Chunks(chunk)).Status, 0);
    }
  }
}

// What each header that does not frame one message means, in unpack and explain alike: the
// faults named (after "msgframe COMMAND: <stdin>: "), and the messages that are still read. A
// frame that holds no byte of a message is named from its own first byte, never one past the
// input.
TEST(Frames, EachFaultCostsOnlyItsMessageUnlessTheHeaderNamesNoNextFrame) {
  using namespace std::string_literals;
  const std::string a = testing::Packed(testing::RecordFor("2100", "01"));  // 58 bytes
  const std::string b = testing::Packed(testing::RecordFor("0111", "01"));  // 32 bytes
  // The places in the table rest on these two sizes. Behind a len2 header a fills the input up to
  // byte 60, so the next header is at 60 and its message at 62; behind a len4 or ascii4 header the
  // next one is at 62.
  ASSERT_EQ(a.size(), 58u);
  ASSERT_EQ(b.size(), 32u);
  std::string malformed = b;
  // Two bytes replace two, so the message still has the 32 bytes its header announces and the
  // prefix is all that is wrong.
  malformed.replace(16, 2, "99");  // field 3's length prefix: at most 50
  const struct {
    const char *Name;
    // A third argument to Framed is the length the header announces in place of the real one: 5917
    // gives 17 1d, as 0x171d is 5917. Inputs with a NUL need the s suffix, because a plain literal
    // would end at the first NUL.
    std::string Framing, Input;
    std::string Read;  // the messages unpack writes, back to back
    // In input order, each beginning "message N (from byte M): ", which the loop below relies on.
    // N counts refused and empty frames too: with an empty frame, a, and two empty frames in len2,
    // the faults are messages 1, 3 and 4, the last two at bytes 62 and 64.
    std::vector<std::string> Faults;
  } cases[] = {
      {"more bytes than the message takes",
       "len2",
       Framed("len2", a + "xx") + Framed("len2", b),
       b,
       {"message 1 (from byte 2): its len2 header announces 60 bytes, more than the message "
        "takes: 2 bytes after the end of the message at byte 58"}},
      {"fewer bytes than the message takes",
       "len4",
       Framed("len4", a.substr(0, 50)) + Framed("len4", b),
       b,
       {"message 1 (from byte 4): its len4 header announces 50 bytes, fewer than the message "
        "takes: the message ends at byte 50 inside field 11 (Fld11) at offset 46: its value "
        "takes 12 bytes from offset 46 up to byte 58"}},
      {"a malformed message",
       "ascii4",
       Framed("ascii4", malformed) + Framed("ascii4", a),
       a,
       {"message 1 (from byte 4): field 3 (Fld03) at offset 16 announces 99 bytes where at most "
        "50 are allowed"}},
      {"a header of 0: an empty frame",
       "len2",
       Framed("len2", "") + Framed("len2", a) + Framed("len2", "") + Framed("len2", ""),
       a,
       {"message 1 (from byte 0): its len2 header announces 0 bytes: the frame holds no message",
        "message 3 (from byte 62): its len2 header announces 0 bytes: the frame holds no message",
        "message 4 (from byte 64): its len2 header announces 0 bytes: the frame holds no "
        "message"}},
      {"ascii4 0000",
       "ascii4",
       Framed("ascii4", "") + Framed("ascii4", b),
       b,
       {"message 1 (from byte 0): its ascii4 header announces 0 bytes: the frame holds no "
        "message"}},
      {"one byte more than the largest message",
       "len2",
       Framed("len2", a) + Framed("len2", a + b, 5917) + Framed("len2", b),
       a,
       {"message 2 (from byte 60): its len2 header 17 1d announces 5917 bytes, more than any "
        "message takes (5916); where the next message starts is unknown"}},
      {"the largest len4 header",
       "len4",
       Framed("len4", a) + "\xff\xff\xff\xff"s + a,
       a,
       {"message 2 (from byte 62): its len4 header ff ff ff ff announces 4294967295 bytes, more "
        "than any message takes (5916); where the next message starts is unknown"}},
      {"the largest ascii4 header",
       "ascii4",
       "9999" + a + b,
       "",
       {"message 1 (from byte 0): its ascii4 header \"9999\" announces 9999 bytes, more than any "
        "message takes (5916); where the next message starts is unknown"}},
      {"ascii4 with a letter",
       "ascii4",
       Framed("ascii4", a) + "00x8" + a,
       a,
       {"message 2 (from byte 62): its ascii4 header \"00x8\" is not 4 decimal digits; where "
        "the next message starts is unknown"}},
      {"ascii4 with a space",
       "ascii4",
       " 058" + a,
       "",
       {"message 1 (from byte 0): its ascii4 header \" 058\" is not 4 decimal digits; where the "
        "next message starts is unknown"}},
      {"ascii4 with a sign",
       "ascii4",
       "+058" + a,
       "",
       {"message 1 (from byte 0): its ascii4 header \"+058\" is not 4 decimal digits; where the "
        "next message starts is unknown"}},
      {"ascii4 with a NUL",
       "ascii4",
       "005\0"s + a,
       "",
       {"message 1 (from byte 0): its ascii4 header \"005\\x00\" is not 4 decimal digits; where "
        "the next message starts is unknown"}},
      {"a header cut by the end of the input",
       "len2",
       Framed("len2", a) + "\x00"s,
       a,
       {"message 2 (from byte 60): the input ends at byte 61 inside its len2 header, after 1 of "
        "its 2 bytes"}},
      {"one byte of a header and nothing else",
       "len2",
       "\x00"s,
       "",
       {"message 1 (from byte 0): the input ends at byte 1 inside its len2 header, after 1 of "
        "its 2 bytes"}},
      {"a header and nothing after it",
       "len2",
       Framed("len2", a) + Framed("len2", b).substr(0, 2),
       a,
       {"message 2 (from byte 60): the input ends at byte 62, after 0 of the 32 bytes its len2 "
        "header announces: the message ends at byte 0 inside its 12-byte header (4 type bytes, 8 "
        "bitmap bytes)"}},
      {"a len4 header cut",
       "len4",
       Framed("len4", b) + "\x00\x00\x00"s,
       b,
       {"message 2 (from byte 36): the input ends at byte 39 inside its len4 header, after 3 of "
        "its 4 bytes"}},
      {"a message cut by the end of the input",
       "len2",
       Framed("len2", a) + Framed("len2", b).substr(0, 22),
       a,
       {"message 2 (from byte 62): the input ends at byte 82, after 20 of the 32 bytes its len2 "
        "header announces: the message ends at byte 20 inside field 6 (Fld06) at offset 18: its "
        "value takes 14 bytes from offset 18 up to byte 32"}},
      {"a whole message, but fewer bytes than the header announces",
       "ascii4",
       Framed("ascii4", a, 70),
       "",
       {"message 1 (from byte 4): the input ends at byte 62, after 58 of the 70 bytes its ascii4 "
        "header announces"}},
      {"no input", "len4", "", "", {}},
  };
  for (const auto &c : cases) {
    const Outcome unpacked = RunTool({"unpack", "--frame", c.Framing}, c.Input);
    const Outcome explained = RunTool({"explain", "--frame", c.Framing}, c.Input);
    std::string unpackErr, explainErr;
    for (const std::string &fault : c.Faults) {
      unpackErr += "msgframe unpack: <stdin>: " + fault + "\n";
      explainErr += "msgframe explain: <stdin>: " + fault + "\n";
      // explain also puts the fault in its text, without the message's number and place. The first
      // "): " closes "(from byte M)", so the text after those three characters is the reason
      // alone.
      EXPECT_NE(explained.Out.find("\nfault: " + fault.substr(fault.find("): ") + 3) + "\n"),
                std::string::npos)
          << c.Name << "\n"
          << explained.Out;
    }
    // One fault is enough for status 1, even where other messages were read and written.
    const int status = c.Faults.empty() ? 0 : 1;
    EXPECT_EQ(unpacked.Status, status) << c.Name;
    // Unframed reading of the good messages is the measure. Where a header ends the stream, Read
    // leaves out the messages after it, so a reader that searched on for a next frame would fail
    // here.
    EXPECT_EQ(unpacked.Out, RecordsOf(c.Read)) << c.Name;
    // The whole of standard error is compared, so a second complaint about the same frame fails as
    // much as a missing one.
    EXPECT_EQ(unpacked.Err, unpackErr) << c.Name;
    EXPECT_EQ(explained.Status, status) << c.Name;
    EXPECT_EQ(explained.Err, explainErr) << c.Name;
  }
}

// explain shows the header and reads the message as without a frame: the same lines but for the
// header's and the places.
TEST(Frames, ExplainShowsTheHeaderAboveTheMessage) {
  const std::string a = testing::Packed(testing::RecordFor("2100", "01"));
  const std::string b = testing::Packed(testing::RecordFor("0111", "01"));
  const Outcome plain = RunTool({"explain"}, a + b);
  const Outcome framed =
      RunTool({"explain", "--frame", "len2"}, Framed("len2", a) + Framed("len2", b));
  ASSERT_EQ(framed.Status, 0) << framed.Err;
  std::string expected = plain.Out;
  // The 24 is the length of the line searched for, its newline included, and must change with that
  // text; the line for message 2 has one digit more, hence 25. If explain worded the line
  // otherwise, find would give npos and replace would throw.
  expected.replace(expected.find("message 1 (from byte 0)\n"), 24,
                   "message 1 (from byte 2)\nframe    len2 header 00 3a at byte 0: 58 bytes\n");
  // Without frames b starts at byte 58, right after a; two len2 headers move it to 62, with its
  // own header at 60.
  expected.replace(expected.find("message 2 (from byte 58)\n"), 25,
                   "message 2 (from byte 62)\nframe    len2 header 00 20 at byte 60: 32 bytes\n");
  // Equality of the whole text means that no other line may change when a message moves within the
  // input.
  EXPECT_EQ(framed.Out, expected);
  const Outcome ascii = RunTool({"explain", "--frame", "ascii4"}, Framed("ascii4", a));
  // An ascii4 header is shown as quoted digits, where len2 is shown as hex bytes.
  EXPECT_NE(ascii.Out.find("frame    ascii4 header \"0058\" at byte 0: 58 bytes\n"),
            std::string::npos)
      << ascii.Out;
}

// --strict refuses a quiet reading inside a frame as it does without one.
TEST(Frames, StrictRefusesAQuietReading) {
  std::string lenient = testing::Packed(testing::RecordFor("0111", "01"));
  // Field 3 is empty in this message, as field 6 follows its prefix at offset 18. " 0" also reads
  // as 0, so the message keeps its 32 bytes and agrees with its header; only --strict has
  // something to refuse.
  lenient.replace(16, 2, " 0");  // field 3's length, not all digits
  const std::string input = Framed("len4", lenient);
  // Without --strict the frame changes nothing: the record is the one the bare message gives.
  EXPECT_EQ(RunTool({"unpack", "--frame", "len4"}, input).Out, RecordsOf(lenient));
  const std::string says =
      ": <stdin>: message 1 (from byte 4): field 3 (Fld03) at offset 16: the length \" 0\" is not "
      "all digits: it reads as 0 (--strict)\n";
  const Outcome unpacked = RunTool({"unpack", "--strict", "--frame", "len4"}, input);
  EXPECT_EQ(unpacked.Status, 1);
  // The refused message is the only one in the input, so nothing at all is written.
  EXPECT_EQ(unpacked.Out, "");
  EXPECT_EQ(unpacked.Err, "msgframe unpack" + says);
  const Outcome explained = RunTool({"explain", "--strict", "--frame", "len4"}, input);
  EXPECT_EQ(explained.Status, 1);
  EXPECT_EQ(explained.Err, "msgframe explain" + says);
}

TEST(Frames, UsageErrors) {
  const struct {
    std::vector<std::string> Args;
    std::string Says;
  } cases[] = {
      {{"pack", "--hex", "--frame", "len2"},
       "msgframe pack: --hex writes hex lines, which carry no header; --frame len2 is for binary "
       "messages: give one of them\n"},
      {{"unpack", "--frame", "ascii4", "--hex"},
       "msgframe unpack: --hex reads hex lines, which carry no header; --frame ascii4 is for "
       "binary messages: give one of them\n"},
      {{"explain", "--hex", "--frame=len4"},
       "msgframe explain: --hex reads hex lines, which carry no header; --frame len4 is for "
       "binary messages: give one of them\n"},
      {{"unpack", "--frame", "LEN2"},
       "--frame: takes none, len2, len4 or ascii4, not \"LEN2\"\nRun with --help for more "
       "information.\n"},
  };
  for (const auto &c : cases) {
    // The input is a good record, so for pack it is the arguments alone that can cause the
    // refusal.
    const Outcome outcome = RunTool(c.Args, "{\"MsgType\": \"2100\", \"GroupCode\": \"01\"}");
    // Status 2 marks a wrong command line, apart from the 1 that faults in the input give.
    EXPECT_EQ(outcome.Status, 2) << c.Args[0];
    EXPECT_EQ(outcome.Out, "") << c.Args[0];
    EXPECT_EQ(outcome.Err, c.Says);
  }
  // --frame none is the default and goes with --hex.
  const Outcome hex = RunTool({"pack", "--hex", "--frame", "none"},
                              "{\"MsgType\": \"2100\", "
                              "\"GroupCode\": \"01\"}");
  EXPECT_EQ(hex.Status, 0) << hex.Err;
  // Taking the line with at() makes missing output an exception that fails the test, not a read
  // past the end of the vector.
  EXPECT_EQ(testing::Unhex(LinesOf(hex.Out).at(0)),
            testing::Packed(testing::RecordFor("2100", "01")));
  // The three commands that take --frame must each list its values in their help.
  for (const char *command : {"pack", "unpack", "explain"})
    EXPECT_NE(RunTool({command, "--help"}).Out.find("--frame none|len2|len4|ascii4"),
              std::string::npos)
        << command;
}

}  // namespace
}  // namespace msgframe
