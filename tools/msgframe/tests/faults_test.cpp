// Faults from outside the input, injected: a read that fails, a run killed while it reads or
// writes, a device that is full, a file size limit, threads that cannot start. Each costs only
// what it must: everything read before a read error is written, whatever a killed or failed run
// left is a clean prefix of its whole output, and no fault leaves the program hanging.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive.h"
#include "run_tool.h"

namespace msgframe {
namespace {

using testing::Chunks;
using testing::LinesOf;
using testing::Outcome;
using testing::RunOptions;
using testing::RunTool;
using testing::ScratchFile;
using testing::WithFaults;

// An input of each form the tool reads, with the command that reads it.
struct Form {
  std::vector<std::string> Args;
  std::string Bytes;
};

const std::vector<Form> &Forms() {
  static const std::vector<Form> forms = [] {
    const std::string archive = testing::RandomArchive(2000, 17);
    const std::string records = RunTool({"unpack"}, archive).Out;
    const std::string hex = RunTool({"pack", "--hex"}, records).Out;
    const std::string few = archive.substr(0, archive.size() / 8);  // explain's text is large
    std::string fewRecords;
    for (const std::string &line : LinesOf(records.substr(0, records.size() / 8)))
      fewRecords += line + "\n";
    return std::vector<Form>{
        {{"pack"}, records},
        {{"pack", "--hex"}, records},
        {{"unpack"}, archive},
        {{"unpack", "--hex"}, hex},
        {{"explain"}, few},
        {{"explain", "--hex"}, hex.substr(0, 40000)},
        {{"pack", "--frame", "len2"}, records},
        {{"unpack", "--frame", "len4"}, RunTool({"pack", "--frame", "len4"}, records).Out},
        {{"explain", "--frame", "ascii4"}, RunTool({"pack", "--frame", "ascii4"}, fewRecords).Out}};
  }();
  return forms;
}

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string> &more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::string Name(const Form &form, const char *jobs) {
  std::string name;
  for (const std::string &arg : form.Args)
    name += arg + " ";
  return name + "-j " + jobs;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A read error writes everything read before it, in order, as if the file ended there (a record
// or message cut there is reported as such), then says where reading failed; the next file is
// read as ever, and the status is 1.
TEST(ReadErrors, EverythingReadBeforeIsWrittenAndTheNextFileRead) {
  for (const Form &form : Forms()) {
    const size_t failAt = form.Bytes.size() * 2 / 5 + 7;
    ScratchFile first, second;
    second.Write(form.Bytes);
    for (const char *jobs : {"1", "2", "8"}) {
      const std::vector<std::string> args =
          With(form.Args, {"-j", jobs, first.Path(), second.Path()});
      first.Write(form.Bytes.substr(0, failAt));
      const Outcome expected = RunTool(args, "", Chunks(4096));
      first.Write(form.Bytes);
      const Outcome outcome =
          RunTool(args, "",
                  Join(Chunks(4096), WithFaults({"MSGFRAME_TEST_READ_FAILS=" + first.Path() + ":" +
                                                 std::to_string(failAt)})));
      EXPECT_EQ(outcome.Status, 1) << Name(form, jobs);
      EXPECT_TRUE(outcome.Out == expected.Out) << Name(form, jobs);
      // The read error follows what the first file's records said, before the second's.
      std::string err = expected.Err;
      const std::string command = "msgframe " + form.Args[0] + ": ";
      const size_t next = err.find(command + second.Path());
      err.insert(next == std::string::npos ? err.size() : next,
                 command + first.Path() + ": at byte " + std::to_string(failAt) +
                     ": Input/output error\n");
      EXPECT_EQ(outcome.Err, err) << Name(form, jobs);
    }
  }
  // Standard input too.
  const Form &form = Forms()[2];
  const Outcome expected = RunTool({"unpack", "-j", "2"}, form.Bytes.substr(0, 100000));
  const Outcome outcome =
      RunTool({"unpack", "-j", "2"}, form.Bytes, WithFaults({"MSGFRAME_TEST_READ_FAILS=-:100000"}));
  EXPECT_EQ(outcome.Status, 1);
  EXPECT_TRUE(outcome.Out == expected.Out);
  EXPECT_EQ(outcome.Err,
            expected.Err + "msgframe unpack: <stdin>: at byte 100000: Input/output error\n");
}

// Where a record ends in the whole output of form: after a line, after a message or its frame
// (their lengths from the hex lines of the same run), after an explained message.
std::set<size_t> RecordEnds(const Form &form, const std::string &whole) {
  std::set<size_t> ends{0, whole.size()};
  const auto has = [&](const char *arg) {
    return std::find(form.Args.begin(), form.Args.end(), arg) != form.Args.end();
  };
  if (form.Args[0] == "pack" && !has("--hex")) {
    const size_t header = has("len2") ? 2 : has("len4") || has("ascii4") ? 4 : 0;
    size_t at = 0;
    for (const std::string &hex : LinesOf(RunTool({"pack", "--hex"}, form.Bytes).Out))
      ends.insert(at += header + hex.size() / 2);
    return ends;
  }
  const std::string end = form.Args[0] == "explain" ? "\n\nmessage " : "\n";
  for (size_t at = whole.find(end); at != std::string::npos; at = whole.find(end, at + 1))
    ends.insert(at + 1);
  return ends;
}

// Whether left is what a run that stopped early may leave: a prefix of whole that ends at a
// record's end.
::testing::AssertionResult CleanPrefix(const std::string &left, const std::string &whole,
                                       const std::set<size_t> &ends) {
  if (whole.compare(0, left.size(), left) != 0 || left.size() > whole.size())
    return ::testing::AssertionFailure() << "not a prefix of the whole output";
  if (ends.count(left.size()) == 0)
    return ::testing::AssertionFailure()
           << "cut inside a record after " << left.size() << " of " << whole.size() << " bytes";
  return ::testing::AssertionSuccess();
}

// The program with standard input from in and standard output into out, each a file's path,
// or "" for a pipe whose other end goes to *end; its input read in small chunks (small batches,
// many writes).
pid_t Spawn(const std::vector<std::string> &args, const std::string &in, const std::string &out,
            int *end) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  const bool intoPipe = out.empty();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in.empty())
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  if (intoPipe)
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  testing::ToolArguments argv(args);
  testing::Environment env(Chunks(4096));
  pid_t pid = -1;
  if (posix_spawn(&pid, MSGFRAME_TOOL, &actions, nullptr, argv.Pointers(), env.Pointers()) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[intoPipe ? 1 : 0]);
  *end = pipeEnds[intoPipe ? 0 : 1];
  return pid;
}

// All that can be read from fd, which is closed then.
std::string ReadAll(int fd) {
  std::string bytes;
  char buffer[65536];
  for (ssize_t count; (count = read(fd, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<size_t>(count));
  close(fd);
  return bytes;
}

off_t SizeOf(const std::string &path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

// Killed while it waits for more input, by any signal (SIGKILL included, which nothing can
// catch), the program has left exactly the records it had whole: its writes end at records.
TEST(Kills, WhileReadingLeaveACleanPrefix) {
  for (const Form &form : Forms()) {
    for (const char *jobs : {"1", "2", "8"}) {
      const std::vector<std::string> args = With(form.Args, {"-j", jobs});
      const std::string whole = RunTool(args, form.Bytes).Out;
      const std::set<size_t> ends = RecordEnds(form, whole);
      for (const int signal : {SIGKILL, SIGTERM, SIGINT}) {
        ScratchFile out;
        int in = -1;
        const pid_t pid = Spawn(args, "", out.Path(), &in);
        ASSERT_GT(pid, 0);
        // Most of the input; then wait until the output stops growing.
        const std::string part = form.Bytes.substr(0, form.Bytes.size() * 3 / 4);
        for (size_t at = 0; at < part.size();) {
          const ssize_t count = write(in, part.data() + at, part.size() - at);
          if (count <= 0) break;
          at += static_cast<size_t>(count);
        }
        off_t size = -1;
        for (int still = 0, waited = 0; still < 10 && waited < 2000; ++waited) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          const off_t now = SizeOf(out.Path());
          still = now == size && now > 0 ? still + 1 : 0;
          size = now;
        }
        kill(pid, signal);
        EXPECT_EQ(testing::WaitBounded(pid), 128 + signal) << Name(form, jobs);
        close(in);
        const std::string left = out.Read();
        EXPECT_FALSE(left.empty()) << Name(form, jobs) << " wrote nothing before its input ended";
        EXPECT_TRUE(CleanPrefix(left, whole, ends)) << Name(form, jobs) << ", signal " << signal;
      }
    }
  }
}

// SIGINT or SIGTERM at any moment, a write to a slow pipe included, and while the program is
// stopped (SIGSTOP, as a shell's Ctrl-Z stops its job) and continued after: the write in
// progress ends first, then the program ends by the signal. (A signal that came while the
// program was stopped could go to a worker thread, which ended it in the middle of a write.)
TEST(Kills, InterruptAtAnyMomentLeavesACleanPrefix) {
  const std::string archive = testing::RandomArchive(6000, 23);
  const std::string records = RunTool({"unpack"}, archive).Out;
  std::string large;  // to take a while
  for (int i = 0; i < 8; ++i)
    large += records;
  ScratchFile input;
  input.Write(large);
  std::mt19937 random(5);
  for (const char *jobs : {"1", "8"}) {
    const Form form{{"pack", "--hex", "-j", jobs}, large};
    const std::string whole = RunTool(form.Args, large).Out;
    const std::set<size_t> ends = RecordEnds(form, whole);
    for (const int signal : {SIGTERM, SIGINT}) {
      for (int trial = 0; trial < 8; ++trial) {
        // Into a file, at a random moment, every other time stopped around the signal.
        const bool stopped = trial % 2 == 1;
        ScratchFile out;
        int in = -1;
        const pid_t pid = Spawn(form.Args, input.Path(), out.Path(), &in);
        ASSERT_GT(pid, 0);
        close(in);
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 60));
        if (stopped) kill(pid, SIGSTOP);
        if (stopped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(pid, signal);
        if (stopped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (stopped) kill(pid, SIGCONT);
        const int status = testing::WaitBounded(pid);
        EXPECT_TRUE(status == 128 + signal || status == 0) << status;
        EXPECT_TRUE(CleanPrefix(out.Read(), whole, ends))
            << "-j " << jobs << ", into a file" << (stopped ? ", stopped" : "");
      }
      // Into a pipe read slowly, so that the signal comes while a write waits for room.
      int out = -1;
      const pid_t pid = Spawn(form.Args, input.Path(), "", &out);
      ASSERT_GT(pid, 0);
      std::string left;
      char buffer[4096];
      bool sent = false;
      for (ssize_t count; (count = read(out, buffer, sizeof buffer)) > 0;) {
        left.append(buffer, static_cast<size_t>(count));
        if (!sent && left.size() > 300000) {
          kill(pid, signal);
          sent = true;
        }
        if (!sent) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      close(out);
      EXPECT_EQ(testing::WaitBounded(pid), 128 + signal);
      EXPECT_TRUE(CleanPrefix(left, whole, ends)) << "-j " << jobs << ", into a pipe";
    }
  }
}

// SIGKILL while standard output is a pipe that nobody reads: the program waits for room before
// it writes, never inside a write, so the pipe holds whole records.
TEST(Kills, SigkillWhileThePipeIsFullLeavesACleanPrefix) {
  const std::string records = RunTool({"unpack"}, testing::RandomArchive(6000, 31)).Out;
  std::string large;  // more than the largest pipe holds
  for (int i = 0; i < 4; ++i)
    large += records;
  ScratchFile input;
  input.Write(large);
  for (const char *jobs : {"1", "8"}) {
    const Form form{{"pack", "--hex", "-j", jobs}, large};
    const std::string whole = RunTool(form.Args, large).Out;
    int out = -1;
    const pid_t pid = Spawn(form.Args, input.Path(), "", &out);
    ASSERT_GT(pid, 0);
    // Until the pipe stops filling.
    for (int unread = -1, still = 0, waited = 0; still < 10 && waited < 2000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      int now = 0;
      ioctl(out, FIONREAD, &now);
      still = now == unread && now > 0 ? still + 1 : 0;
      unread = now;
    }
    kill(pid, SIGKILL);
    EXPECT_EQ(testing::WaitBounded(pid), 128 + SIGKILL);
    const std::string left = ReadAll(out);
    EXPECT_GT(left.size(), 0u);
    EXPECT_LT(left.size(), whole.size());
    EXPECT_TRUE(CleanPrefix(left, whole, RecordEnds(form, whole))) << "-j " << jobs;
  }
}

// A write that fails names its cause and ends the run with 1, the output a clean prefix.
TEST(WriteErrors, NameTheirCause) {
  const Form &records = Forms()[0];
  const struct {
    std::vector<std::string> Args;
    std::string Input;
    const char *Says;
  } full[] = {
      {{"pack"}, records.Bytes, "msgframe pack: cannot write to standard output: "},
      {{"pack", "--hex", "-j", "4"},
       records.Bytes,
       "msgframe pack: cannot write to standard output: "},
      {{"unpack"}, Forms()[2].Bytes, "msgframe unpack: cannot write to standard output: "},
      {{"unpack", "--hex", "-j", "8"},
       Forms()[3].Bytes,
       "msgframe unpack: cannot write to standard output: "},
      {{"explain"}, Forms()[4].Bytes, "msgframe explain: cannot write to standard output: "},
      {{"catalog"}, "", "msgframe catalog: cannot write to standard output: "},
      {{"--help"}, "", "msgframe: cannot write to standard output: "},
      {{"pack", "--help"}, "", "msgframe: cannot write to standard output: "},
      {{"--version"}, "", "msgframe: cannot write to standard output: "},
  };
  for (const auto &c : full) {
    RunOptions intoFullDevice;
    intoFullDevice.Stdout = "/dev/full";
    const Outcome outcome = RunTool(c.Args, c.Input, intoFullDevice);
    EXPECT_EQ(outcome.Status, 1) << c.Args[0];
    EXPECT_EQ(outcome.Err, c.Says + std::string("No space left on device\n")) << c.Args[0];
  }
  // Past the file size limit: the file keeps the records (messages with their headers too) that
  // went out whole.
  for (const Form &form : {Forms()[1], Forms()[2], Forms()[6]}) {
    const std::string whole = RunTool(form.Args, form.Bytes).Out;
    RunOptions limited;
    limited.FileSizeLimit = 300000;
    const Outcome outcome = RunTool(form.Args, form.Bytes, limited);
    EXPECT_EQ(outcome.Status, 1);
    EXPECT_EQ(outcome.Err,
              "msgframe " + form.Args[0] + ": cannot write to standard output: File too large\n");
    EXPECT_LE(outcome.Out.size(), 300000u);
    EXPECT_TRUE(CleanPrefix(outcome.Out, whole, RecordEnds(form, whole))) << form.Args[0];
  }
}

// Threads that cannot be started: the run goes on with those that did (or on one thread), says
// so once, and writes what one job writes; never hangs.
TEST(Threads, ThatCannotStartCostNothingButTime) {
  const unsigned cores = std::thread::hardware_concurrency();
  const std::string all = std::to_string(cores == 0 ? 1 : std::min(cores, 256u));
  for (const Form &form : Forms()) {
    ScratchFile file;
    file.Write(form.Bytes);
    const std::vector<std::string> files{file.Path(), file.Path()};  // once per run, not per file
    const Outcome expected = RunTool(Join(With(form.Args, {"-j", "1"}), files), "", Chunks(4096));
    for (const int started : {0, 1, 3}) {
      for (const std::string &jobs : {std::string("8"), std::string("0")}) {
        const std::string asked = jobs == "0" ? all : jobs;
        if (std::stoi(asked) <= started) continue;
        const Outcome outcome = RunTool(
            Join(With(form.Args, {"-j", jobs}), files), "",
            Join(Chunks(4096), WithFaults({"MSGFRAME_TEST_THREADS=" + std::to_string(started)})));
        const std::string count = std::to_string(started);
        const std::string said = "msgframe " + form.Args[0] + ": could start " +
                                 (started == 0 ? "none" : "only " + count) + " of " + asked +
                                 " threads (Resource temporarily unavailable); going on " +
                                 (started == 0 ? "in one thread" : "with " + count) + "\n";
        EXPECT_EQ(outcome.Status, expected.Status) << Name(form, jobs.c_str());
        EXPECT_TRUE(outcome.Out == expected.Out) << Name(form, jobs.c_str()) << ", " << started;
        EXPECT_EQ(outcome.Err, said + expected.Err) << Name(form, jobs.c_str());
      }
    }
  }
}

// The most threads --jobs takes are started, and the output stays the same.
TEST(Threads, TheMostJobsRun) {
  const Form &form = Forms()[1];
  const Outcome outcome = RunTool(With(form.Args, {"-j", "256"}), form.Bytes, Chunks(4096));
  EXPECT_EQ(outcome.Status, 0) << outcome.Err;
  EXPECT_TRUE(outcome.Out == RunTool(form.Args, form.Bytes).Out);
}

}  // namespace
}  // namespace msgframe
