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
// offset after it; with strict a quiet reading is refused as a fault is.
struct RecordRead {
  py::dict Record;
  size_t End;
};

RecordRead RecordAt(std::string_view data, size_t start, size_t index, bool strict);

// unpack_from and unpack_at: index is the message's number, for an error's text (unpack_from's is
// 0; unpack_at, through which the frame reader raises the DecodeError iter_unpack would, takes
// it).
py::tuple UnpackFrom(py::handle data, py::handle offset, py::handle index, py::handle strict);

py::dict Unpack(py::handle data, py::handle strict);

std::string Explain(py::handle data);

// Where every every-th message of data starts; the first message at fault raises.
py::array_t<int64_t> Index(py::handle data, py::handle every, py::handle strict);

// (offsets, end, fault): Index's offsets of the messages before the first at fault, where that
// message starts (the data's size when none is), and its DecodeError, unraised (None when none
// is).
py::tuple IndexPrefix(py::handle data, py::handle every, py::handle strict);

// check: nullptr for the default, cut.
py::bytes PackRecord(py::handle record, py::handle check);

}  // namespace msgframe::python
