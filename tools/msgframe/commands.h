// The subcommands. Each returns the program's exit status.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "frames.h"
#include "shared/check.h"
#include "output.h"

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
    if (!OutputFault().empty()) break;
  }
  return status;
}

// "msgframe COMMAND: TEXT", the line a complaint takes.
std::string ComplaintLine(const std::string &command, const std::string &text);

// Writes ComplaintLine to standard error; the data written so far is out already.
void Complain(const std::string &command, const std::string &text);

// After a write to standard output failed: the complaint that names its cause, and kFailure;
// else status.
int Finish(const std::string &command, int status);

}  // namespace msgframe::tool
