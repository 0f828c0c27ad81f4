// What the frame readers tell beside their rows: every fault of a walk (unit_walk.h) and, when
// asked, every quiet reading of the rows they keep, as the columns of the faults table that
// unpack_frame and msgframe.dask.read_archives give in frame.attrs["faults"].
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "unit_walk.h"

namespace msgframe::python {

namespace py = pybind11;

// The table's kinds, by number: a fault of the walk, or a quiet reading's kind (refused by
// strict= or amounts="units", or kept); the last, a path that is no file, only the Dask reader
// gives.
inline constexpr const char *kFaultKindNames[] = {
    "malformed",       "frame",    "other_bitmap", "lenient_prefix", "lenient_number",
    "infinite_amount", "text_cut", "text_nul",     "not_a_file"};

class WalkRecords {
 public:
  // A quiet reading of a row kept: the row's number (from 0) and where its unit and its message
  // start. Runs without Python.
  void AddReading(uint64_t row, const UnitPlace &place, const shared::QuietReading &reading);
  // A fault and its DecodeError; needs the GIL.
  void AddFault(const FaultAt &fault, const py::object &error);
  // Where reading went on after the last fault.
  void Resumed(int64_t at);

  bool Faulted() const { return !errors_.empty(); }
  const py::object &FirstError() const { return errors_.front(); }

  // {"offset", "message", "field", "fault_offset", "kind", "kept", "resumed", "dropped"} as
  // NumPy arrays (field -1 for none, resumed -1 where reading did not go on), and "error", a list
  // of the DecodeErrors (None for a reading kept).
  py::dict Table() const;

 private:
  std::vector<int64_t> offset_, message_, faultOffset_, resumed_, dropped_;
  std::vector<int16_t> field_;
  std::vector<int8_t> kind_;
  std::vector<bool> kept_;
  std::vector<size_t> faultRows_;  // the table's rows of the faults, in order
  std::vector<py::object> errors_;
};

// The DecodeError of a fault the walk found, unit holding the bytes from its unit's start.
py::object FaultError(const FaultAt &fault, std::string_view unit, const ReadRules &rules);

}  // namespace msgframe::python
