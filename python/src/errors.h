// The package's exceptions, made and raised from C++: the classes live in msgframe._errors, in
// Python, so that they pickle; these only make them. Each Raise sets the Python error and throws
// py::error_already_set.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "shared/check.h"
#include "shared/framings.h"

namespace msgframe::python {

namespace py = pybind11;

// msgframe._errors' class name, made with args.
[[noreturn]] void Raise(const char *name, const py::tuple &args);

// A DecodeError: its text, the code UnPackN returned (None for a quiet reading or bytes after
// the message), the field and member it names (none for a field below 0), the offset in the
// buffer, the message's index, the members read before it and the quiet reading's kind (or None).
py::object DecodeErrorOf(const std::string &text, py::object result, int field, size_t offset,
                         size_t index, py::dict partial, py::object reading);

// A record's value refused before packing (code: None), naming member.
[[noreturn]] void RaisePackError(const std::string &text, py::object code, py::object member);

// A record the pre-send check or Pack refused; where comes before its text, index is the
// record's place in an array (None for pack).
[[noreturn]] void RaiseRefusal(const shared::Refusal &refusal, const std::string &where,
                               py::object index);

// "message 3 (from byte 120)": the message numbered index (from 0) that starts at byte start.
std::string MessageTitle(size_t start, size_t index);

// The DecodeError of a message that its walk refuses: message holds its bytes from its first
// (at most the largest message's, or its frame's count), start is where it starts in the data
// (offsets are counted from the data's start) and index its number, from 0. The fault as the
// tool names it, and the members read before it.
py::object DecodeFault(std::string_view message, size_t start, size_t index);

// The DecodeError of strict= for a message that reads whole but quietly (message and start as
// above): the text names every quiet reading, the attributes the first (reading: its kind);
// partial holds the members that travel before it.
py::object QuietFault(std::string_view message, size_t start, size_t index);

// The DecodeError of amounts="units" for a message whose amount reads quietly (no whole number
// of units travels): as QuietFault, for that amount.
py::object UnitsFault(std::string_view message, size_t start, size_t index);

// The DecodeError of a frame at fault (its header cut, naming no frame, counting no message or
// other bytes than its message takes, or its message malformed): unit holds the frame's bytes from
// its header's first, start is where it starts. The title names where its message starts, as the
// tool does.
py::object FrameFaultError(shared::Framing framing, std::string_view unit, size_t start,
                           size_t index);

// Raises error (an exception object).
[[noreturn]] void RaiseError(const py::object &error);

}  // namespace msgframe::python
