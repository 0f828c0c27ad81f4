// unpack_array and pack_array: messages to and from NumPy arrays of records, in batches without
// the GIL.
#pragma once

#include <pybind11/pybind11.h>

namespace msgframe::python {

namespace py = pybind11;

// (records, offsets): the messages of data decoded into an array of dtype, and where each starts.
py::tuple UnpackArray(py::handle data, py::handle dtype, py::handle strict, py::handle limit);

// (messages, offsets): the records of an array packed back to back (each behind its frame's
// header, with a framing), and where each starts; with amounts "units" the amount slots hold
// int64 whole units.
py::tuple PackArray(py::handle value, py::handle check, py::handle amounts, py::handle frame);

}  // namespace msgframe::python
