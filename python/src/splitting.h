// Splitting back-to-back messages: the decoder's walk over headers and length prefixes, which
// measures each message without decoding it.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace msgframe::python {

namespace py = pybind11;

struct SplitRule {
  int64_t Every = 1;       // keep the offset of every every-th message
  bool Strict = false;     // a message with a quiet reading stops the walk, as a fault does
  size_t Most = SIZE_MAX;  // offsets kept at most; after them the walk only counts
};

struct Split {
  std::vector<int64_t> Offsets;  // of every every-th message, at most Most of them
  size_t End = 0;                // where the walk stopped: the data's end, or a faulty message
  size_t Count = 0;              // messages read whole (and, when strict, without a quiet reading)
  bool Faulted = false;
  bool Quiet = false;  // the message at End reads whole, with a quiet reading
};

// The walk over data (without the GIL, a batch at a time: Ctrl-C ends it), up to the data's end or
// the first message at fault.
Split SplitMessages(std::string_view data, const SplitRule &rule);

// The DecodeError of the message the walk stopped at.
py::object SplitFault(std::string_view data, const Split &split);

py::array_t<int64_t> OffsetArray(const std::vector<int64_t> &offsets);

}  // namespace msgframe::python
