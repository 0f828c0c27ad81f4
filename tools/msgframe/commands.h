// The subcommands. Each returns the program's exit status.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace msgframe::host {}

namespace msgframe::tool {

// The value rules, names and traces the tool shares with the Python package.
using namespace msgframe::host;

enum ExitStatus { kSuccess = 0, kFailure = 1, kUsageError = 2 };

struct PackOptions {
  std::vector<std::string> Files{"-"};
  bool Hex = false;
  bool Strict = false;
};

struct ReadOptions {
  std::vector<std::string> Files{"-"};
  bool Hex = false;
};

struct CatalogOptions {
  std::string Type;
  std::string Group;
  bool Json = false;
};

int RunPack(const PackOptions &options);
int RunUnpack(const ReadOptions &options);
int RunExplain(const ReadOptions &options);
int RunCatalog(const CatalogOptions &options);

// Runs command on each file in turn ("-" is standard input); the worst status wins.
template <class Command>
int ForEachFile(const std::vector<std::string> &files, Command command) {
  int status = kSuccess;
  for (const std::string &file : files)
    status = std::max(status, command(file));
  return status;
}

// Writes "msgframe COMMAND: TEXT" to standard error.
void Complain(const std::string &command, const std::string &text);

// kFailure after a write to standard output failed, else status.
int Finish(const std::string &command, int status);

}  // namespace msgframe::tool
