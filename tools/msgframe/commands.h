// The subcommands. Each returns the program's exit status.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "complaints.h"
#include "frames.h"
#include "output.h"
#include "shared/check.h"

namespace msgframe::tool {

enum ExitStatus { kSuccess = 0, kFailure = 1, kUsageError = 2 };

// What every command that reads input shares.
struct ReadOptions {
  std::vector<std::string> Files{"-"};
  bool Hex = false;
  int Jobs = 1;  // 0: every core; at most kMostJobs
  bool Quiet = false;
  bool Strict = false;  // unpack and explain: refuse the readings the format makes quietly
  Framing Frame = Framing::None;  // each message behind a header of its length; never with Hex
};

struct PackOptions : ReadOptions {
  shared::CheckLevel Check = shared::CheckLevel::Cut;
};

struct CatalogOptions {
  std::string Type;
  std::string Group;
  bool Json = false;
  bool Template = false;
};

int RunPack(const PackOptions &options);
int RunUnpack(const ReadOptions &options);
int RunExplain(const ReadOptions &options);
int RunCatalog(const CatalogOptions &options);

// Runs command on each file in turn ("-" is standard input); the worst status wins. Stops once
// a write to standard output has failed.
template <class Command>
int ForEachFile(const std::vector<std::string> &files, Command command) {
  int status = kSuccess;
  for (const std::string &file : files) {
    status = std::max(status, command(file));
    if (OutputFailed()) break;
  }
  return status;
}

}  // namespace msgframe::tool
