#include "test_hook.h"

#include <cstdint>
#include <cstring>

#include "msgframe.h"
#include "objects.h"

namespace msgframe::python {
namespace {

namespace py = pybind11;

// UnPackN on a zero-filled record, for the tests to compare the bulk path with the export.
py::tuple UnpackNRecord(py::handle message) {
  const ByteView view(message);
  MsgRecord rec;
  std::memset(&rec, 0, sizeof rec);
  const int32_t result =
      UnPackN(view.Bytes().data(), static_cast<int32_t>(view.Bytes().size()), &rec);
  return py::make_tuple(result, py::bytes(reinterpret_cast<const char *>(&rec), sizeof rec));
}

}  // namespace

void AddTestHook(py::module_ &module) {
  module.def("unpackn_record", &UnpackNRecord, py::arg("message"));
}

}  // namespace msgframe::python
