// The subcommands. Each returns the program's exit status.
#pragma once

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "complaints.h"
#include "frames.h"
#include "in_order_workers.h"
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

// Runs read on each file in turn ("-" is standard input); the worst status wins. Stops once a
// write to standard output has failed, or memory ran out on this thread: workers then emit what
// they still can, and command says so, naming the file.
template <class Read>
int ForEachFile(const std::string &command, InOrderWorkers &workers,
                const std::vector<std::string> &files, Read read) {
  int status = kSuccess;
  for (const std::string &file : files) {
    try {
      status = std::max(status, read(file));
    } catch (const std::bad_alloc &) {
      workers.EmitWhatCan();
      status = RanOutOfMemory(command, file == "-" ? "<stdin>" : file);
    }
    if (OutputFailed() || StoppedForMemory()) break;
  }
  return status;
}

}  // namespace msgframe::tool
