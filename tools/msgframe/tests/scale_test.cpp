// Archive scale: a large random archive survives unpack -> pack -> unpack, any number of jobs
// writes what one job writes, and the places named stay exact whatever the chunk size.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "archive.h"
#include "msgframe.h"
#include "run_tool.h"
#include "support/records.h"

namespace msgframe {
namespace {

using testing::Chunks;
using testing::Hex;
using testing::LinesOf;
using testing::Outcome;
using testing::RandomArchive;
using testing::RandomMessages;
using testing::RunTool;

TEST(Archive, UnpackPackUnpackGivesTheSameRecords) {
  const std::string archive = RandomArchive(20000, 7);
  const Outcome first = RunTool({"unpack"}, archive);
  ASSERT_EQ(first.Status, 0) << first.Err.substr(0, 2000);
  ASSERT_EQ(LinesOf(first.Out).size(), 20000u);
  const Outcome packed = RunTool({"pack"}, first.Out);
  ASSERT_EQ(packed.Status, 0) << packed.Err.substr(0, 2000);
  const Outcome second = RunTool({"unpack"}, packed.Out);
  ASSERT_EQ(second.Status, 0) << second.Err.substr(0, 2000);
  // Equal records: a zero amount that arrived as "-0" reads as -0.0 and goes back as "0", the
  // format's own form, so it reads back as 0.0 and nothing else changes.
  std::string expected = first.Out;
  size_t minusZeros = 0;
  for (size_t at = 0; (at = expected.find(":-0.0", at)) != std::string::npos; at += 4) {
    if (expected[at + 5] != ',' && expected[at + 5] != '}') continue;  // -0.05 and the like
    expected.erase(at + 1, 1);
    ++minusZeros;
  }
  EXPECT_GT(minusZeros, 100u) << "the archive holds amounts that arrived as -0";
  EXPECT_TRUE(second.Out == expected) << "the records read back differ";
  // The format's own form from the first round on: packing again gives the same bytes.
  EXPECT_TRUE(RunTool({"pack"}, second.Out).Out == packed.Out);
}

// Bytes of a JSON Lines archive damaged at random, the bytes that give JSON its structure most
// often: every line left whole still packs, exactly once and in order, whatever the jobs.
TEST(Archive, DamagedLinesCostOnlyThemselves) {
  const std::string records = RunTool({"unpack"}, RandomArchive(3000, 29)).Out;
  const std::vector<std::string> messages = LinesOf(RunTool({"pack", "--hex"}, records).Out);
  std::vector<size_t> starts{0};  // of each line
  for (size_t at = records.find('\n'); at + 1 < records.size(); at = records.find('\n', at + 1))
    starts.push_back(at + 1);
  ASSERT_EQ(messages.size(), starts.size());
  const std::string structure = "\n{}[]:,\"\\ ";
  for (const uint64_t seed : {1, 2, 3, 4}) {
    std::mt19937_64 random(seed);
    std::string damaged = records;
    std::vector<bool> whole(starts.size(), true);
    for (int i = 0; i < 200; ++i) {
      const size_t at = random() % damaged.size();
      const size_t line = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), at) -
                                              starts.begin() - 1);
      whole[line] = false;
      if (damaged[at] == '\n' && line + 1 < whole.size()) whole[line + 1] = false;  // joined
      damaged[at] =
          random() % 4 != 0 ? structure[random() % structure.size()] : static_cast<char>(random());
    }
    std::vector<std::string> expected;
    std::map<std::string, int> count;
    for (size_t line = 0; line < whole.size(); ++line)
      if (whole[line]) {
        expected.push_back(messages[line]);
        ++count[messages[line]];
      }
    ASSERT_GT(expected.size(), whole.size() * 3 / 4);
    for (const char *jobs : {"1", "2", "8"}) {
      const Outcome outcome = RunTool({"pack", "--hex", "-j", jobs}, damaged, Chunks(4096));
      EXPECT_EQ(outcome.Status, 1);
      size_t next = 0;  // of expected, found in order
      std::map<std::string, int> seen;
      for (const std::string &message : LinesOf(outcome.Out)) {
        if (count.count(message)) ++seen[message];
        if (next < expected.size() && message == expected[next]) ++next;
      }
      EXPECT_EQ(next, expected.size()) << "seed " << seed << ", -j " << jobs;
      EXPECT_TRUE(seen == count) << "seed " << seed << ", -j " << jobs << ": a whole line packed "
                                 << "more than once or not at all";
    }
  }
}

