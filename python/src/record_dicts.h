// Records as dicts: the members a message announces, each value as a Python object of its class.
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>

#include "msgframe.h"
#include "shared/fields.h"
#include "shared/units.h"

namespace msgframe::python {

namespace py = pybind11;

// Sets dict[member] to the value of field's slot in rec: texts as str when UTF-8, else bytes; raw
// fields as bytes of their width; integers and amounts as int and float.
void SetMember(py::dict &dict, const MsgRecord &rec, int field);

// MsgType, then every announced field that has a slot, in field order; with units, the amounts
// as int, whole units as they travel (units.Read holds every announced amount).
py::dict RecordDict(const MsgRecord &rec, FieldBits announced,
                    const shared::MessageUnits *units = nullptr);

}  // namespace msgframe::python
