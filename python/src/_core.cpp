// The msgframe extension: the library's exports and the shared layer the tool shares, for Python.
// Messages are read through UnPackN and split through the decoder's measuring walk; the bulk
// paths run with the GIL released. The exception classes live in msgframe._errors, in Python, so
// that they pickle; the extension only raises them (errors.h).
//
// The module's parts, a file each: members.h (member names as str), arguments.h (checked
// arguments), objects.h (buffers and texts as Python objects), record_dicts.h and dict_records.h
// (records to dicts and back), errors.h (the package's exceptions), splitting.h (the measuring
// walk over back-to-back messages), unit_walk.h (the readers' walk over messages or frames, with
// errors= and frame=) and walk_records.h (its faults table), messages.h (the functions of one
// message or a buffer), fast_calls.h (pack, unpack, unpack_from and iter_unpack's iterator
// without pybind11's dispatch), mapped_records.h and record_arrays.h (NumPy arrays of records),
// frame_module.h (unpack_frame and the Dask reader's index and columns), test_hook.h (UnPackN for
// the tests). This file holds the module itself and the catalogue's and the record's tables.
#include <Python.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

#include "fast_calls.h"
#include "frame_module.h"
#include "members.h"
#include "messages.h"
#include "msgframe.h"
#include "record_arrays.h"
#include "shared/fields.h"
#include "shared/reading.h"
#include "test_hook.h"

namespace py = pybind11;

namespace msgframe::python {
namespace {

using namespace shared;

py::list Catalog() {
  py::list definitions;
  for (const MsgDef &def : MsgCatalog) {
    const std::vector<int> carried = SlottedFields(LoadBitmap(def.Bitmap));
    py::tuple fields(carried.size());
    for (size_t i = 0; i < carried.size(); ++i)
      fields[i] = carried[i];
    definitions.append(py::make_tuple(
        def.MsgType, def.GroupCode,
        py::bytes(reinterpret_cast<const char *>(def.Bitmap), sizeof def.Bitmap), fields));
  }
  return definitions;
}

// (member, slot offset, slot size, class name, the field's width) of every slot.
py::list Layout() {
  py::list slots;
  for (int field = 0; field < kSlotCount; ++field)
    slots.append(py::make_tuple(MemberName(field), SlotLayouts[field].Offset,
                                SlotLayouts[field].Size, ClassName(field),
                                FieldTable[field].MaxLen));
  return slots;
}

// Each slot's class by field number, as the number of its FieldClass.
py::tuple FieldClassNumbers() {
  py::tuple classes(kSlotCount);
  for (int field = 0; field < kSlotCount; ++field)
    classes[field] = static_cast<int>(ClassOf(field));
  return classes;
}

}  // namespace
}  // namespace msgframe::python

PYBIND11_MODULE(_core, module) {
  using namespace msgframe::python;
  module.doc() = "The msgframe library's codec for Python; use the msgframe package.";
  module.attr("__version__") = MSGFRAME_PY_VERSION;
  module.attr("RECORD_SIZE") = static_cast<int>(MSGFRAME_RECORD_SIZE);
  LoadMemberKeys();
  AddMessageCalls(module);
  module.attr("FIELD_CLASSES") = FieldClassNumbers();
  module.attr("CLASS_TEXT") = static_cast<int>(FieldClass::Text);
  module.attr("CLASS_RAW") = static_cast<int>(FieldClass::Raw);
  module.attr("CLASS_INTEGER") = static_cast<int>(FieldClass::Integer);
  module.attr("CLASS_AMOUNT") = static_cast<int>(FieldClass::Amount);
  module.def("unpack_at", &UnpackFrom, py::arg("data"), py::arg("offset"), py::arg("index"),
             py::arg("strict"), py::arg("amounts") = "float");
  module.def("explain", &Explain, py::arg("data"));
  module.def("index", &Index, py::arg("data"), py::arg("every"), py::arg("strict"),
             py::arg("frame"));
  module.def("unpack_array", &UnpackArray, py::arg("data"), py::arg("dtype"), py::arg("strict"),
             py::arg("limit"));
  module.def("pack_array", &PackArray, py::arg("records"), py::arg("check"), py::arg("amounts"),
             py::arg("frame"));
  module.def("catalog", &Catalog);
  AddTestHook(module);
  module.def("layout", &Layout);
  RegisterFrame(module);
}