// An input with faults among good records, of each form the tool reads.
struct Input {
  std::vector<std::string> Args;
  std::string Bytes;
};

// Frames of random messages, one in every of them at fault in turn: a header that counts two
// bytes more than its message, one that counts a byte less, an empty frame, a malformed message;
// the input ends inside a frame.
std::string FaultyFrames(const std::string &framing, size_t count, size_t every) {
  const std::string malformed = testing::Header("0100", 3) + "99";  // field 3 takes at most 50
  std::string frames;
  size_t number = 0;
  for (const std::string &message : RandomMessages(count, 13)) {
    switch (++number % every == 0 ? number / every % 4 : 4) {
      case 0:
        frames += testing::Framed(framing, message + "..");
        break;
      case 1:
        frames += testing::Framed(framing, message.substr(0, message.size() - 1));
        break;
      case 2:
        frames += testing::Framed(framing, "") + testing::Framed(framing, message);
        break;
      case 3:
        frames += testing::Framed(framing, malformed);
        break;
      default:
        frames += testing::Framed(framing, message);
    }
  }
  return frames + testing::Framed(framing, "whatever the header says", 300);
}

std::vector<Input> FaultyInputs() {
  const std::string archive = RandomArchive(3000, 11);
  const std::string records = RunTool({"unpack"}, archive).Out;
  std::string broken;  // a bad record every 500 lines
  size_t line = 0;
  for (const std::string &record : LinesOf(records)) {
    broken += record + "\n";
    if (++line % 500 == 0) broken += "{\"MsgType\": \"2100\",}\n{\"Fld99\": 1}\n";
  }
  std::string hexLines;
  for (const std::string &hex : LinesOf(RunTool({"pack", "--hex"}, records).Out))
    hexLines += (++line % 700 == 0 ? hex + "0" : hex) + "\n";
  const std::string cut = archive + archive.substr(0, 30);  // ends inside a message
  return {{{"pack", "--hex"}, broken},
          {{"pack"}, broken},
          {{"unpack"}, cut},
          {{"unpack", "--hex"}, hexLines},
          {{"explain"}, cut.substr(cut.size() - 40000)},
          {{"explain", "--hex"}, hexLines.substr(0, 60000)},
          {{"pack", "--frame", "len4"}, broken},
          {{"unpack", "--frame", "len2"}, FaultyFrames("len2", 3000, 50)},
          {{"unpack", "--frame", "ascii4"}, FaultyFrames("ascii4", 150, 10)},
          {{"explain", "--frame", "len4"}, FaultyFrames("len4", 80, 10)}};
}

TEST(Jobs, WriteWhatOneJobWritesAndReportTheSameFaults) {
  for (const Input &input : FaultyInputs()) {
    std::vector<std::string> one = input.Args;
    one.insert(one.end(), {"--jobs", "1"});
    const Outcome expected = RunTool(one, input.Bytes, Chunks(4096));
    EXPECT_EQ(expected.Status, 1) << input.Args[0];
    EXPECT_FALSE(expected.Err.empty());
    for (const char *jobs : {"2", "4", "8", "0"}) {
      std::vector<std::string> args = input.Args;
      args.insert(args.end(), {"-j", jobs});
      const Outcome outcome = RunTool(args, input.Bytes, Chunks(4096));
      EXPECT_EQ(outcome.Status, expected.Status) << input.Args[0] << " -j " << jobs;
      EXPECT_TRUE(outcome.Out == expected.Out) << input.Args[0] << " -j " << jobs;
      EXPECT_EQ(outcome.Err, expected.Err) << input.Args[0] << " -j " << jobs;
    }
  }
}

