// Runs the msgframe program with arguments and standard input; collects its exit status and
// both output streams.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include <vector>

extern char **environ;

namespace msgframe::testing {

struct Outcome {
  int Status = -1;
  std::string Out, Err;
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

// Files stand in for the pipes, so that no output can block the program. env adds
// "NAME=VALUE" entries to the program's environment.
inline Outcome RunTool(const std::vector<std::string> &args, const std::string &input = "",
                       const std::vector<std::string> &env = {}) {
  ScratchFile in, out, err;
  in.Write(input);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.Path().c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.Path().c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.Path().c_str(), O_WRONLY | O_TRUNC, 0);
  ToolArguments argv(args);
  std::vector<std::string> entries(env);
  for (char **entry = environ; *entry; ++entry)
    entries.emplace_back(*entry);
  std::vector<char *> envp;
  for (std::string &entry : entries)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  Outcome outcome;
  pid_t pid;
  if (posix_spawn(&pid, MSGFRAME_TOOL, &actions, nullptr, argv.Pointers(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  outcome.Out = out.Read();
  outcome.Err = err.Read();
  return outcome;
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

// Runs the program with args, writing input to its standard input through a pipe that stays
// open until the program has written something to standard output (or for 30 seconds after the
// input is in); true when it wrote before its input ended. Standard error is thrown away.
inline bool WritesBeforeTheInputEnds(const std::vector<std::string> &args,
                                     const std::string &input) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  for (int fd : {in[0], in[1], out[0], out[1]})
    posix_spawn_file_actions_addclose(&actions, fd);
  ToolArguments argv(args);
  pid_t pid;
  const bool spawned =
      posix_spawn(&pid, MSGFRAME_TOOL, &actions, nullptr, argv.Pointers(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (!spawned) {
    close(in[1]);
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
    const ssize_t count = write(in[1], input.data() + at, input.size() - at);
    if (count <= 0) break;
    at += static_cast<size_t>(count);
  }
  bool early;
  {
    std::unique_lock<std::mutex> lock(mutex);
    early = changed.wait_for(lock, std::chrono::seconds(30), [&] { return wrote; });
  }
  close(in[1]);
  drainer.join();
  close(out[0]);
  waitpid(pid, nullptr, 0);
  return early;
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
