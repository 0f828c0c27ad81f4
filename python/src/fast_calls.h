// The calls made once a message (pack, unpack, unpack_from) and iter_unpack's iterator, as plain
// METH_FASTCALL functions and a type of the module, beside pybind11's.
#pragma once

#include <pybind11/pybind11.h>

namespace msgframe::python {

// Adds pack, unpack, unpack_from, iter_messages and MessageIterator to module.
void AddMessageCalls(pybind11::module_ &module);

}  // namespace msgframe::python
