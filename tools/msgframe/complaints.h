// The tool's complaints on standard error: one line each, "msgframe COMMAND: TEXT".
#pragma once

#include <string>

namespace msgframe::tool {

// "msgframe COMMAND: TEXT", the line a complaint takes.
std::string ComplaintLine(const std::string &command, const std::string &text);

// Writes ComplaintLine to standard error; the data written so far is out already.
void Complain(const std::string &command, const std::string &text);

// After memory ran out on the calling thread while file was read: says so, taking no memory,
// and stops the command's files (StoppedForMemory); kFailure.
int RanOutOfMemory(const std::string &command, const std::string &file);
bool StoppedForMemory();

// After a write to standard output failed: the complaint that names its cause, and kFailure;
// else status.
int Finish(const std::string &command, int status);

}  // namespace msgframe::tool
