// The msgframe extension: the library's exports and the host layer the tool shares, for Python.
// Messages are read through UnPackN and split through the decoder's measuring walk; the bulk
// paths run with the GIL released. The exception classes live in msgframe._errors, in Python, so
// that they pickle; this file only raises them.
#include <Python.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/decoder.h"
#include "host/bytes.h"
#include "host/decode_trace.h"
#include "host/fields.h"
#include "host/slot_values.h"
#include "host/values.h"
#include "msgframe.h"
#include "tables/catalog.h"
#include "tables/field_table.h"

namespace py = pybind11;

namespace msgframe::python {
namespace {

using namespace msgframe::host;

// A contiguous view of a bytes-like object, held for the length of a call.
class ByteView {
 public:
  explicit ByteView(py::handle object, bool writable = false) {
    const int flags = writable ? PyBUF_WRITABLE : PyBUF_SIMPLE;
    if (PyObject_GetBuffer(object.ptr(), &view_, flags) != 0) throw py::error_already_set();
  }
  ~ByteView() { PyBuffer_Release(&view_); }
  ByteView(const ByteView &) = delete;
  ByteView &operator=(const ByteView &) = delete;

  std::string_view Bytes() const {
    return {static_cast<const char *>(view_.buf), static_cast<size_t>(view_.len)};
  }
  char *Data() const { return static_cast<char *>(view_.buf); }

 private:
  Py_buffer view_;
};

py::object Steal(PyObject *object) {
  if (object == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(object);
}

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
      break;
    default:
      if (IsUtf8(value.Bytes))
        return Steal(PyUnicode_DecodeUTF8(value.Bytes.data(),
                                          static_cast<Py_ssize_t>(value.Bytes.size()), "strict"));
      break;
  }
  return Steal(
      PyBytes_FromStringAndSize(value.Bytes.data(), static_cast<Py_ssize_t>(value.Bytes.size())));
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

std::string TypeName(py::handle value) {
  return Py_TYPE(value.ptr())->tp_name;
}

// A Python object's bytes: str as UTF-8, or any bytes-like object.
std::string ValueBytes(py::handle value, bool textAllowed) {
  if (PyUnicode_Check(value.ptr())) {
    if (!textAllowed) throw RecordError("expects bytes, found str");
    Py_ssize_t size = 0;
    const char *utf8 = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (utf8 == nullptr) {
      PyErr_Clear();
      throw RecordError("a str that is not encodable as UTF-8 (give its bytes instead)");
    }
    return {utf8, static_cast<size_t>(size)};
  }
  if (PyObject_CheckBuffer(value.ptr())) return std::string(ByteView(value).Bytes());
  throw RecordError(std::string(textAllowed ? "expects str or bytes" : "expects bytes") +
                    ", found " + TypeName(value));
}

// int, or any integer type with __index__; a bool is no integer.
std::optional<py::object> AsInteger(py::handle value) {
  if (PyBool_Check(value.ptr())) return std::nullopt;
  if (PyLong_Check(value.ptr())) return py::reinterpret_borrow<py::object>(value);
  if (PyFloat_Check(value.ptr()) || !PyIndex_Check(value.ptr())) return std::nullopt;
  return Steal(PyNumber_Index(value.ptr()));
}

void StoreIntegerObject(MsgRecord &rec, int field, py::handle value) {
  const std::optional<py::object> number = AsInteger(value);
  if (!number) throw RecordError("expects an int, found " + TypeName(value));
  int overflow = 0;
  const long long integer = PyLong_AsLongLongAndOverflow(number->ptr(), &overflow);
  if (overflow != 0) RefuseInteger(std::string(py::str(*number)));
  StoreInteger(rec, field, integer, std::to_string(integer));
}

void StoreAmountObject(MsgRecord &rec, int field, py::handle value) {
  double amount;
  if (PyFloat_Check(value.ptr())) {
    amount = PyFloat_AS_DOUBLE(value.ptr());
  } else if (const std::optional<py::object> number = AsInteger(value)) {
    amount = PyLong_AsDouble(number->ptr());
    if (amount == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      throw RecordError(std::string(py::str(*number)) + " is beyond the range of a double");
    }
  } else {
    throw RecordError("expects a float or an int, found " + TypeName(value));
  }
  StoreAmount(rec, field, amount);
}

void StoreObject(MsgRecord &rec, int field, py::handle value) {
  switch (ClassOf(field)) {
    case FieldClass::Raw:
      return StoreRaw(rec, field, ValueBytes(value, false));
    case FieldClass::Integer:
      return StoreIntegerObject(rec, field, value);
    case FieldClass::Amount:
      return StoreAmountObject(rec, field, value);
    default:
      return StoreText(rec, field, ValueBytes(value, true));
  }
}

struct FilledRecord {
  MsgRecord Record;
  std::vector<int> Members;  // the fields the mapping names, in its order
};

// The members of a mapping stored into a zero-filled record; a PackError names the first one
// refused.
void FillRecord(py::handle mapping, FilledRecord &filled) {
  std::memset(&filled.Record, 0, sizeof filled.Record);
  if (!PyMapping_Check(mapping.ptr()) || PyUnicode_Check(mapping.ptr()))
    throw py::type_error("a record is a mapping of member names to values, not " +
                         TypeName(mapping));
  const py::object items = Steal(PyMapping_Items(mapping.ptr()));
  for (const py::handle item : items) {
    const py::handle name = PyTuple_GET_ITEM(item.ptr(), 0);
    const py::handle value = PyTuple_GET_ITEM(item.ptr(), 1);
    std::optional<int> field;
    if (PyUnicode_Check(name.ptr())) field = FieldOfMember(std::string(py::str(name)));
    if (!field)
      RaisePackError("unknown member " + std::string(py::repr(name)) +
                         "; the members are MsgType, GroupCode and Fld02 to Fld53",
                     py::none(), py::reinterpret_borrow<py::object>(name));
    try {
      StoreObject(filled.Record, *field, value);
    } catch (const RecordError &error) {
      RaisePackError(MemberLabel(*field) + ": " + error.what(), py::none(),
                     py::str(MemberName(*field)));
    }
    filled.Members.push_back(*field);
  }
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
                                      fault.Extent.Offset, index, partial));
}

