// The functions' arguments, checked: every function takes its arguments as Python objects and
// checks them here, so that no error is made from a repr of the caller's data (a text shown from
// an argument is cut to 60 bytes).
#pragma once

#include <Python.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "shared/check.h"
#include "shared/framings.h"

namespace msgframe::python {

namespace py = pybind11;

// text cut to 60 bytes (at a UTF-8 character's start) and "...".
std::string Bounded(std::string text);

// The name of value's type, bounded.
std::string TypeName(py::handle value);

// Whether value is a NumPy float (false before NumPy is imported: no value can be one then).
bool IsNumpyFloat(py::handle value);

// An integer: an int, a NumPy integer or anything else with __index__, but no bool (Python's or
// NumPy's) and no float.
std::optional<py::object> AsInteger(py::handle value);

// An integer as a message shows it: its digits, or its size when they would be too many.
std::string IntegerText(py::handle number);

// strict= and its like: True or False, nothing else.
bool FlagArgument(py::handle value, const char *name);

// An integer argument within 64 bits (AsInteger's rule).
int64_t IntegerArgument(py::handle value, const char *name);

// check=: "none", "cut" or "strict".
shared::CheckLevel CheckArgument(py::handle check);

// frame=: "none", "len2", "len4" or "ascii4".
shared::Framing FramingArgument(py::handle frame);

// amounts=: "float" (false) or "units" (true).
bool AmountsArgument(py::handle amounts);

// errors=: "raise", "stop" or "skip", as the walk's OnFault (unit_walk.h) by its number.
int ErrorsNumber(py::handle errors);

// offset=, length= and nrows= of a reader over data of size bytes: the bytes from offset, length
// of them (None: to the end), at most nrows units (None: all).
struct ByteRange {
  size_t Offset = 0;
  size_t Length = 0;
  uint64_t Rows = UINT64_MAX;
};
ByteRange RangeArgument(size_t size, py::handle offset, py::handle length, py::handle nrows);

// A NumPy array of whole records: one dimension, items of 5920 bytes holding no Python objects
// (an array of RECORD_DTYPE, or of any dtype laid out over the record's bytes alone).
py::array RecordArrayArgument(py::handle value, const char *name);

// Records of dtype: 5920 bytes each, holding no Python objects.
py::dtype RecordDtype(py::handle dtype);

// An offset into data of size bytes: from 0 to size.
size_t CheckedOffset(int64_t at, size_t size);

}  // namespace msgframe::python
