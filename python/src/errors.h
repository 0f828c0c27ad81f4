// The package's exceptions, made and raised from C++: the classes live in msgframe._errors, in
// Python, so that they pickle; these only make them. Each Raise sets the Python error and throws
// py::error_already_set.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "shared/check.h"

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

// The DecodeError of the message that starts at data[start], which its walk refuses: the fault
// as the tool names it, with offsets counted from the start of data, and the members read before
// it.
py::object DecodeFault(std::string_view data, size_t start, size_t index);

// The DecodeError of strict= for the message that starts at data[start], which reads whole but
// quietly: the text names every quiet reading, the attributes the first (reading: its kind), with
// offsets counted from the start of data; partial holds the members that travel before it.
py::object QuietFault(std::string_view data, size_t start, size_t index);

// Raises error (an exception object).
[[noreturn]] void RaiseError(const py::object &error);

}  // namespace msgframe::python
