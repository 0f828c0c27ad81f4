// The functions of one message or a buffer of them: unpack, unpack_from, explain, index, pack.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace msgframe::python {

namespace py = pybind11;

// The record of the message at data[start] (index: its number, for an error's text) and the
// offset after it; with strict a quiet reading is refused as a fault is, with units an amount
// that travels as no whole number of units.
struct RecordRead {
  py::dict Record;
  size_t End;
};

RecordRead RecordAt(std::string_view data, size_t start, size_t index, bool strict, bool units);

// The record of a message a walk found whole (its bytes), amounts in units or not.
py::dict MessageRecord(std::string_view message, size_t start, size_t index, bool units);

// unpack_from and unpack_at: index is the message's number, for an error's text (unpack_from's is
// 0; unpack_at, through which the frame reader raises the DecodeError iter_unpack would, takes
// it). amounts: nullptr for the default, "float".
py::tuple UnpackFrom(py::handle data, py::handle offset, py::handle index, py::handle strict,
                     py::handle amounts = nullptr);

py::dict Unpack(py::handle data, py::handle strict, py::handle amounts = nullptr);

std::string Explain(py::handle data);

// Where every every-th unit of data starts (a message, or with a framing a frame); the first at
// fault raises.
py::array_t<int64_t> Index(py::handle data, py::handle every, py::handle strict, py::handle frame);

// check: nullptr for the default, cut; amounts and frame: nullptr for "float" and "none".
py::bytes PackRecord(py::handle record, py::handle check, py::handle amounts = nullptr,
                     py::handle frame = nullptr);

}  // namespace msgframe::python
