// The msgframe extension: the library's exports and the shared layer the tool shares, for Python.
// Messages are read through UnPackN and split through the decoder's measuring walk; the bulk
// paths run with the GIL released. The exception classes live in msgframe._errors, in Python, so
// that they pickle; this file only raises them.
#include <Python.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/decoder.h"
#include "frame_module.h"
#include "shared/bytes.h"
#include "shared/check.h"
#include "shared/decode_trace.h"
#include "shared/explain.h"
#include "shared/fields.h"
#include "shared/quiet_readings.h"
#include "shared/slot_values.h"
#include "shared/values.h"
#include "long_calls.h"
#include "msgframe.h"
#include "objects.h"
#include "tables/catalog.h"
#include "tables/field_table.h"

namespace py = pybind11;

namespace msgframe::python {
namespace {

using namespace msgframe::shared;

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

// Member name to field number (FieldOfMember's answers, kept in a dict for speed).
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

std::optional<int> FieldOfKey(py::handle name) {
  if (!PyUnicode_Check(name.ptr())) return std::nullopt;
  PyObject *field = PyDict_GetItemWithError(MemberFields().ptr(), name.ptr());
  if (field == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return std::nullopt;
  }
  return static_cast<int>(PyLong_AsLong(field));
}

// ------------------------------------------------------------------------------------------------
// Raising the package's exceptions.

[[noreturn]] void Raise(const char *name, const py::tuple &args) {
  const py::object type = py::module_::import("msgframe._errors").attr(name);
  const py::object error = type(*args);
  PyErr_SetObject(type.ptr(), error.ptr());
  throw py::error_already_set();
}

py::object OrNone(bool present, py::object value) {
  return present ? std::move(value) : py::none();
}

// ------------------------------------------------------------------------------------------------
// Arguments. Every function takes its arguments as Python objects and checks them here, so that
// no error is made from a repr of the caller's data: a text shown from an argument is cut to
// kShownMost bytes.

constexpr size_t kShownMost = 60;

// text cut to kShownMost bytes (at a UTF-8 character's start) and "...".
std::string Bounded(std::string text) {
  if (text.size() <= kShownMost) return text;
  size_t cut = kShownMost - 3;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  text.resize(cut);
  return text + "...";
}

std::string TypeName(py::handle value) {
  return Bounded(Py_TYPE(value.ptr())->tp_name);
}

// NumPy's bool_ and floating, once NumPy is imported: before that no value can be one of them.
struct NumpyScalars {
  PyObject *Bool;
  PyObject *Floating;
};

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

bool IsNumpyFloat(py::handle value) {
  const NumpyScalars *numpy = Numpy();
  return numpy != nullptr && IsInstance(value, numpy->Floating);
}

// An integer: an int, a NumPy integer or anything else with __index__, but no bool (Python's or
// NumPy's) and no float.
std::optional<py::object> AsInteger(py::handle value) {
  if (PyLong_Check(value.ptr()))
    return PyBool_Check(value.ptr()) ? std::nullopt
                                     : std::optional(py::reinterpret_borrow<py::object>(value));
  if (PyFloat_Check(value.ptr()) || !PyIndex_Check(value.ptr()) || IsNumpyBool(value))
    return std::nullopt;
  return Steal(PyNumber_Index(value.ptr()));
}

// An integer as a message shows it: its digits, or its size when they would be too many.
std::string IntegerText(py::handle number) {
  const int64_t bits = py::int_(number.attr("bit_length")()).cast<int64_t>();
  if (bits > 128) return "an integer of " + std::to_string(bits) + " bits";
  return std::string(py::str(number));
}

// strict= and its like: True or False, nothing else.
bool FlagArgument(py::handle value, const char *name) {
  if (value.ptr() == Py_True) return true;
  if (value.ptr() == Py_False) return false;
  throw py::type_error(std::string(name) + " must be True or False, not " + TypeName(value));
}

int64_t IntegerArgument(py::handle value, const char *name) {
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
    if (word == nullptr)
      PyErr_Clear();
    else
      level = ParseCheckLevel(std::string_view(word, static_cast<size_t>(size)));
  }
  if (!level)
    throw py::value_error("check must be " + QuotedCheckLevelNames() + ", not " +
                          Bounded(std::string(py::repr(check))));
  return *level;
}

// NumPy's NPY_ITEM_HASOBJECT: a dtype whose items hold Python objects somewhere.
constexpr char kItemHasObject = 0x01;

bool HoldsObjects(const py::dtype &dtype) {
  return (dtype.flags() & kItemHasObject) != 0;
}

// A NumPy array of whole records: one dimension, items of 5920 bytes holding no Python objects
// (an array of RECORD_DTYPE, or of any dtype laid out over the record's bytes alone).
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

// ------------------------------------------------------------------------------------------------
// Records as dicts.

// A text is str when its bytes are UTF-8, else bytes; raw fields are bytes of their width.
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

void SetMember(py::dict &dict, const MsgRecord &rec, int field) {
  const py::object value = SlotObject(rec, field);
  if (PyDict_SetItem(dict.ptr(), MemberKeys()[static_cast<size_t>(field)].ptr(), value.ptr()) != 0)
    throw py::error_already_set();
}

// MsgType, then every announced field that has a slot, in field order.
py::dict RecordDict(const MsgRecord &rec, FieldBits announced) {
  py::dict dict;
  SetMember(dict, rec, 0);
  for (FieldBits bits = announced & kSlottedFields; bits != 0;) {
    const int field = std::countl_zero(bits) + 1;
    bits &= ~FieldBit(field);
    SetMember(dict, rec, field);
  }
  return dict;
}

FieldBits BitmapOf(std::string_view message) {
  return LoadBitmap(reinterpret_cast<const unsigned char *>(message.data()) + 4);
}

// ------------------------------------------------------------------------------------------------
// Dicts as records: each value stored through the host's value rules.

[[noreturn]] void RaisePackError(const std::string &text, py::object code, py::object member) {
  Raise("PackError", py::make_tuple(text, std::move(code), std::move(member)));
}

// Hands a Python object's bytes to store: str as UTF-8, or any bytes-like object.
template <class Store>
void WithBytes(py::handle value, bool textAllowed, Store store) {
  if (PyUnicode_Check(value.ptr())) {
    if (!textAllowed) throw RecordError("expects bytes, found str");
    Py_ssize_t size = 0;
    const char *utf8 = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (utf8 == nullptr) {
      PyErr_Clear();
      throw RecordError("a str that is not encodable as UTF-8 (give its bytes instead)");
    }
    return store(std::string_view(utf8, static_cast<size_t>(size)));
  }
  if (PyBytes_Check(value.ptr()))
    return store(std::string_view(PyBytes_AS_STRING(value.ptr()),
                                  static_cast<size_t>(PyBytes_GET_SIZE(value.ptr()))));
  if (PyObject_CheckBuffer(value.ptr())) return store(ByteView(value).Bytes());
  throw RecordError(std::string(textAllowed ? "expects str or bytes" : "expects bytes") +
                    ", found " + TypeName(value));
}

void StoreIntegerObject(MsgRecord &rec, int field, py::handle value) {
  const std::optional<py::object> number = AsInteger(value);
  if (!number) throw RecordError("expects an int, found " + TypeName(value));
  int overflow = 0;
  const long long integer = PyLong_AsLongLongAndOverflow(number->ptr(), &overflow);
  if (overflow != 0) RefuseInteger(IntegerText(*number));
  StoreInteger(rec, field, integer, std::to_string(integer));
}

// A float, any NumPy float, or an integer (AsInteger's rule).
void StoreAmountObject(MsgRecord &rec, int field, py::handle value) {
  double amount;
  if (PyFloat_Check(value.ptr())) {
    amount = PyFloat_AS_DOUBLE(value.ptr());
  } else if (const std::optional<py::object> number = AsInteger(value)) {
    amount = PyLong_AsDouble(number->ptr());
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

struct FilledRecord {
  MsgRecord Record;
  MemberSet Named = 0;  // the fields the mapping names
};

// A str's UTF-8 bytes; a str that has none (a lone surrogate) as its escaped repr.
std::string KeyText(py::handle name) {
  Py_ssize_t size = 0;
  const char *utf8 = PyUnicode_AsUTF8AndSize(name.ptr(), &size);
  if (utf8 != nullptr) return std::string(utf8, static_cast<size_t>(size));
  PyErr_Clear();
  return Bounded(std::string(py::repr(name)));
}

// The members of a record stored into a zero-filled record; a PackError names the first one
// refused. A record is a dict, or any object with keys() and __getitem__ (a Mapping, a pandas
// row), read through those two.
void FillRecord(py::handle record, FilledRecord &filled) {
  std::memset(&filled.Record, 0, sizeof filled.Record);
  filled.Named = 0;
  const auto store = [&](py::handle name, py::handle value) {
    const std::optional<int> field = FieldOfKey(name);
    if (!field)
      RaisePackError(PyUnicode_Check(name.ptr()) ? UnknownMember(KeyText(name))
                                                 : "member names are str, not " + TypeName(name),
                     py::none(), py::reinterpret_borrow<py::object>(name));
    if ((filled.Named & MemberBit(*field)) != 0)
      RaisePackError(MemberLabel(*field) + ": named twice by the record's keys()", py::none(),
                     py::str(MemberName(*field)));
    try {
      StoreObject(filled.Record, *field, value);
    } catch (const RecordError &error) {
      RaisePackError(MemberLabel(*field) + ": " + error.what(), py::none(),
                     py::str(MemberName(*field)));
    }
    filled.Named |= MemberBit(*field);
  };
  if (PyDict_Check(record.ptr())) {
    PyObject *name, *value;
    for (Py_ssize_t at = 0; PyDict_Next(record.ptr(), &at, &name, &value);)
      store(name, value);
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

// ------------------------------------------------------------------------------------------------
// Faults of a message.

std::string MessageTitle(size_t start, size_t index) {
  return "message " + std::to_string(index + 1) + " (from byte " + std::to_string(start) + ")";
}

// The DecodeError of the message that starts at data[start], which its walk refuses: the fault
// as the tool names it, with offsets counted from the start of data, and the members read before
// it.
[[noreturn]] void RaiseDecodeError(std::string_view data, size_t start, size_t index) {
  const std::string_view message = data.substr(start, MSGFRAME_MAX_MESSAGE);
  TracedMessage traced = TraceMessage(message);
  UnscaleAmounts(traced.Record);  // amounts as a whole read gives them
  Fault fault = traced.Trace.Stop.value_or(Fault{FieldExtent{}, ReadFault::HeaderCut});
  fault.Extent.Offset += start;
  fault.Extent.ValueOffset += start;
  const bool headerRead = fault.Reason != ReadFault::HeaderCut;
  py::dict partial;
  if (headerRead) {
    SetMember(partial, traced.Record, 0);
    for (const FieldExtent &extent : traced.Trace.Fields)
      if (extent.Field < kSlotCount) SetMember(partial, traced.Record, extent.Field);
  }
  const int field = fault.Extent.Field;
  const std::string text = MessageTitle(start, index) + ": " +
                           DescribeFault(fault, data.substr(0, start + message.size()));
  Raise("DecodeError", py::make_tuple(text, traced.Result, OrNone(headerRead, py::int_(field)),
                                      OrNone(headerRead, py::str(MemberName(field))),
                                      fault.Extent.Offset, index, partial, py::none()));
}

// The DecodeError of strict= for the message that starts at data[start], which reads whole but
// quietly: the text names every quiet reading, the attributes the first (reading: its kind), with
// offsets counted from the start of data; partial holds the members that travel before it.
[[noreturn]] void RaiseQuietError(std::string_view data, size_t start, size_t index) {
  const std::string_view message = data.substr(start, MSGFRAME_MAX_MESSAGE);
  const QuietReading first = FirstQuietReading(message).value();
  const std::string text =
      MessageTitle(start, index) + ": " + DescribeQuietReadings(message, start) + " (strict)";
  MsgRecord rec;
  const int32_t length = UnPackN(message.data(), static_cast<int32_t>(message.size()), &rec);
  py::dict partial;
  SetMember(partial, rec, 0);
  if (first.Field >= 0) {
    const FieldBits before = BitmapOf(message) & ~(FieldBit(first.Field) * 2 - 1);
    for (int field : SlottedFields(before))
      SetMember(partial, rec, field);
  }
  const bool named = first.Field >= 0;
  Raise("DecodeError",
        py::make_tuple(text, py::none(), OrNone(named, py::int_(first.Field)),
                       OrNone(named, py::str(MemberName(first.Field))), start + first.Offset, index,
                       length >= 0 ? partial : py::dict(), QuietKindName(first.Kind)));
}

// ------------------------------------------------------------------------------------------------
// Long calls (long_calls.h): a split takes this many messages, or at least kBatchBytes of them, a
// batch.

constexpr size_t kBatchWalked = 262144;
constexpr size_t kBatchBytes = size_t{64} << 20;

// ------------------------------------------------------------------------------------------------
// Splitting back-to-back messages: the decoder's walk over headers and length prefixes.

struct SplitRule {
  int64_t Every = 1;       // keep the offset of every every-th message
  bool Strict = false;     // a message with a quiet reading stops the walk, as a fault does
  size_t Most = SIZE_MAX;  // offsets kept at most; after them the walk only counts
};

struct Split {
  std::vector<int64_t> Offsets;  // of every every-th message, at most Most of them
  size_t End = 0;                // where the walk stopped: the data's end, or a faulty message
  size_t Count = 0;              // messages read whole (and, when strict, without a quiet reading)
  bool Faulted = false;
  bool Quiet = false;  // the message at End reads whole, with a quiet reading
};

Split SplitMessages(std::string_view data, const SplitRule &rule) {
  Split split;
  IgnoreFields ignore;
  const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
  int64_t countdown = 0;
  Interruptibly([&] {
    const size_t until = split.End + kBatchBytes;
    for (size_t walked = 0; split.End < data.size(); ++walked) {
      if (walked == kBatchWalked || split.End >= until) return true;
      int64_t length;
      if (rule.Strict) {
        const QuietScan scan = ScanMessage(data.substr(split.End));
        length = scan.Length;
        split.Quiet = length >= 0 && scan.First.has_value();
      } else {
        length = MeasureMessage(bytes + split.End, data.size() - split.End, ignore);
      }
      if (length < 0 || split.Quiet) {
        split.Faulted = true;
        return false;
      }
      if (countdown == 0) {
        if (split.Offsets.size() < rule.Most)
          split.Offsets.push_back(static_cast<int64_t>(split.End));
        countdown = rule.Every;
      }
      --countdown;
      split.End += static_cast<size_t>(length);
      ++split.Count;
    }
    return false;
  });
  return split;
}

[[noreturn]] void RaiseSplitFault(std::string_view data, const Split &split) {
  if (split.Quiet) RaiseQuietError(data, split.End, split.Count);
  RaiseDecodeError(data, split.End, split.Count);
}

py::array_t<int64_t> OffsetArray(const std::vector<int64_t> &offsets) {
  py::array_t<int64_t> array(static_cast<py::ssize_t>(offsets.size()));
  if (!offsets.empty())
    std::memcpy(array.mutable_data(), offsets.data(), offsets.size() * sizeof(int64_t));
  return array;
}

// ------------------------------------------------------------------------------------------------
// The module's functions.

size_t CheckedOffset(py::handle offset, size_t size) {
  const int64_t at = IntegerArgument(offset, "offset");
  if (at < 0 || static_cast<uint64_t>(at) > size)
    throw py::value_error("offset " + std::to_string(at) + " is outside the data's " +
                          ByteCount(size));
  return static_cast<size_t>(at);
}

struct Unpacked {
  MsgRecord Record;
  size_t End;
};

// The message at data[start]; with strict a quiet reading is refused as a fault is.
Unpacked UnpackAt(std::string_view data, size_t start, size_t index, bool strict) {
  const std::string_view message = data.substr(start, MSGFRAME_MAX_MESSAGE);
  Unpacked unpacked;
  const int32_t result =
      UnPackN(message.data(), static_cast<int32_t>(message.size()), &unpacked.Record);
  if (result < 0) RaiseDecodeError(data, start, index);
  if (strict && FirstQuietReading(message.substr(0, static_cast<size_t>(result))))
    RaiseQuietError(data, start, index);
  unpacked.End = start + static_cast<size_t>(result);
  return unpacked;
}

py::tuple UnpackFrom(py::handle data, py::handle offset, py::handle index, py::handle strict) {
  const bool refuseQuiet = FlagArgument(strict, "strict");
  const int64_t number = IntegerArgument(index, "index");
  const ByteView view(data);
  const std::string_view bytes = view.Bytes();
  const size_t start = CheckedOffset(offset, bytes.size());
  const Unpacked unpacked =
      UnpackAt(bytes, start, static_cast<size_t>(std::max<int64_t>(number, 0)), refuseQuiet);
  return py::make_tuple(RecordDict(unpacked.Record, BitmapOf(bytes.substr(start))), unpacked.End);
}

py::dict Unpack(py::handle data, py::handle strict) {
  const bool refuseQuiet = FlagArgument(strict, "strict");
  const ByteView view(data);
  const std::string_view bytes = view.Bytes();
  // A quiet reading comes before the bytes after the message: it may be why they are there.
  const Unpacked unpacked = UnpackAt(bytes, 0, 0, refuseQuiet);
  py::dict record = RecordDict(unpacked.Record, BitmapOf(bytes));
  if (unpacked.End < bytes.size()) {
    const std::string text =
        MessageTitle(0, 0) + ": " + BytesAfterMessage(bytes.size() - unpacked.End, unpacked.End);
    Raise("DecodeError", py::make_tuple(text, py::none(), py::none(), py::none(), unpacked.End, 0,
                                        record, py::none()));
  }
  return record;
}

std::string Explain(py::handle data) {
  const ByteView view(data);
  return ExplainMessage(view.Bytes(), true).Text;
}

py::array_t<int64_t> Index(py::handle data, py::handle every, py::handle strict) {
  const int64_t step = IntegerArgument(every, "every");
  if (step < 1) throw py::value_error("every must be 1 or more, not " + std::to_string(step));
  const bool refuseQuiet = FlagArgument(strict, "strict");
  const ByteView view(data);
  const Split split = SplitMessages(view.Bytes(), {step, refuseQuiet});
  if (split.Faulted) RaiseSplitFault(view.Bytes(), split);
  return OffsetArray(split.Offsets);
}

// Above this the allocator maps fresh pages for every array anyway; the records then go to
// pages of their own, advised to be huge, since faulting in small pages one by one costs more
// than the decoding. Below it, memory the allocator hands back is zeroed record by record just
// before the record is decoded, without the GIL, while it is in the cache.
constexpr size_t kMappedRecords = size_t{32} << 20;
constexpr size_t kHugePage = size_t{2} << 20;

struct RecordArray {
  py::array Array;
  bool Zeroed;  // fresh pages, which the kernel zeroes
};

RecordArray AllocateRecords(size_t count, const py::dtype &dtype) {
  const size_t size = count * sizeof(MsgRecord);
  const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(count)}, strides{};
  if (size < kMappedRecords) return {py::array(dtype, shape, strides), false};
  const size_t mapped = (size + 2 * kHugePage - 1) / kHugePage * kHugePage;
  void *region = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) throw std::bad_alloc();
  // The records start on a huge page boundary; the slack before and after stays mapped.
  const auto start = (reinterpret_cast<uintptr_t>(region) + kHugePage - 1) / kHugePage * kHugePage;
  madvise(reinterpret_cast<void *>(start), size, MADV_HUGEPAGE);
  struct Mapping {
    void *Region;
    size_t Size;
  };
  const py::capsule owner(new Mapping{region, mapped}, [](void *mapping) {
    const auto *held = static_cast<Mapping *>(mapping);
    munmap(held->Region, held->Size);
    delete held;
  });
  return {py::array(dtype, shape, strides, reinterpret_cast<void *>(start), owner), true};
}

// Decodes the messages at offsets into zero-filled records, in batches without the GIL.
void DecodeAll(std::string_view data, const std::vector<int64_t> &offsets, RecordArray &records) {
  auto *rec = static_cast<MsgRecord *>(records.Array.mutable_data());
  const bool zeroed = records.Zeroed;
  size_t i = 0;
  Interruptibly([&] {
    for (const size_t until = std::min(offsets.size(), i + kBatchMessages); i < until; ++i) {
      const auto start = static_cast<size_t>(offsets[i]);
      const size_t end = i + 1 < offsets.size() ? static_cast<size_t>(offsets[i + 1]) : data.size();
      if (!zeroed) std::memset(&rec[i], 0, sizeof rec[i]);
      UnPackN(data.data() + start, static_cast<int32_t>(end - start), &rec[i]);
    }
    return i < offsets.size();
  });
}

std::string MiB(size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
  return text;
}

// unpack_array's bound: limit bytes of records, checked before they are allocated.
[[noreturn]] void RaiseAboveLimit(std::string_view data, const Split &split, size_t limit) {
  const size_t size = split.Count * sizeof(MsgRecord);
  const std::string count = std::to_string(split.Count) + " messages";
  const std::string which = split.Faulted ? "the first " + count + " of data (before a fault)"
                                          : "the " + count + " of data";
  Raise("Error",
        py::make_tuple(
            "unpack_array: " + which + " take " + std::to_string(size) + " bytes as records (" +
            MiB(size) + ", 5920 bytes each, from " + ByteCount(data.size()) +
            "), more than limit=" + std::to_string(limit) + " (" + MiB(limit) +
            "): pass a larger limit, or decode the data in slices: index(data, every=N) gives "
            "the offset of every N-th message, and unpack_array(data[a:b]) decodes the messages "
            "between two of them"));
}

// Records of dtype: 5920 bytes each, holding no Python objects.
py::dtype RecordDtype(py::handle dtype) {
  if (!py::isinstance<py::dtype>(dtype))
    throw py::type_error("dtype must be a NumPy dtype, not " + TypeName(dtype));
  auto type = py::reinterpret_borrow<py::dtype>(dtype);
  if (type.itemsize() != MSGFRAME_RECORD_SIZE || HoldsObjects(type))
    throw py::type_error("the record dtype must take 5920 bytes and hold no Python objects");
  return type;
}

py::tuple UnpackArray(py::handle data, py::handle dtype, py::handle strict, py::handle limit) {
  const py::dtype type = RecordDtype(dtype);
  const bool refuseQuiet = FlagArgument(strict, "strict");
  const int64_t most = IntegerArgument(limit, "limit");
  if (most < 0) throw py::value_error("limit must not be negative, not " + std::to_string(most));
  const ByteView view(data);
  const std::string_view bytes = view.Bytes();
  const auto bound = static_cast<size_t>(most);
  const Split split = SplitMessages(bytes, {1, refuseQuiet, bound / sizeof(MsgRecord)});
  if (split.Count > bound / sizeof(MsgRecord)) RaiseAboveLimit(bytes, split, bound);
  if (split.Faulted) RaiseSplitFault(bytes, split);
  RecordArray records = AllocateRecords(split.Offsets.size(), type);
  DecodeAll(bytes, split.Offsets, records);
  return py::make_tuple(records.Array, OffsetArray(split.Offsets));
}

[[noreturn]] void RaiseRefusal(const Refusal &refusal, const std::string &where, py::object index) {
  Raise("PackError",
        py::make_tuple(
            where + refusal.Message,
            refusal.Code != 0 ? py::object(py::int_(refusal.Code)) : py::none(),
            refusal.Field >= 0 ? py::object(py::str(MemberName(refusal.Field))) : py::none(),
            std::move(index)));
}

py::bytes PackRecord(py::handle record, py::handle check) {
  const CheckLevel level = CheckArgument(check);
  FilledRecord filled;
  FillRecord(record, filled);
  char message[MSGFRAME_MAX_PACKED];
  Refusal refusal;
  const int32_t length = PackChecked(filled.Record, filled.Named, level, message, &refusal);
  if (length < 0) RaiseRefusal(refusal, "", py::none());
  return py::bytes(message, static_cast<size_t>(length));
}

struct PackedArray {
  std::vector<char> Messages;
  std::vector<int64_t> Offsets;
  size_t Used = 0;
  bool Failed = false;  // record Offsets.size() is refused
  Refusal Refused;
};

// Packs count records, stride bytes apart from first, back to back, in batches without the GIL.
// In a record array every slot exists: a member counts as given when its slot holds a byte
// other than zero.
void PackAll(const char *first, py::ssize_t stride, size_t count, CheckLevel level,
             PackedArray &packed) {
  packed.Offsets.reserve(count);
  size_t i = 0;
  Interruptibly([&] {
    for (const size_t until = std::min(count, i + kBatchMessages); i < until; ++i) {
      const char *slot = first + static_cast<py::ssize_t>(i) * stride;
      MsgRecord aligned;
      const MsgRecord *rec = reinterpret_cast<const MsgRecord *>(slot);
      if (reinterpret_cast<uintptr_t>(slot) % alignof(MsgRecord) != 0) {
        std::memcpy(&aligned, slot, sizeof aligned);
        rec = &aligned;
      }
      if (packed.Messages.size() - packed.Used < MSGFRAME_MAX_PACKED)
        packed.Messages.resize(
            std::max(2 * packed.Messages.size(), packed.Used + MSGFRAME_MAX_PACKED));
      const MemberSet named = level == CheckLevel::None ? 0 : FilledUncarriedSlots(*rec);
      const int32_t length =
          PackChecked(*rec, named, level, packed.Messages.data() + packed.Used, &packed.Refused);
      if (length < 0) {
        packed.Failed = true;
        return false;
      }
      packed.Offsets.push_back(static_cast<int64_t>(packed.Used));
      packed.Used += static_cast<size_t>(length);
    }
    return i < count;
  });
}

py::tuple PackArray(py::handle value, py::handle check) {
  const py::array records = RecordArrayArgument(value, "records");
  const CheckLevel level = CheckArgument(check);
  PackedArray packed;
  PackAll(static_cast<const char *>(records.data()), records.strides(0),
          static_cast<size_t>(records.shape(0)), level, packed);
  if (packed.Failed) {
    const size_t index = packed.Offsets.size();
    RaiseRefusal(packed.Refused, "record " + std::to_string(index) + ": ", py::int_(index));
  }
  return py::make_tuple(py::bytes(packed.Messages.data(), packed.Used),
                        OffsetArray(packed.Offsets));
}

// UnPackN on a zero-filled record, for the tests to compare the bulk path with the export.
py::tuple UnpackNRecord(py::handle message) {
  const ByteView view(message);
  MsgRecord rec;
  std::memset(&rec, 0, sizeof rec);
  const int32_t result =
      UnPackN(view.Bytes().data(), static_cast<int32_t>(view.Bytes().size()), &rec);
  return py::make_tuple(result, py::bytes(reinterpret_cast<const char *>(&rec), sizeof rec));
}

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
  module.attr("FIELD_CLASSES") = FieldClassNumbers();
  module.attr("CLASS_TEXT") = static_cast<int>(FieldClass::Text);
  module.attr("CLASS_RAW") = static_cast<int>(FieldClass::Raw);
  module.attr("CLASS_INTEGER") = static_cast<int>(FieldClass::Integer);
  module.attr("CLASS_AMOUNT") = static_cast<int>(FieldClass::Amount);
  module.def("pack", &PackRecord, py::arg("record"), py::arg("check"));
  module.def("unpack", &Unpack, py::arg("data"), py::arg("strict"));
  module.def("explain", &Explain, py::arg("data"));
  module.def("unpack_from", &UnpackFrom, py::arg("data"), py::arg("offset"), py::arg("index"),
             py::arg("strict"));
  module.def("index", &Index, py::arg("data"), py::arg("every"), py::arg("strict"));
  module.def("unpack_array", &UnpackArray, py::arg("data"), py::arg("dtype"), py::arg("strict"),
             py::arg("limit"));
  module.def("pack_array", &PackArray, py::arg("records"), py::arg("check"));
  module.def("catalog", &Catalog);
  module.def("unpackn_record", &UnpackNRecord, py::arg("message"));
  module.def("layout", &Layout);
  RegisterFrame(module);
}
