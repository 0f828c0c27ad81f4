#include "record_dicts.h"

#include <Python.h>

#include <array>
#include <bit>
#include <cstddef>

#include "members.h"
#include "objects.h"
#include "shared/slot_values.h"

namespace msgframe::python {

using namespace shared;

namespace {

// Raw fields are bytes of their width.
py::object SlotObject(const MsgRecord &rec, int field) {
  const SlotValue value = ReadSlot(rec, field);
  switch (value.Class) {
    case FieldClass::Integer:
      return Steal(PyLong_FromLong(value.Integer));
    case FieldClass::Amount:
      return Steal(PyFloat_FromDouble(value.Amount));
    case FieldClass::Raw:
      return BytesObject(value.Bytes);
    default:
      return TextObject(value.Bytes);
  }
}

}  // namespace

void SetMember(py::dict &dict, const MsgRecord &rec, int field) {
  const py::object value = SlotObject(rec, field);
  if (PyDict_SetItem(dict.ptr(), MemberKey(field), value.ptr()) != 0) throw py::error_already_set();
}

namespace {

// The members of a record with these fields, in the order RecordDict sets them: MsgType, then
// every field in field order.
template <class Visit>
void ForEachRecordMember(FieldBits slotted, Visit visit) {
  visit(0);
  ForEachField(slotted, visit);
}

// A dict made with room for members entries, so that filling it never grows its table.
py::dict SizedDict(int members) {
#if PY_VERSION_HEX < 0x030D0000
  return py::reinterpret_steal<py::dict>(Steal(_PyDict_NewPresized(members)).release());
#else
  static_cast<void>(members);
  return py::dict();
#endif
}

// A dict of the members of a record with these fields, each None, or nullptr once kMostTemplates
// are kept. Copying one takes its table of keys whole (one block copied, the references counted)
// and setting a member then only replaces a None: less work than inserting every key into a new
// dict, and a smaller dict than one made at its size from the start, whose entries are of the
// larger kind that keys of any type take. The catalogue's definitions have 70 bitmaps of their
// own; at most 192 are kept, about 1 KiB each, in a table of 256 places (open addressing).
PyObject *MemberTemplate(FieldBits slotted) {
  constexpr size_t kPlaces = 256, kMostTemplates = 192;
  struct Place {
    FieldBits Bits = 0;
    PyObject *Dict = nullptr;
  };
  static std::array<Place, kPlaces> places;
  static size_t kept = 0;
  for (size_t at = (slotted * 0x9E3779B97F4A7C15u) >> 56;; at = (at + 1) % kPlaces) {
    Place &place = places[at];
    if (place.Dict != nullptr) {
      if (place.Bits == slotted) return place.Dict;
      continue;
    }
    if (kept == kMostTemplates) return nullptr;  // a place stays free: the search ends
    py::dict made;
    ForEachRecordMember(slotted, [&](int field) {
      if (PyDict_SetItem(made.ptr(), MemberKey(field), Py_None) != 0) throw py::error_already_set();
    });
    place = {slotted, made.release().ptr()};
    ++kept;
    return place.Dict;
  }
}

}  // namespace

py::dict RecordDict(const MsgRecord &rec, FieldBits announced, const MessageUnits *units) {
  const FieldBits slotted = announced & kSlottedFields;
  PyObject *members = MemberTemplate(slotted);
  py::dict dict = members != nullptr
                      ? py::reinterpret_steal<py::dict>(Steal(PyDict_Copy(members)).release())
                      : SizedDict(1 + std::popcount(slotted));
  ForEachRecordMember(slotted, [&](int field) { SetMember(dict, rec, field); });
  if (units != nullptr)
    ForEachField(slotted & kAmountFields, [&](int field) {
      const py::object value =
          Steal(PyLong_FromLongLong(units->Values[static_cast<size_t>(field)]));
      if (PyDict_SetItem(dict.ptr(), MemberKey(field), value.ptr()) != 0)
        throw py::error_already_set();
    });
  return dict;
}

}  // namespace msgframe::python
