// Long calls: their work runs without the GIL, in batches, and between two batches a signal's
// handler runs (Ctrl-C raises KeyboardInterrupt there and ends the call).
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <cstddef>

namespace msgframe::python {

// Messages decoded or packed in one batch: a few milliseconds' work.
inline constexpr size_t kBatchMessages = 16384;

// Runs batch() without the GIL until it returns false, checking for signals after each.
template <class Batch>
void Interruptibly(Batch batch) {
  for (;;) {
    bool more;
    {
      pybind11::gil_scoped_release release;
      more = batch();
    }
    if (!more) return;
    if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
  }
}

}  // namespace msgframe::python
