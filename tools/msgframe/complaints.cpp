/*
 * Writes the commands' error lines to standard error and settles exit statuses; running out of
 * memory also sets a flag that is never cleared, which ends ForEachFile's loop.
 */
#include "complaints.h"

#include <cstdio>
#include <iostream>

#include "commands.h"
#include "output.h"

namespace msgframe::tool {

std::string ComplaintLine(const std::string &command, const std::string &text) {
  return "msgframe " + command + ": " + text;
}

void Complain(const std::string &command, const std::string &text) {
  std::cerr << ComplaintLine(command, text) << '\n';
}

namespace {

bool stoppedForMemory = false;  // only the calling thread touches it

}  // namespace

int RanOutOfMemory(const std::string &command, const std::string &file) {
  stoppedForMemory = true;
  // Goes out piece by piece, because joining the text as ComplaintLine does could allocate again
  // and throw.
  for (const char *piece : {"msgframe ", command.c_str(), ": ", file.c_str(),
                            ": out of memory; stopping here: the output ends with the last "
                            "whole record or message read before\n"})
    std::fputs(piece, stderr);
  return kFailure;
}

bool StoppedForMemory() {
  return stoppedForMemory;
}

// An output fault overrides whatever status came in: 0 becomes 1, and so does 2.
int Finish(const std::string &command, int status) {
  const std::string fault = OutputFault();
  if (fault.empty()) return status;
  Complain(command, "cannot write to standard output: " + fault);
  return kFailure;
}

}  // namespace msgframe::tool
