// Member names as Python str: made once, interned, and read back into field numbers.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "shared/fields.h"

namespace msgframe::python {

namespace py = pybind11;

// The member names as interned Python strings, for the paths that set one per member; filled by
// LoadMemberKeys when the module is loaded, first, and never released.
inline std::array<PyObject *, kSlotCount> gMemberKeys{};

void LoadMemberKeys();

inline PyObject *MemberKey(int field) {
  return gMemberKeys[static_cast<size_t>(field)];
}

// Member name to field number (FieldOfMember's answers, kept in a dict for the str subclasses,
// whose hash and equality may be their own).
const py::dict &MemberFields();

// The field a record's key names, if it names one: a str of ASCII characters is its own bytes,
// any other str is looked up.
inline std::optional<int> FieldOfKey(py::handle name) {
  if (PyUnicode_CheckExact(name.ptr()) && PyUnicode_IS_COMPACT_ASCII(name.ptr()))
    return shared::FieldOfMember(
        std::string_view(static_cast<const char *>(PyUnicode_DATA(name.ptr())),
                         static_cast<size_t>(PyUnicode_GET_LENGTH(name.ptr()))));
  if (!PyUnicode_Check(name.ptr())) return std::nullopt;
  PyObject *field = PyDict_GetItemWithError(MemberFields().ptr(), name.ptr());
  if (field == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return std::nullopt;
  }
  return static_cast<int>(PyLong_AsLong(field));
}

}  // namespace msgframe::python
