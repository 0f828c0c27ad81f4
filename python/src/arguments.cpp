/*
 * Turns the Python objects a caller passes into C++ values, or raises a TypeError or ValueError
 * that names the argument or shows what was refused. The checks share AsInteger for what counts as
 * an integer and Bounded for how much of a caller's text reaches a message. NumPy's scalar types
 * are compared through one cached pair of type pointers, filled by the first check that finds
 * NumPy imported. A failed C API call leaves a Python exception pending, which the code here
 * either clears or throws on.
 */
#include "arguments.h"

#include <Python.h>

#include "msgframe.h"
#include "objects.h"
#include "shared/bytes.h"

namespace msgframe::python {

using namespace shared;

namespace {

constexpr size_t kShownMost = 60;  // bytes of a text shown from an argument

}  // namespace

std::string Bounded(std::string text) {
  if (text.size() <= kShownMost) return text;
  // Three bytes are kept for the dots, so 61 ASCII bytes become 57 and "...". If byte 57 continues
  // a UTF-8 character (10xxxxxx), the cut moves back to that character's first byte and drops it
  // whole: one starting at byte 56 leaves 56 bytes and the dots.
  size_t cut = kShownMost - 3;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  text.resize(cut);
  return text + "...";
}

std::string TypeName(py::handle value) {
  return Bounded(Py_TYPE(value.ptr())->tp_name);
}

namespace {

// NumPy's bool_ and floating, once NumPy is imported: before that no value can be one of them.
struct NumpyScalars {
  PyObject *Bool;
  PyObject *Floating;
};

// Looks NumPy up among the modules already imported and never imports it. A miss is not cached, so
// a later import is still noticed; a pair once found is kept for good, with its references.
const NumpyScalars *Numpy() {
  static const NumpyScalars *found = nullptr;
  if (found != nullptr) return found;
  const py::str name("numpy");
  PyObject *module = PyImport_GetModule(name.ptr());
  if (module == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return nullptr;
  }
  const py::object numpy = Steal(module);
  found = new NumpyScalars{py::object(numpy.attr("bool_")).release().ptr(),
                           py::object(numpy.attr("floating")).release().ptr()};
  return found;
}

bool IsInstance(py::handle value, PyObject *type) {
  const int is = PyObject_IsInstance(value.ptr(), type);
  if (is < 0) throw py::error_already_set();
  return is == 1;
}

bool IsNumpyBool(py::handle value) {
  const NumpyScalars *numpy = Numpy();
  return numpy != nullptr && IsInstance(value, numpy->Bool);
}

}  // namespace

bool IsNumpyFloat(py::handle value) {
  const NumpyScalars *numpy = Numpy();
  return numpy != nullptr && IsInstance(value, numpy->Floating);
}

std::optional<py::object> AsInteger(py::handle value) {
  if (PyLong_Check(value.ptr()))
    return PyBool_Check(value.ptr()) ? std::nullopt
                                     : std::optional(py::reinterpret_borrow<py::object>(value));
  // np.float64 derives from Python's float, so the first test refuses it. The NumPy lookup comes
  // last, reached just by values that have __index__.
  if (PyFloat_Check(value.ptr()) || !PyIndex_Check(value.ptr()) || IsNumpyBool(value))
    return std::nullopt;
  return Steal(PyNumber_Index(value.ptr()));
}

std::string IntegerText(py::handle number) {
  const int64_t bits = py::int_(number.attr("bit_length")()).cast<int64_t>();
  // 128 bits are at most 39 digits; 2**128 has a bit length of 129 and is shown as "an integer of
  // 129 bits".
  if (bits > 128) return "an integer of " + std::to_string(bits) + " bits";
  return std::string(py::str(number));
}

bool FlagArgument(py::handle value, const char *name) {
  if (value.ptr() == Py_True) return true;
  if (value.ptr() == Py_False) return false;
  throw py::type_error(std::string(name) + " must be True or False, not " + TypeName(value));
}

int64_t IntegerArgument(py::handle value, const char *name) {
  if (PyLong_CheckExact(value.ptr())) {  // the common case, at once
    int overflow = 0;
    const long long integer = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    // An int beyond 64 bits falls through, so that its refusal is worded in one place, below.
    if (overflow == 0) return integer;
  }
  const std::optional<py::object> number = AsInteger(value);
  if (!number) throw py::type_error(std::string(name) + " must be an int, not " + TypeName(value));
  int overflow = 0;
  const long long integer = PyLong_AsLongLongAndOverflow(number->ptr(), &overflow);
  if (overflow != 0)
    throw py::value_error(std::string(name) + " is out of range: " + IntegerText(*number));
  return integer;
}

CheckLevel CheckArgument(py::handle check) {
  std::optional<CheckLevel> level;
  if (PyUnicode_Check(check.ptr())) {
    Py_ssize_t size = 0;
    const char *word = PyUnicode_AsUTF8AndSize(check.ptr(), &size);
    // A str with a lone surrogate has no UTF-8 form; the error is cleared so that it gets the same
    // ValueError as an unknown word.
    if (word == nullptr)
      PyErr_Clear();
    else
      level = ParseCheckLevel(std::string_view(word, static_cast<size_t>(size)));
  }
  if (!level)
    throw py::value_error("check must be " + CheckLevelNames(", ", " or ", "\"") + ", not " +
                          Bounded(std::string(py::repr(check))));
  return *level;
}

namespace {

// NumPy's NPY_ITEM_HASOBJECT: a dtype whose items hold Python objects somewhere.
constexpr char kItemHasObject = 0x01;

bool HoldsObjects(const py::dtype &dtype) {
  return (dtype.flags() & kItemHasObject) != 0;
}

}  // namespace

py::array RecordArrayArgument(py::handle value, const char *name) {
  if (!py::isinstance<py::array>(value))
    throw py::type_error(std::string(name) + " must be a NumPy array of records, not " +
                         TypeName(value));
  auto array = py::reinterpret_borrow<py::array>(value);
  // Strides are not looked at: a stepped slice such as records[::2] passes, so callers must not
  // take the records to be adjacent.
  if (array.ndim() != 1 || array.itemsize() != MSGFRAME_RECORD_SIZE || HoldsObjects(array.dtype()))
    throw py::type_error(std::string(name) +
                         " must be one dimension of 5920-byte records without Python objects, "
                         "not " +
                         std::to_string(array.ndim()) + " of " +
                         Bounded(std::string(py::str(array.dtype()))));
  return array;
}

py::dtype RecordDtype(py::handle dtype) {
  if (!py::isinstance<py::dtype>(dtype))
    throw py::type_error("dtype must be a NumPy dtype, not " + TypeName(dtype));
  auto type = py::reinterpret_borrow<py::dtype>(dtype);
  if (type.itemsize() != MSGFRAME_RECORD_SIZE || HoldsObjects(type))
    throw py::type_error("the record dtype must take 5920 bytes and hold no Python objects");
  return type;
}

size_t CheckedOffset(int64_t at, size_t size) {
  // The end itself is allowed: for 10 bytes, 0 to 10 pass, while 11 and -1 are refused.
  if (at < 0 || static_cast<uint64_t>(at) > size)
    throw py::value_error("offset " + std::to_string(at) + " is outside the data's " +
                          ByteCount(size));
  return static_cast<size_t>(at);
}

}  // namespace msgframe::python
