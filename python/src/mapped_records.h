// Room for unpack_array's records: large arrays in pages of their own, mapped for them.
#pragma once

#include <pybind11/numpy.h>

#include <cstddef>

namespace msgframe::python {

namespace py = pybind11;

struct RecordArray {
  py::array Array;
  bool Zeroed;  // fresh pages, which the kernel zeroes
};

// An array of count records of dtype, not yet zero-filled unless Zeroed.
RecordArray AllocateRecords(size_t count, const py::dtype &dtype);

}  // namespace msgframe::python