// ------------------------------------------------------------------------------------------------
// Splitting back-to-back messages: the decoder's walk over headers and length prefixes.

struct Split {
  std::vector<int64_t> Offsets;  // of every every-th message
  size_t End = 0;                // where the walk stopped: the data's end, or a fault
  size_t Count = 0;              // messages read whole
  bool Faulted = false;
};

// Runs without the GIL.
Split SplitMessages(std::string_view data, int64_t every) {
  Split split;
  IgnoreFields ignore;
  const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
  int64_t countdown = 0;
  while (split.End < data.size()) {
    const int64_t length = MeasureMessage(bytes + split.End, data.size() - split.End, ignore);
    if (length < 0) {
      split.Faulted = true;
      break;
    }
    if (countdown == 0) {
      split.Offsets.push_back(static_cast<int64_t>(split.End));
      countdown = every;
    }
    --countdown;
    split.End += static_cast<size_t>(length);
    ++split.Count;
  }
  return split;
}

Split SplitWithoutGil(std::string_view data, int64_t every) {
  py::gil_scoped_release release;
  return SplitMessages(data, every);
}

py::array_t<int64_t> OffsetArray(const std::vector<int64_t> &offsets) {
  py::array_t<int64_t> array(static_cast<py::ssize_t>(offsets.size()));
  if (!offsets.empty())
    std::memcpy(array.mutable_data(), offsets.data(), offsets.size() * sizeof(int64_t));
  return array;
}

// ------------------------------------------------------------------------------------------------
// The module's functions.

size_t CheckedOffset(Py_ssize_t offset, size_t size) {
  if (offset < 0 || static_cast<size_t>(offset) > size)
    throw py::value_error("offset " + std::to_string(offset) + " is outside the data's " +
                          ByteCount(size));
  return static_cast<size_t>(offset);
}

struct Unpacked {
  MsgRecord Record;
  size_t End;
};

Unpacked UnpackAt(std::string_view data, size_t start, size_t index) {
  const std::string_view message = data.substr(start, MSGFRAME_MAX_MESSAGE);
  Unpacked unpacked;
  const int32_t result =
      UnPackN(message.data(), static_cast<int32_t>(message.size()), &unpacked.Record);
  if (result < 0) RaiseDecodeError(data, start, index);
  unpacked.End = start + static_cast<size_t>(result);
  return unpacked;
}

py::tuple UnpackFrom(py::handle data, Py_ssize_t offset, Py_ssize_t index) {
  const ByteView view(data);
  const std::string_view bytes = view.Bytes();
  const size_t start = CheckedOffset(offset, bytes.size());
  const Unpacked unpacked = UnpackAt(bytes, start, static_cast<size_t>(index));
  return py::make_tuple(RecordDict(unpacked.Record, BitmapOf(bytes.substr(start))), unpacked.End);
}

