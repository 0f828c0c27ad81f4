/*
 * Words the complaints, sends them to standard error and settles a command's exit status at its
 * end, where an output fault overrides whatever status the command had reached.
 */
#include "complaints.h"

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

int Finish(const std::string &command, int status) {
  const std::string fault = OutputFault();
  if (fault.empty()) return status;
  Complain(command, "cannot write to standard output: " + fault);
  return kFailure;
}

}  // namespace msgframe::tool
