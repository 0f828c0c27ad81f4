// What a caller can ask of the tool stays bounded, or it says why not: threads under an
// address-space limit and when their memory runs out, the memory that complaints take at any
// --jobs, standard error on input that is all faults, processor time while the input trickles
// in.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "archive.h"
#include "run_tool.h"

namespace msgframe {
namespace {

using testing::LinesOf;
using testing::Outcome;
using testing::RunOptions;
using testing::RunTool;
using testing::WithMemoryFaults;

const std::string kGood = R"({"MsgType":"2100","GroupCode":"01","Fld05":1})";

// An array of 10 MiB of stray braces: a refusal a byte.
std::string DenseFaults() {
  std::string faults(10u << 20, '}');
  faults.front() = '[';
  faults.back() = ']';
  return faults;
}

#if !defined(MSGFRAME_TOOL_SANITIZED)

const std::string &Records() {
  static const std::string records = RunTool({"unpack"}, testing::RandomArchive(3000, 41)).Out;
  return records;
}

// Nothing, or the one line that names the threads the run went on with.
bool SaysAtMostWhichThreadsStarted(const std::string &err, const std::string &jobs) {
  static const std::regex line(
      "msgframe pack: could start (none|only [0-9]+) of ([0-9]+) threads \\([^)]*\\); going on "
      "(in one thread|with [0-9]+)\n");
  std::smatch match;
  return err.empty() || (std::regex_match(err, match, line) && match[2] == jobs);
}

// Under an address-space limit (ulimit -v) many jobs run on the threads that could start and
// write what one job writes. Each thread took 73 MiB of address space before (an 8 MiB stack and
// a 64 MiB malloc arena of its own), and -j 128 under 8 GB ended with std::bad_alloc, -j 256
// with glibc's abort.
TEST(Threads, UnderAnAddressSpaceLimitGoOnWithThoseThatStart) {
  const Outcome expected = RunTool({"pack", "--hex"}, Records());
  for (const rlim_t limit : {8000000000ull, 1000000000ull, 200000000ull}) {
    for (const char *jobs : {"128", "256"}) {
      RunOptions options;
      options.AddressSpace = limit;
      const Outcome outcome = RunTool({"pack", "--hex", "-j", jobs}, Records(), options);
      const std::string where = std::string("-j ") + jobs + " in " + std::to_string(limit);
      EXPECT_EQ(outcome.Status, 0) << where << "\n" << outcome.Err;
      EXPECT_TRUE(outcome.Out == expected.Out) << where;
      EXPECT_TRUE(SaysAtMostWhichThreadsStarted(outcome.Err, jobs)) << where << "\n" << outcome.Err;
    }
  }
}

// A thread that cannot get its memory when it starts counts as one that could not start; one
// that runs out of it in a batch stops, and the calling thread does that batch again. The output
// is one job's, with a line about each.
TEST(Threads, ThatRunOutOfMemoryCostNothingButTime) {
  const std::string archive = testing::RandomArchive(2000, 43);
  std::string faulty = Records();  // a record refused here and there
  for (size_t at = 0; (at = faulty.find("\"Fld05\":", at)) != std::string::npos; at += 4000)
    faulty.insert(at + 8, "1234567");
  const struct {
    std::vector<std::string> Args;
    std::string Input;
  } forms[] = {{{"pack", "--hex"}, faulty},
               {{"pack"}, Records()},
               {{"unpack"}, archive},
               {{"explain"}, archive.substr(0, 40000)}};
  for (const auto &form : forms) {
    const Outcome expected = RunTool(form.Args, form.Input);
    std::vector<std::string> args = form.Args;
    args.insert(args.end(), {"-j", "8"});
    const std::string command = "msgframe " + form.Args[0] + ": ";
    for (const int made : {0, 3}) {
      const Outcome outcome =
          RunTool(args, form.Input,
                  WithMemoryFaults({"MSGFRAME_TEST_WORKER_MEMORY=" + std::to_string(made)}));
      const std::string said =
          made == 0 ? command +
                          "could start none of 8 threads (Cannot allocate memory); going on in "
                          "one thread\n"
                    : command +
                          "could start only 3 of 8 threads (Cannot allocate memory); going on "
                          "with 3\n" +
                          command + "a thread ran out of memory and stopped; going on without it\n";
      EXPECT_EQ(outcome.Status, expected.Status) << form.Args[0] << ", " << made;
      EXPECT_TRUE(outcome.Out == expected.Out) << form.Args[0] << ", " << made;
      EXPECT_EQ(outcome.Err, said + expected.Err) << form.Args[0] << ", " << made;
    }
  }
}

// Memory that runs out on the calling thread stops the run, saying so and naming the file; what
// it wrote is a clean prefix of the whole output.
TEST(Threads, MemoryThatRunsOutOnTheCallingThreadStopsTheRun) {
  const std::string whole = RunTool({"pack", "--hex"}, Records()).Out;
  const std::string half = std::to_string(Records().size() / 2);
  for (const char *jobs : {"1", "4"}) {
    const Outcome outcome = RunTool({"pack", "--hex", "-j", jobs}, Records(),
                                    WithMemoryFaults({"MSGFRAME_TEST_MAIN_MEMORY=" + half}));
    EXPECT_EQ(outcome.Status, 1) << jobs;
    EXPECT_EQ(outcome.Err,
              "msgframe pack: <stdin>: out of memory; stopping here: the output ends with the "
              "last whole record or message read before\n")
        << jobs;
    EXPECT_LT(outcome.Out.size(), whole.size()) << jobs;
    EXPECT_EQ(whole.compare(0, outcome.Out.size(), outcome.Out), 0) << jobs;
    EXPECT_TRUE(outcome.Out.empty() || outcome.Out.back() == '\n') << jobs;
  }
}

// Input dense with faults (a refusal a byte, 10 MiB of them) holds no more memory than the
// README says, at any --jobs: it held 922 MiB at -j 15, where batches were bounded only after
// each 256 KiB the splitter was fed.
TEST(Memory, OfComplaintsStaysBoundedAtAnyJobs) {
  const std::string faults = DenseFaults();
  for (const char *jobs : {"1", "15", "256"}) {
    const Outcome outcome = RunTool({"pack", "-j", jobs}, faults);
    EXPECT_EQ(outcome.Status, 1) << jobs;
    EXPECT_LE(outcome.PeakKiB, 64 << 10) << "-j " << jobs;
  }
}

#endif

// Complaints in a row with nothing written between them: the first 100 of the run, then how many
// more were left out and the last of them; a record written ends the run. At any jobs and
// chunks. (Standard error held 140 times the input on input that was all faults.)
TEST(Complaints, ARunOfThemIsCountedPastTheFirstHundred) {
  std::string input;
  for (int i = 0; i < 250; ++i)
    input += "x\n";
  input += kGood + "\n";
  for (int i = 0; i < 150; ++i)
    input += "x\n";
  const auto refused = [](int record) {
    const std::string n = std::to_string(record);
    return "msgframe pack: <stdin>:" + n + ": record " + n +
           ": a record is a JSON object, but this one starts with \"x\"\n";
  };
  const auto leftOut = [](int count) {
    return "msgframe pack: " + std::to_string(count) +
           " more complaints in a row, with nothing written between them, left out; the last of "
           "them:\n";
  };
  std::string expected;
  for (int record = 1; record <= 100; ++record)
    expected += refused(record);
  expected += leftOut(149) + refused(250);
  for (int record = 252; record <= 351; ++record)
    expected += refused(record);
  expected += leftOut(49) + refused(401);
  const std::string message = RunTool({"pack", "--hex"}, kGood).Out;
  for (const char *jobs : {"1", "4"}) {
    for (const char *chunk : {"7", "4096"}) {
      const Outcome outcome = RunTool({"pack", "--hex", "-j", jobs}, input,
                                      {std::string("MSGFRAME_CHUNK_BYTES=") + chunk});
      EXPECT_EQ(outcome.Status, 1);
      EXPECT_EQ(outcome.Out, message) << "-j " << jobs << ", chunks of " << chunk;
      EXPECT_EQ(outcome.Err, expected) << "-j " << jobs << ", chunks of " << chunk;
    }
  }
  // 10 MiB of faults: 102 lines; hex lines alike.
  const Outcome dense = RunTool({"pack", "-j", "4"}, DenseFaults());
  EXPECT_EQ(LinesOf(dense.Err).size(), 102u);
  std::string hex;
  for (int i = 0; i < 300; ++i)
    hex += "0\n";
  const Outcome unpacked = RunTool({"unpack", "--hex", "-j", "4"}, hex);
  ASSERT_EQ(LinesOf(unpacked.Err).size(), 102u);
  EXPECT_EQ(LinesOf(unpacked.Err)[100],
            "msgframe unpack: 199 more complaints in a row, with nothing written between them, "
            "left out; the last of them:");
  EXPECT_EQ(LinesOf(unpacked.Err)[101],
            "msgframe unpack: <stdin>:300: message 300: not hex: an odd number of hex digits");
}

// A record, 520 KiB of line ends and a record, 16 bytes at a time: the processor time grows with
// the input, not with its square (pack took 20 s searching and moving all it held for each
// piece, where the same bytes at once take hundredths of a second); hex lines alike.
TEST(Trickles, TakeProcessorTimeInProportionToTheInput) {
  const std::string hex = RunTool({"pack", "--hex"}, kGood).Out;
  const struct {
    std::vector<std::string> Args;
    std::string Input;
  } cases[] = {
      {{"pack", "--hex"}, kGood + "\n" + std::string(520u << 10, '\n') + kGood + "\n"},
      {{"pack", "--hex", "-j", "4"}, kGood + "\n" + std::string(520u << 10, '\n') + kGood + "\n"},
      {{"unpack", "--hex"}, hex + std::string(520u << 10, ' ') + "\n" + hex},
  };
  for (const auto &c : cases) {
    const Outcome once = RunTool(c.Args, c.Input);
    const Outcome trickled = testing::Trickled(c.Args, c.Input, 16);
    EXPECT_EQ(trickled.Status, once.Status) << c.Args[0];
    EXPECT_EQ(trickled.Out, once.Out) << c.Args[0];
    EXPECT_EQ(trickled.Err, once.Err) << c.Args[0];
    EXPECT_LT(trickled.CpuSeconds, 3.0) << c.Args[0] << " " << c.Args.size();
  }
}

}  // namespace
}  // namespace msgframe