py::dict Unpack(py::handle data) {
  const ByteView view(data);
  const std::string_view bytes = view.Bytes();
  const Unpacked unpacked = UnpackAt(bytes, 0, 0);
  py::dict record = RecordDict(unpacked.Record, BitmapOf(bytes));
  if (unpacked.End < bytes.size()) {
    const std::string text = MessageTitle(0, 0) + ": " + ByteCount(bytes.size() - unpacked.End) +
                             " after the end of the message at byte " +
                             std::to_string(unpacked.End);
    Raise("DecodeError",
          py::make_tuple(text, py::none(), py::none(), py::none(), unpacked.End, 0, record));
  }
  return record;
}

py::array_t<int64_t> Index(py::handle data, int64_t every) {
  if (every < 1) throw py::value_error("every must be 1 or more, not " + std::to_string(every));
  const ByteView view(data);
  const Split split = SplitWithoutGil(view.Bytes(), every);
  if (split.Faulted) RaiseDecodeError(view.Bytes(), split.End, split.Count);
  return OffsetArray(split.Offsets);
}

// Decodes the messages at offsets into records (zero-filled, aligned), without the GIL.
void DecodeAll(std::string_view data, const std::vector<int64_t> &offsets, MsgRecord *records) {
  py::gil_scoped_release release;
  for (size_t i = 0; i < offsets.size(); ++i) {
    const auto start = static_cast<size_t>(offsets[i]);
    const size_t end = i + 1 < offsets.size() ? static_cast<size_t>(offsets[i + 1]) : data.size();
    UnPackN(data.data() + start, static_cast<int32_t>(end - start), &records[i]);
  }
}

py::tuple UnpackArray(py::handle data, const py::object &dtype) {
  const ByteView view(data);
  const std::string_view bytes = view.Bytes();
  const Split split = SplitWithoutGil(bytes, 1);
  if (split.Faulted) RaiseDecodeError(bytes, split.End, split.Count);
  const py::object numpy = py::module_::import("numpy");
  py::array records = numpy.attr("zeros")(split.Offsets.size(), dtype);
  if (records.dtype().itemsize() != MSGFRAME_RECORD_SIZE)
    throw py::type_error("the record dtype must take 5920 bytes");
  DecodeAll(bytes, split.Offsets, static_cast<MsgRecord *>(records.mutable_data()));
  return py::make_tuple(records, OffsetArray(split.Offsets));
}

// What PackN's failure means for this record.
std::string PackFailure(const MsgRecord &rec, int32_t result) {
  switch (result) {
    case MSGFRAME_NO_DEFINITION:
      return "no definition holds MsgType " + Escaped(rec.MsgType) + " with GroupCode " +
             Escaped(rec.GroupCode) + " (catalog() lists them)";
    case MSGFRAME_NOT_FINITE:
      return "an announced amount is not finite once scaled to the unit it travels in";
    default:
      return "PackN failed with " + std::to_string(result);
  }
}

enum class Check { None, Cut, Strict };

Check CheckOf(const std::string &check) {
  if (check == "none") return Check::None;
  if (check == "cut") return Check::Cut;
  if (check == "strict") return Check::Strict;
  throw py::value_error("check must be \"none\", \"cut\" or \"strict\", not " +
                        std::string(py::repr(py::str(check))));
}

py::bytes PackRecord(py::handle record, const std::string &check) {
  const Check mode = CheckOf(check);
  FilledRecord filled;
  FillRecord(record, filled);
  char message[MSGFRAME_MAX_PACKED];
  const int32_t result = PackN(message, MSGFRAME_MAX_PACKED, &filled.Record);
  if (result < 0) RaisePackError(PackFailure(filled.Record, result), py::int_(result), py::none());
  if (mode != Check::None) throw std::logic_error("check=\"" + check + "\" is not built yet");
  return py::bytes(message, static_cast<size_t>(result));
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

}  // namespace
}  // namespace msgframe::python

PYBIND11_MODULE(_core, module) {
  using namespace msgframe::python;
  module.doc() = "The msgframe library's codec for Python; use the msgframe package.";
  module.attr("__version__") = MSGFRAME_PY_VERSION;
  module.attr("RECORD_SIZE") = static_cast<int>(MSGFRAME_RECORD_SIZE);
  module.def("pack", &PackRecord, py::arg("record"), py::arg("check"));
  module.def("unpack", &Unpack, py::arg("data"));
  module.def("unpack_from", &UnpackFrom, py::arg("data"), py::arg("offset"), py::arg("index"));
  module.def("index", &Index, py::arg("data"), py::arg("every"));
  module.def("unpack_array", &UnpackArray, py::arg("data"), py::arg("dtype"));
  module.def("catalog", &Catalog);
  module.def("unpackn_record", &UnpackNRecord, py::arg("message"));
  module.def("layout", &Layout);
}
