// The tool's standard output: written with write(2) a whole number of records at a time, so that
// a run stopped at any moment (a kill, a full disk) leaves a clean prefix of its output.
#pragma once

#include <string>
#include <string_view>

namespace msgframe::tool {

// Writes all of bytes, which end at a record's end (a JSON line, a hex line, a message, an
// explained message), or nothing once a write has failed. False when this or an earlier write
// failed; what a failed write left of its bytes in a regular file is cut off again.
bool WriteOut(std::string_view bytes);

// Whether a write to standard output failed, and why ("No space left on device"); else "".
std::string OutputFault();
// Whether a write to standard output failed: the readers' loops ask it for every batch.
bool OutputFailed();

// SIGINT, SIGTERM and SIGHUP stop the program between two writes: one that comes during a write
// lets it end first (a second one stops at once). SIGXFSZ is ignored, so that a write beyond
// the file size limit fails and is named ("File too large") instead of killing the program.
// Signals the caller ignores stay ignored. When standard output is a pipe it is given room for
// a whole write (1 MiB where the system allows), and each write waits for that room, so that
// not even SIGKILL cuts a write to it. (A regular file has no such room: the system may stop
// a write there at a page boundary when the program is killed while it copies.)
void GuardOutput();

}  // namespace msgframe::tool
