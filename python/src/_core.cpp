// The msgframe extension: the library's exports and the host layer the tool shares, for Python.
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
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/decoder.h"
#include "frame_module.h"
#include "host/bytes.h"
#include "host/check.h"
#include "host/decode_trace.h"
#include "host/explain.h"
#include "host/fields.h"
#include "host/slot_values.h"
#include "host/values.h"
#include "msgframe.h"
#include "objects.h"
#include "tables/catalog.h"
#include "tables/field_table.h"

namespace py = pybind11;

namespace msgframe::python {
namespace {

using namespace msgframe::host;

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

std::string TypeName(py::handle value) {
  return Py_TYPE(value.ptr())->tp_name;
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

// The members of a mapping stored into a zero-filled record; a PackError names the first one
// refused.
void FillRecord(py::handle mapping, FilledRecord &filled) {
  std::memset(&filled.Record, 0, sizeof filled.Record);
  static const auto *mappingType =
      new py::object(py::module_::import("collections.abc").attr("Mapping"));
  if (!PyDict_Check(mapping.ptr()) && !py::isinstance(mapping, *mappingType))
    throw py::type_error("a record is a mapping of member names to values, not " +
                         TypeName(mapping));
  const auto store = [&](py::handle name, py::handle value) {
    const std::optional<int> field = FieldOfKey(name);
    if (!field)
      RaisePackError(PyUnicode_Check(name.ptr()) ? UnknownMember(std::string(py::str(name)))
                                                 : "member names are str, not " + TypeName(name),
                     py::none(), py::reinterpret_borrow<py::object>(name));
    try {
      StoreObject(filled.Record, *field, value);
    } catch (const RecordError &error) {
      RaisePackError(MemberLabel(*field) + ": " + error.what(), py::none(),
                     py::str(MemberName(*field)));
    }
    filled.Named |= MemberBit(*field);
  };
  if (PyDict_Check(mapping.ptr())) {
    PyObject *name, *value;
    for (Py_ssize_t at = 0; PyDict_Next(mapping.ptr(), &at, &name, &value);)
      store(name, value);
    return;
  }
  const py::object items = Steal(PyMapping_Items(mapping.ptr()));
  for (const py::handle item : items)
    store(PyTuple_GET_ITEM(item.ptr(), 0), PyTuple_GET_ITEM(item.ptr(), 1));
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

// unpack(strict=True): the readings explain --strict flags, as a DecodeError naming the first
// (the text names them all), with the members that travel before it.
void RefuseQuietReadings(std::string_view message, const py::dict &record) {
  const std::vector<QuietReading> quiet = QuietReadings(message);
  if (quiet.empty()) return;
  std::string text = MessageTitle(0, 0) + ": ";
  for (size_t i = 0; i < quiet.size(); ++i)
    text += (i > 0 ? "; " : "") + DescribeQuietReading(quiet[i]);
  const QuietReading &first = quiet.front();
  py::dict partial;
  for (const auto &[name, value] : record) {
    const int field = *FieldOfKey(name);
    if (field == 0 || (first.Field >= 0 && field < first.Field)) partial[name] = value;
  }
  const bool named = first.Field >= 0;
  Raise("DecodeError",
        py::make_tuple(text + " (strict)", py::none(), OrNone(named, py::int_(first.Field)),
                       OrNone(named, py::str(MemberName(first.Field))), first.Offset, 0, partial));
}

py::dict Unpack(py::handle data, bool strict) {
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
  if (strict) RefuseQuietReadings(bytes, record);
  return record;
}

std::string Explain(py::handle data) {
  const ByteView view(data);
  return ExplainMessage(view.Bytes(), true).Text;
}

py::array_t<int64_t> Index(py::handle data, int64_t every) {
  if (every < 1) throw py::value_error("every must be 1 or more, not " + std::to_string(every));
  const ByteView view(data);
  const Split split = SplitWithoutGil(view.Bytes(), every);
  if (split.Faulted) RaiseDecodeError(view.Bytes(), split.End, split.Count);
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

// Decodes the messages at offsets into zero-filled records, without the GIL.
void DecodeAll(std::string_view data, const std::vector<int64_t> &offsets, RecordArray &records) {
  auto *rec = static_cast<MsgRecord *>(records.Array.mutable_data());
  const bool zeroed = records.Zeroed;
  py::gil_scoped_release release;
  for (size_t i = 0; i < offsets.size(); ++i) {
    const auto start = static_cast<size_t>(offsets[i]);
    const size_t end = i + 1 < offsets.size() ? static_cast<size_t>(offsets[i + 1]) : data.size();
    if (!zeroed) std::memset(&rec[i], 0, sizeof rec[i]);
    UnPackN(data.data() + start, static_cast<int32_t>(end - start), &rec[i]);
  }
}

py::tuple UnpackArray(py::handle data, const py::dtype &dtype) {
  if (dtype.itemsize() != MSGFRAME_RECORD_SIZE)
    throw py::type_error("the record dtype must take 5920 bytes");
  const ByteView view(data);
  const std::string_view bytes = view.Bytes();
  const Split split = SplitWithoutGil(bytes, 1);
  if (split.Faulted) RaiseDecodeError(bytes, split.End, split.Count);
  RecordArray records = AllocateRecords(split.Offsets.size(), dtype);
  DecodeAll(bytes, split.Offsets, records);
  return py::make_tuple(records.Array, OffsetArray(split.Offsets));
}

[[noreturn]] void RaiseRefusal(const Refusal &refusal, const std::string &where) {
  RaisePackError(where + refusal.Message,
                 refusal.Code != 0 ? py::object(py::int_(refusal.Code)) : py::none(),
                 refusal.Field >= 0 ? py::object(py::str(MemberName(refusal.Field))) : py::none());
}

py::bytes PackRecord(py::handle record, const std::string &check) {
  const std::optional<CheckLevel> level = ParseCheckLevel(check);
  if (!level)
    throw py::value_error("check must be \"none\", \"cut\" or \"strict\", not " +
                          std::string(py::repr(py::str(check))));
  FilledRecord filled;
  FillRecord(record, filled);
  char message[MSGFRAME_MAX_PACKED];
  Refusal refusal;
  const int32_t length = PackChecked(filled.Record, filled.Named, *level, message, &refusal);
  if (length < 0) RaiseRefusal(refusal, "");
  return py::bytes(message, static_cast<size_t>(length));
}

struct PackedArray {
  std::vector<char> Messages;
  std::vector<int64_t> Offsets;
  size_t Used = 0;
  int32_t Failure = 0;  // PackN's result for record Offsets.size(), when negative
  MsgRecord Failed;
};

// Packs n records of bytes back to back, without the GIL.
void PackAll(const char *bytes, size_t count, PackedArray &packed) {
  py::gil_scoped_release release;
  packed.Offsets.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const char *slot = bytes + i * sizeof(MsgRecord);
    MsgRecord aligned;
    const MsgRecord *rec = reinterpret_cast<const MsgRecord *>(slot);
    if (reinterpret_cast<uintptr_t>(slot) % alignof(MsgRecord) != 0) {
      std::memcpy(&aligned, slot, sizeof aligned);
      rec = &aligned;
    }
    if (packed.Messages.size() - packed.Used < MSGFRAME_MAX_PACKED)
      packed.Messages.resize(
          std::max(2 * packed.Messages.size(), packed.Used + MSGFRAME_MAX_PACKED));
    const int32_t result = PackN(packed.Messages.data() + packed.Used, MSGFRAME_MAX_PACKED, rec);
    if (result < 0) {
      packed.Failure = result;
      packed.Failed = *rec;
      return;
    }
    packed.Offsets.push_back(static_cast<int64_t>(packed.Used));
    packed.Used += static_cast<size_t>(result);
  }
}

py::tuple PackArray(py::handle records) {
  const ByteView view(records);
  const std::string_view bytes = view.Bytes();
  if (bytes.size() % sizeof(MsgRecord) != 0)
    throw py::type_error("records must be whole 5920-byte records");
  PackedArray packed;
  PackAll(bytes.data(), bytes.size() / sizeof(MsgRecord), packed);
  if (packed.Failure < 0)
    RaiseRefusal(PackRefusal(packed.Failed, packed.Failure),
                 "record " + std::to_string(packed.Offsets.size()) + ": ");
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

}  // namespace
}  // namespace msgframe::python

PYBIND11_MODULE(_core, module) {
  using namespace msgframe::python;
  module.doc() = "The msgframe library's codec for Python; use the msgframe package.";
  module.attr("__version__") = MSGFRAME_PY_VERSION;
  module.attr("RECORD_SIZE") = static_cast<int>(MSGFRAME_RECORD_SIZE);
  module.def("pack", &PackRecord, py::arg("record"), py::arg("check"));
  module.def("unpack", &Unpack, py::arg("data"), py::arg("strict"));
  module.def("explain", &Explain, py::arg("data"));
  module.def("unpack_from", &UnpackFrom, py::arg("data"), py::arg("offset"), py::arg("index"));
  module.def("index", &Index, py::arg("data"), py::arg("every"));
  module.def("unpack_array", &UnpackArray, py::arg("data"), py::arg("dtype"));
  module.def("pack_array", &PackArray, py::arg("records"));
  module.def("catalog", &Catalog);
  module.def("unpackn_record", &UnpackNRecord, py::arg("message"));
  module.def("layout", &Layout);
  RegisterFrame(module);
}
