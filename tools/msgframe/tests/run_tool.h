// Runs the msgframe program with arguments and standard input; collects its exit status and
// both output streams.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char **environ;

namespace msgframe::testing {

struct Outcome {
  int Status = -1;
  std::string Out, Err;
  long PeakKiB = 0;       // the program's largest resident set
  double CpuSeconds = 0;  // the processor time it took, user and system
};

class ScratchFile {
 public:
  ScratchFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "msgframe-XXXXXX").string();
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) close(fd);
    path_ = pattern;
  }
  ~ScratchFile() { std::remove(path_.c_str()); }
  ScratchFile(const ScratchFile &) = delete;
  ScratchFile &operator=(const ScratchFile &) = delete;

  const std::string &Path() const { return path_; }
  void Write(const std::string &bytes) const { std::ofstream(path_, std::ios::binary) << bytes; }
  std::string Read() const {
    std::ifstream file(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
  }

 private:
  std::string path_;
};

// The program's path and args as posix_spawn takes them: pointers into owned words, ended by
// a null pointer.
class ToolArguments {
 public:
  explicit ToolArguments(const std::vector<std::string> &args) : words_{MSGFRAME_TOOL} {
    words_.insert(words_.end(), args.begin(), args.end());
    for (std::string &word : words_)
      pointers_.push_back(word.data());
    pointers_.push_back(nullptr);
  }
  ToolArguments(const ToolArguments &) = delete;  // the pointers point into this object's words
  ToolArguments &operator=(const ToolArguments &) = delete;
  char *const *Pointers() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char *> pointers_;
};

// Waits for pid for at most seconds; then kills it. Its status as a shell shows it (128 + the
// signal that ended it), or -2 when it had to be killed; what it used into outcome, when given.
inline int WaitBounded(pid_t pid, int seconds = 120, Outcome *outcome = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (outcome != nullptr) {
    outcome->PeakKiB = usage.ru_maxrss;
    outcome->CpuSeconds =
        static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The environment of the program: the entries of env ("NAME=VALUE") before those of this
// process, which they override.
class Environment {
 public:
  explicit Environment(const std::vector<std::string> &env) : entries_(env) {
    for (char **entry = environ; *entry; ++entry)
      entries_.emplace_back(*entry);
    for (std::string &entry : entries_)
      pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
  }
  Environment(const Environment &) = delete;
  Environment &operator=(const Environment &) = delete;
  char *const *Pointers() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char *> pointers_;
};

struct RunOptions {
  std::vector<std::string> Env;  // "NAME=VALUE" entries added to the program's environment
  rlim_t FileSizeLimit = 0;      // the largest file the program may write (RLIMIT_FSIZE); 0: any
  rlim_t AddressSpace = 0;       // the address space it may take (RLIMIT_AS, ulimit -v); 0: any
  std::string Stdout;            // a path for standard output ("/dev/full"), not read back
};

// Files stand in for the pipes, so that no output can block the program. A program that has not
// ended after two minutes is killed, with status -2.
inline Outcome RunTool(const std::vector<std::string> &args, const std::string &input,
                       const RunOptions &options) {
  ScratchFile in, out, err;
  in.Write(input);
  const std::string outPath = options.Stdout.empty() ? out.Path() : options.Stdout;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.Path().c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.Path().c_str(), O_WRONLY | O_TRUNC, 0);
  ToolArguments argv(args);
  Environment envp(options.Env);
  Outcome outcome;
  // The limits hold for the program alone: set around the spawn, which the child inherits (the
  // spawn itself makes no copy of this process's address space).
  const std::pair<int, rlim_t> limits[] = {{RLIMIT_FSIZE, options.FileSizeLimit},
                                           {RLIMIT_AS, options.AddressSpace}};
  rlimit old[2]{};
  for (int i = 0; i < 2; ++i) {
    getrlimit(limits[i].first, &old[i]);
    const rlimit limit{limits[i].second, old[i].rlim_max};
    if (limits[i].second != 0) setrlimit(limits[i].first, &limit);
  }
  pid_t pid;
  const bool spawned =
      posix_spawn(&pid, MSGFRAME_TOOL, &actions, nullptr, argv.Pointers(), envp.Pointers()) == 0;
  for (int i = 0; i < 2; ++i)
    if (limits[i].second != 0) setrlimit(limits[i].first, &old[i]);
  if (spawned) outcome.Status = WaitBounded(pid, 120, &outcome);
  posix_spawn_file_actions_destroy(&actions);
  if (options.Stdout.empty()) outcome.Out = out.Read();
  outcome.Err = err.Read();
  return outcome;
}

// env adds "NAME=VALUE" entries to the program's environment.
inline Outcome RunTool(const std::vector<std::string> &args, const std::string &input = "",
                       const std::vector<std::string> &env = {}) {
  RunOptions options;
  options.Env = env;
  return RunTool(args, input, options);
}

// The environment entries that load the test's fault library into the program (see
// faults_preload.c), with faults, its own entries ("MSGFRAME_TEST_THREADS=2").
inline std::vector<std::string> WithFaults(std::vector<std::string> faults) {
  faults.push_back("LD_PRELOAD=" MSGFRAME_FAULTS_PRELOAD);
  // A sanitized program wants its runtime first; the fault library takes nothing from it.
  const char *asan = std::getenv("ASAN_OPTIONS");
  faults.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + (asan && *asan ? ":" : "") +
                   "verify_asan_link_order=0");
  return faults;
}

