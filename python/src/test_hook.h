// unpackn_record: UnPackN itself, for the tests that compare the bulk paths with the export.
#pragma once

#include <pybind11/pybind11.h>

namespace msgframe::python {

void AddTestHook(pybind11::module_ &module);

}  // namespace msgframe::python
