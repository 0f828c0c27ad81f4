/*
 * Reads a Python mapping into a FilledRecord, one member at a time. FillRecord resolves a name to
 * its field number, refuses a second naming, marks the field in Named and has the value converted
 * by the field's class to bytes, a 64-bit integer, a double or whole units. The shared layer's
 * Store functions write the slot, while whole units go beside the record. A refused value throws a
 * RecordError that does not name its member; FillRecord catches it and raises a PackError that
 * does.
 */
#include "dict_records.h"

#include <Python.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "arguments.h"
#include "errors.h"
#include "members.h"
#include "shared/fields.h"
#include "shared/values.h"

namespace msgframe::python {

using namespace shared;

namespace {

// Hands a Python object's bytes to store: str as UTF-8, or any bytes-like object.
template <class Store>
void WithBytes(py::handle value, bool textAllowed, Store store) {
  if (PyUnicode_Check(value.ptr())) {
    if (!textAllowed) throw RecordError("expects bytes, found str");
    if (PyUnicode_IS_COMPACT_ASCII(value.ptr()))  // its characters are its UTF-8 bytes
      return store(std::string_view(static_cast<const char *>(PyUnicode_DATA(value.ptr())),
                                    static_cast<size_t>(PyUnicode_GET_LENGTH(value.ptr()))));
    Py_ssize_t size = 0;
    // The UTF-8 bytes belong to the str object, so the view given to store lasts as long as value
    // does.
    const char *utf8 = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (utf8 == nullptr) {
      // The failed call left a UnicodeEncodeError set, and raising the PackError later runs Python
      // code, which must not start with an error pending.
      PyErr_Clear();
      throw RecordError("a str that is not encodable as UTF-8 (give its bytes instead)");
    }
    return store(std::string_view(utf8, static_cast<size_t>(size)));
  }
  if (PyBytes_Check(value.ptr()))
    return store(std::string_view(PyBytes_AS_STRING(value.ptr()),
                                  static_cast<size_t>(PyBytes_GET_SIZE(value.ptr()))));
  // The ByteView lives only until store returns, so store has to copy what it needs.
  if (PyObject_CheckBuffer(value.ptr())) return store(ByteView(value).Bytes());
  throw RecordError(std::string(textAllowed ? "expects str or bytes" : "expects bytes") +
                    ", found " + TypeName(value));
}

void StoreIntegerObject(MsgRecord &rec, int field, py::handle value) {
  const std::optional<py::object> number = AsInteger(value);
  if (!number) throw RecordError("expects an int, found " + TypeName(value));
  int overflow = 0;
  // Beyond 64 bits this returns -1 with overflow set and no Python error, so overflow must be
  // tested before integer is used.
  const long long integer = PyLong_AsLongLongAndOverflow(number->ptr(), &overflow);
  if (overflow != 0) RefuseInteger(IntegerText(*number));
  StoreInteger(rec, field, integer);
}

// A float, any NumPy float, or an integer (AsInteger's rule).
void StoreAmountObject(MsgRecord &rec, int field, py::handle value) {
  double amount;
  // np.float64 is a subclass of float and is taken here; the IsNumpyFloat branch serves other
  // widths, such as float32.
  if (PyFloat_Check(value.ptr())) {
    amount = PyFloat_AS_DOUBLE(value.ptr());
  } else if (const std::optional<py::object> number = AsInteger(value)) {
    amount = PyLong_AsDouble(number->ptr());
    // -1.0 is also a proper result, so the pending error decides: the int -1 is stored, while
    // 10**400 sets OverflowError and is refused with its own text.
    if (amount == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      throw RecordError(IntegerText(*number) + " is beyond the range of a double");
    }
  } else if (IsNumpyFloat(value)) {
    amount = PyFloat_AsDouble(value.ptr());
    if (amount == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  } else {
    throw RecordError("expects a float or an int, found " + TypeName(value));
  }
  StoreAmount(rec, field, amount);
}

// amounts="units": an integer (AsInteger's rule) of whole units, within 64 bits; no float.
void StoreUnitsObject(FilledRecord &filled, int field, py::handle value) {
  const std::optional<py::object> number = AsInteger(value);
  if (!number)
    throw RecordError("expects an int of whole " +
                      (ScaleName(field).empty() ? std::string("units") : ScaleName(field)) +
                      " (amounts=\"units\"), found " + TypeName(value));
  int overflow = 0;
  const long long units = PyLong_AsLongLongAndOverflow(number->ptr(), &overflow);
  if (overflow != 0)
    throw RecordError(IntegerText(*number) + " is outside the 64-bit range of whole units");
  // Units may still hold a number from an earlier call, since PackScratch clears UnitsGiven and
  // not Units, so a reader must go by the bit. The bit also tells a given 0 from an amount not
  // named.
  filled.Units[static_cast<size_t>(field)] = units;
  filled.UnitsGiven |= FieldBit(field);
}

void StoreObject(MsgRecord &rec, int field, py::handle value) {
  switch (ClassOf(field)) {
    case FieldClass::Raw:
      return WithBytes(value, false, [&](std::string_view bytes) { StoreRaw(rec, field, bytes); });
    case FieldClass::Integer:
      return StoreIntegerObject(rec, field, value);
    case FieldClass::Amount:
      return StoreAmountObject(rec, field, value);
    default:
      return WithBytes(value, true, [&](std::string_view bytes) { StoreText(rec, field, bytes); });
  }
}

// A str's UTF-8 bytes; a str that has none (a lone surrogate) as its escaped repr.
std::string KeyText(py::handle name) {
  // This runs while an unknown name is being refused, so a name that cannot be encoded must still
  // give a text, not a UnicodeEncodeError.
  Py_ssize_t size = 0;
  const char *utf8 = PyUnicode_AsUTF8AndSize(name.ptr(), &size);
  if (utf8 != nullptr) return std::string(utf8, static_cast<size_t>(size));
  PyErr_Clear();
  return Bounded(std::string(py::repr(name)));
}

}  // namespace

void FillRecord(py::handle record, FilledRecord &filled, bool units) {
  const auto store = [&](py::handle name, py::handle value) {
    const std::optional<int> field = FieldOfKey(name);
    if (!field)
      RaisePackError(PyUnicode_Check(name.ptr()) ? UnknownMember(KeyText(name))
                                                 : "member names are str, not " + TypeName(name),
                     py::none(), py::reinterpret_borrow<py::object>(name));
    if ((filled.Named & MemberBit(*field)) != 0)
      RaisePackError(MemberLabel(*field) + ": named twice by the record's keys()", py::none(),
                     py::str(MemberName(*field)));
    // PackScratch's destructor zeroes the slots listed in Named and no others; an unmarked slot
    // would carry its bytes into the next record packed.
    filled.Named |= MemberBit(*field);  // before the store: a store that fails may have begun
    try {
      if (units && *field > 0 && ClassOf(*field) == FieldClass::Amount)
        StoreUnitsObject(filled, *field, value);
      else
        StoreObject(filled.Record, *field, value);
    } catch (const RecordError &error) {
      RaisePackError(MemberLabel(*field) + ": " + error.what(), py::none(),
                     py::str(MemberName(*field)));
    }
  };
  // PyDict_Check also accepts subclasses, whose stored items are read directly: an overridden
  // keys() or __getitem__ is not called.
  if (PyDict_Check(record.ptr())) {
    // A value's __index__ may change the dict: the name and value are held while they are
    // stored, and a dict that changed its size is refused, as Python's own iteration refuses
    // it (the members after would be missed).
    const Py_ssize_t size = PyDict_GET_SIZE(record.ptr());
    PyObject *name, *value;
    for (Py_ssize_t at = 0; PyDict_Next(record.ptr(), &at, &name, &value);) {
      const py::object heldName = py::reinterpret_borrow<py::object>(name);
      const py::object heldValue = py::reinterpret_borrow<py::object>(value);
      store(heldName, heldValue);
      // Checked after the last member too: a dict of 3 that grows to 4 during its third store is
      // refused.
      if (PyDict_GET_SIZE(record.ptr()) != size)
        throw std::runtime_error(
            "pack: the record's dict changed size while its members were read (a value's "
            "__index__ changed it)");
    }
    return;
  }
  if (!py::hasattr(record, "keys") || !py::hasattr(record, "__getitem__"))
    throw py::type_error(
        "a record is a mapping of member names to values (an object with keys() and "
        "__getitem__), not " +
        TypeName(record));
  for (const py::handle name : record.attr("keys")())
    store(name, Steal(PyObject_GetItem(record.ptr(), name.ptr())));
}

}  // namespace msgframe::python
