/*
 * Turns the Python objects a caller passed as arguments into plain C++ values, or throws a
 * TypeError or ValueError that says what was expected and what came instead. Integers pass through
 * AsInteger's type rule, then the 64-bit range check, and for reader ranges the check against the
 * data's size; words are viewed as UTF-8 and matched against fixed spellings. Text taken from a
 * caller's value is shortened before it enters a message. The one piece of shared state is the
 * cached pair of NumPy types, filled on first use after NumPy is imported. The Python calls made
 * here need the GIL.
 */
#include "arguments.h"

#include <Python.h>

#include <algorithm>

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
  // Leaves room for the three dots, so the result is never longer than the limit.
  size_t cut = kShownMost - 3;
  // text[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte (10xxxxxx),
  // the cut would split a character, so it moves back to that character's first byte. With a
  // two-byte character at 56 and 57, cut goes from 57 to 56 and the result has 59 bytes.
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

// Only a successful lookup is cached; a null result is looked up again on the next call, so NumPy
// imported later is still noticed.
const NumpyScalars *Numpy() {
  static const NumpyScalars *found = nullptr;
  if (found != nullptr) return found;
  const py::str name("numpy");
  // Looks in the modules already loaded and never imports NumPy itself. Null without a Python
  // error means it is not loaded.
  PyObject *module = PyImport_GetModule(name.ptr());
  if (module == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return nullptr;
  }
  const py::object numpy = Steal(module);
  // The two references are released from their owners and never dropped, so the cached pointers
  // stay valid for the life of the process.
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
  // Python's bool is a subclass of int and passes PyLong_Check, so it has to be turned away
  // separately.
  if (PyLong_Check(value.ptr()))
    return PyBool_Check(value.ptr()) ? std::nullopt
                                     : std::optional(py::reinterpret_borrow<py::object>(value));
  // The float test also catches float subclasses, even one that defines __index__. The NumPy test
  // comes last, as it may need a module lookup.
  if (PyFloat_Check(value.ptr()) || !PyIndex_Check(value.ptr()) || IsNumpyBool(value))
    return std::nullopt;
  return Steal(PyNumber_Index(value.ptr()));
}

std::string IntegerText(py::handle number) {
  // The size is asked for before any digits are made, since converting a huge int is slow and
  // Python may refuse it. 2**128 has 129 bits and is shown by its size; 2**128 - 1 is still shown
  // in digits.
  const int64_t bits = py::int_(number.attr("bit_length")()).cast<int64_t>();
  if (bits > 128) return "an integer of " + std::to_string(bits) + " bits";
  return std::string(py::str(number));
}

bool FlagArgument(py::handle value, const char *name) {
  // Compared by identity, so 1, 0 and NumPy's bools are refused although they equal True or False.
  if (value.ptr() == Py_True) return true;
  if (value.ptr() == Py_False) return false;
  throw py::type_error(std::string(name) + " must be True or False, not " + TypeName(value));
}

int64_t IntegerArgument(py::handle value, const char *name) {
  // The exact check keeps bool out. An int that overflows falls through to the path below, which
  // builds the error.
  if (PyLong_CheckExact(value.ptr())) {  // the common case, at once
    int overflow = 0;
    const long long integer = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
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
    // A str with a lone surrogate has no UTF-8 form. The pending error is cleared so that the
    // ValueError below is the one raised.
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

// The word a str argument holds, or nullopt for anything else.
std::optional<std::string_view> Word(py::handle value) {
  if (!PyUnicode_Check(value.ptr())) return std::nullopt;
  Py_ssize_t size = 0;
  const char *word = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (word == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  // The view points into the UTF-8 copy cached in the str object, so it holds only while value is
  // alive.
  return std::string_view(word, static_cast<size_t>(size));
}

[[noreturn]] void RefuseWord(const char *name, const std::string &words, py::handle value) {
  throw py::value_error(std::string(name) + " must be " + words + ", not " +
                        Bounded(std::string(py::repr(value))));
}

}  // namespace

shared::Framing FramingArgument(py::handle frame) {
  if (const std::optional<std::string_view> word = Word(frame))
    if (const std::optional<shared::Framing> framing = shared::FramingNamed(*word)) return *framing;
  RefuseWord("frame", shared::FramingNames(", ", " or ", "\""), frame);
}

bool AmountsArgument(py::handle amounts) {
  const std::optional<std::string_view> word = Word(amounts);
  // An empty optional compares unequal to any word, so a value that is not a str falls through to
  // the refusal.
  if (word == "float") return false;
  if (word == "units") return true;
  RefuseWord("amounts", "\"float\" or \"units\"", amounts);
}

int ErrorsNumber(py::handle errors) {
  const std::optional<std::string_view> word = Word(errors);
  if (word == "raise") return 0;
  if (word == "stop") return 1;
  if (word == "skip") return 2;
  RefuseWord("errors", "\"raise\", \"stop\" or \"skip\"", errors);
}

ByteRange RangeArgument(size_t size, py::handle offset, py::handle length, py::handle nrows) {
  ByteRange range;
  // The offset is checked first, so the subtraction on the next line cannot wrap below zero.
  range.Offset = CheckedOffset(IntegerArgument(offset, "offset"), size);
  range.Length = size - range.Offset;
  if (!length.is_none()) {
    const int64_t count = IntegerArgument(length, "length");
    if (count < 0)
      throw py::value_error("length must not be negative, not " + std::to_string(count));
    // A length past the end is clipped, not refused: with size 100, offset 40 and length 80,
    // Length is 60.
    range.Length = std::min<uint64_t>(range.Length, static_cast<uint64_t>(count));
  }
  if (!nrows.is_none()) {
    const int64_t rows = IntegerArgument(nrows, "nrows");
    if (rows < 0) throw py::value_error("nrows must not be negative, not " + std::to_string(rows));
    range.Rows = static_cast<uint64_t>(rows);
  }
  return range;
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
  // The sign is tested before the cast to unsigned. An offset equal to size is accepted and leaves
  // an empty range: for 100 bytes, 100 passes and 101 is refused.
  if (at < 0 || static_cast<uint64_t>(at) > size)
    throw py::value_error("offset " + std::to_string(at) + " is outside the data's " +
                          ByteCount(size));
  return static_cast<size_t>(at);
}

}  // namespace msgframe::python