// The environment entries that load the test's memory faults into the program (see
// memory_preload.c), with faults, its own entries ("MSGFRAME_TEST_WORKER_MEMORY=3").
inline std::vector<std::string> WithMemoryFaults(std::vector<std::string> faults) {
  faults.push_back("LD_PRELOAD=" MSGFRAME_MEMORY_PRELOAD);
  return faults;
}

// Runs the program with standard input from the file input, standard output thrown away and
// standard error on a terminal (a pseudo-terminal); returns what the terminal showed.
inline std::string TerminalErrors(const std::vector<std::string> &args, const std::string &input) {
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) return "(no terminal)";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, ptsname(terminal), O_RDWR | O_NOCTTY, 0);
  posix_spawn_file_actions_addclose(&actions, terminal);
  ToolArguments argv(args);
  std::string shown;
  pid_t pid;
  if (posix_spawn(&pid, MSGFRAME_TOOL, &actions, nullptr, argv.Pointers(), environ) == 0) {
    // Read while it runs, so that a full terminal never holds it up; the read fails once the
    // program has closed its end.
    char buffer[4096];
    for (ssize_t count; (count = read(terminal, buffer, sizeof buffer)) > 0;)
      shown.append(buffer, static_cast<size_t>(count));
    waitpid(pid, nullptr, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(terminal);
  return shown;
}

// Starts the program with args, its standard input the read end of a new pipe, whose write end
// goes into *in, and its standard output and error onto the descriptors out and err (which this
// process keeps); -1 when it cannot.
inline pid_t SpawnFed(const std::vector<std::string> &args, int out, int err, int *in) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  for (int fd : {ends[0], ends[1], out, err})
    posix_spawn_file_actions_addclose(&actions, fd);
  ToolArguments argv(args);
  pid_t pid;
  if (posix_spawn(&pid, MSGFRAME_TOOL, &actions, nullptr, argv.Pointers(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(ends[0]);
  if (pid < 0)
    close(ends[1]);
  else
    *in = ends[1];
  return pid;
}

// Runs the program with args, writing input to its standard input through a pipe that stays
// open until the program has written something to standard output (or for 30 seconds after the
// input is in); true when it wrote before its input ended. Standard error is thrown away.
inline bool WritesBeforeTheInputEnds(const std::vector<std::string> &args,
                                     const std::string &input) {
  int out[2], in = -1;
  if (pipe(out) != 0) return false;
  const int discard = open("/dev/null", O_WRONLY);
  const pid_t pid = SpawnFed(args, out[1], discard, &in);
  close(discard);
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return false;
  }
  // The input goes in from one thread and the output is drained by another, so that neither
  // side waits on the other; the input's end waits for the first output.
  std::mutex mutex;
  std::condition_variable changed;
  bool wrote = false;
  std::thread drainer([&] {
    char buffer[65536];
    for (ssize_t count; (count = read(out[0], buffer, sizeof buffer)) > 0;) {
      std::lock_guard<std::mutex> lock(mutex);
      wrote = true;
      changed.notify_all();
    }
  });
  for (size_t at = 0; at < input.size();) {
    const ssize_t count = write(in, input.data() + at, input.size() - at);
    if (count <= 0) break;
    at += static_cast<size_t>(count);
  }
  bool early;
  {
    std::unique_lock<std::mutex> lock(mutex);
    early = changed.wait_for(lock, std::chrono::seconds(30), [&] { return wrote; });
  }
  close(in);
  drainer.join();
  close(out[0]);
  waitpid(pid, nullptr, 0);
  return early;
}

// Runs the program with args, its standard input a pipe that input goes into piece bytes at a
// time, each once the program has read the one before (a trickle); what it wrote and used.
inline Outcome Trickled(const std::vector<std::string> &args, const std::string &input,
                        size_t piece) {
  ScratchFile out, err;
  const int outFd = open(out.Path().c_str(), O_WRONLY | O_TRUNC),
            errFd = open(err.Path().c_str(), O_WRONLY | O_TRUNC);
  int in = -1;
  const pid_t pid = SpawnFed(args, outFd, errFd, &in);
  close(outFd);
  close(errFd);
  Outcome outcome;
  if (pid < 0) return outcome;
  for (size_t at = 0; at < input.size(); at += piece) {
    const size_t count = std::min(piece, input.size() - at);
    if (write(in, input.data() + at, count) != static_cast<ssize_t>(count)) break;
    for (int unread = 1; ioctl(in, FIONREAD, &unread) == 0 && unread > 0;)
      std::this_thread::yield();
  }
  close(in);
  outcome.Status = WaitBounded(pid, 120, &outcome);
  outcome.Out = out.Read();
  outcome.Err = err.Read();
  return outcome;
}

inline std::string Example(const std::string &name) {
  return std::string(MSGFRAME_EXAMPLES) + "/" + name;
}

inline std::vector<std::string> LinesOf(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  return lines;
}

}  // namespace msgframe::testing
