#include "members.h"

#include <string>

#include "objects.h"

namespace msgframe::python {

using shared::FieldOfMember;
using shared::MemberName;

// The member names as interned Python strings, made once.
const std::array<py::object, kSlotCount> &MemberKeys() {
  static const auto *keys = [] {
    auto *made = new std::array<py::object, kSlotCount>;
    for (int field = 0; field < kSlotCount; ++field) {
      const std::string name = MemberName(field);
      (*made)[static_cast<size_t>(field)] = Steal(PyUnicode_InternFromString(name.c_str()));
    }
    return made;
  }();
  return *keys;
}

void LoadMemberKeys() {
  for (int field = 0; field < kSlotCount; ++field)
    gMemberKeys[static_cast<size_t>(field)] = MemberKeys()[static_cast<size_t>(field)].ptr();
}

// Member name to field number (FieldOfMember's answers, kept in a dict for the str subclasses,
// whose hash and equality may be their own).
const py::dict &MemberFields() {
  static const auto *fields = [] {
    auto *made = new py::dict;
    for (int field = 0; field < kSlotCount; ++field)
      (*made)[MemberKeys()[static_cast<size_t>(field)]] =
          py::int_(*FieldOfMember(MemberName(field)));
    return made;
  }();
  return *fields;
}

}  // namespace msgframe::python
