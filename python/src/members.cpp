#include "members.h"

#include <string>

#include "objects.h"

namespace msgframe::python {

using shared::MemberName;

// The member names, interned once and held for the life of the process.
void LoadMemberKeys() {
  for (int field = 0; field < kSlotCount; ++field)
    gMemberKeys[static_cast<size_t>(field)] =
        Steal(PyUnicode_InternFromString(MemberName(field).c_str())).release().ptr();
}

// Member name to field number (FieldOfMember's answers, kept in a dict for the str subclasses,
// whose hash and equality may be their own).
const py::dict &MemberFields() {
  static const auto *fields = [] {
    auto *made = new py::dict;
    for (int field = 0; field < kSlotCount; ++field)
      (*made)[py::handle(MemberKey(field))] = py::int_(field);
    return made;
  }();
  return *fields;
}

}  // namespace msgframe::python