TEST(Chunks, LinesAndOffsetsStayExactAcrossChunkBoundaries) {
  for (const Input &input : FaultyInputs()) {
    if (input.Bytes.size() > 100000) continue;  // a byte at a time is slow for the large ones
    const Outcome whole = RunTool(input.Args, input.Bytes);
    for (const size_t bytes : {1, 2, 3, 7, 64, 5000}) {
      const Outcome outcome = RunTool(input.Args, input.Bytes, Chunks(bytes));
      EXPECT_TRUE(outcome.Out == whole.Out) << input.Args[0] << " in chunks of " << bytes;
      EXPECT_EQ(outcome.Err, whole.Err) << input.Args[0] << " in chunks of " << bytes;
    }
  }
  // The places themselves: a record's line and a message's first byte past many chunks.
  std::string lines;
  for (int i = 0; i < 300; ++i)
    lines += R"({"MsgType": "2100", "GroupCode": "01"})"
             "\n";
  lines += "{\n\"MsgType\": \"2100\",\n\"GroupCode\": 1\n}\n";
  const Outcome pack = RunTool({"pack", "--hex"}, lines, Chunks(5));
  EXPECT_NE(
      pack.Err.find("<stdin>:301-304: record 301: GroupCode (field 1): expects a JSON string"),
      std::string::npos)
      << pack.Err;
  const std::string message = testing::Packed(testing::RecordFor("2100", "01"));
  std::string stream;
  for (int i = 0; i < 300; ++i)
    stream += message;
  const Outcome unpack = RunTool({"unpack"}, stream + message.substr(0, 20), Chunks(3));
  EXPECT_NE(
      unpack.Err.find("<stdin>: message 301 (from byte " + std::to_string(300 * message.size()) +
                      "): the message ends at byte 20"),
      std::string::npos)
      << unpack.Err;
}

TEST(Streaming, EveryCommandWritesBeforeItsInputEnds) {
  const std::string archive = RandomArchive(4000, 5);  // far more than a batch
  const std::string records = RunTool({"unpack"}, archive).Out;
  EXPECT_TRUE(testing::WritesBeforeTheInputEnds({"pack"}, records));
  EXPECT_TRUE(testing::WritesBeforeTheInputEnds({"unpack"}, archive));
  EXPECT_TRUE(testing::WritesBeforeTheInputEnds({"explain"}, archive));
  EXPECT_TRUE(testing::WritesBeforeTheInputEnds({"unpack", "-j", "4"}, archive));
}

TEST(Progress, OneLineOnATerminalForAFileOver64MiBClearedAtTheEnd) {
  const std::string message = testing::Packed(testing::RecordFor("2100", "01"));
  std::string messages;
  for (size_t bytes = 0; bytes <= (64u << 20); bytes += message.size())
    messages += message;
  testing::ScratchFile large, small;
  large.Write(messages);
  small.Write(messages.substr(0, 1000 * message.size()));
  const std::string shown = testing::TerminalErrors({"unpack", large.Path()}, large.Path());
  if (shown == "(no terminal)") GTEST_SKIP() << "no pseudo-terminal can be opened here";
  EXPECT_NE(shown.find(large.Path() + ": "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" of 64 MiB, "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" a second, "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" s left"), std::string::npos) << shown;
  const std::string cleared = "\r\033[K";
  ASSERT_GE(shown.size(), cleared.size());
  EXPECT_EQ(shown.substr(shown.size() - cleared.size()), cleared) << "cleared at the end";
  EXPECT_EQ(shown.find('\n'), std::string::npos) << "one line, redrawn in place";
  // Never with --quiet, for a smaller file, or when standard error is no terminal.
  EXPECT_EQ(testing::TerminalErrors({"unpack", "--quiet", large.Path()}, large.Path()), "");
  EXPECT_EQ(testing::TerminalErrors({"unpack", small.Path()}, small.Path()), "");
  EXPECT_EQ(RunTool({"unpack", large.Path()}).Err, "");
}

}  // namespace
}  // namespace msgframe
