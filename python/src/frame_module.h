// unpack_frame and the Dask reader's column decoder, for the extension's module.
#pragma once

#include <pybind11/pybind11.h>

namespace msgframe::python {

void RegisterFrame(pybind11::module_ &module);

}  // namespace msgframe::python
