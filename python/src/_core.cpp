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

// MemberKeys' strings, borrowed, for the paths that set one per member; filled when the module
// is loaded.
std::array<PyObject *, kSlotCount> gMemberKeys{};

PyObject *MemberKey(int field) {
  return gMemberKeys[static_cast<size_t>(field)];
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

std::optional<int> FieldOfKey(py::handle name) {
  if (PyUnicode_CheckExact(name.ptr()) && PyUnicode_IS_COMPACT_ASCII(name.ptr()))
    return FieldOfMember(std::string_view(static_cast<const char *>(PyUnicode_DATA(name.ptr())),
                                          static_cast<size_t>(PyUnicode_GET_LENGTH(name.ptr()))));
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
    throw py::value_error("check must be \"none\", \"cut\" or \"strict\", not " +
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

void SetMember(py::dict &dict, const MsgRecord &rec, int field) {
  const py::object value = SlotObject(rec, field);
  if (PyDict_SetItem(dict.ptr(), MemberKey(field), value.ptr()) != 0) throw py::error_already_set();
}

// The members of a record with these fields, in the order RecordDict sets them: MsgType, then
// every field in field order.
template <class Visit>
void ForEachMember(FieldBits slotted, Visit visit) {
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
    ForEachMember(slotted, [&](int field) {
      if (PyDict_SetItem(made.ptr(), MemberKey(field), Py_None) != 0) throw py::error_already_set();
    });
    place = {slotted, made.release().ptr()};
    ++kept;
    return place.Dict;
  }
}

// MsgType, then every announced field that has a slot, in field order.
py::dict RecordDict(const MsgRecord &rec, FieldBits announced) {
  const FieldBits slotted = announced & kSlottedFields;
  PyObject *members = MemberTemplate(slotted);
  py::dict dict = members != nullptr
                      ? py::reinterpret_steal<py::dict>(Steal(PyDict_Copy(members)).release())
                      : SizedDict(1 + std::popcount(slotted));
  ForEachMember(slotted, [&](int field) { SetMember(dict, rec, field); });
  return dict;
}

FieldBits BitmapOf(std::string_view message) {
  return LoadBitmap(reinterpret_cast<const unsigned char *>(message.data()) + 4);
}

// ------------------------------------------------------------------------------------------------
// Dicts as records: each value stored through the shared layer's value rules.

[[noreturn]] void RaisePackError(const std::string &text, py::object code, py::object member) {
  Raise("PackError", py::make_tuple(text, std::move(code), std::move(member)));
}

// Hands a Python object's bytes to store: str as UTF-8, or any bytes-like object.
template <class Store>
void WithBytes(py::handle value, bool textAllowed, Store store) {
  if (PyUnicode_Check(value.ptr())) {
    if (!textAllowed) throw RecordError("expects bytes, found str");
    if (PyUnicode_IS_COMPACT_ASCII(value.ptr()))  // its characters are its UTF-8 bytes
      return store(std::string_view(static_cast<const char *>(PyUnicode_DATA(value.ptr())),
                                    static_cast<size_t>(PyUnicode_GET_LENGTH(value.ptr()))));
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
  StoreInteger(rec, field, integer);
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
  MemberSet Named = 0;    // the fields the mapping names
  MemberSet Written = 0;  // the slots stores were made to: Named, and one that may have failed
};

// The record pack fills, kept zero-filled between calls: a call clears only the slots it wrote,
// where zero-filling all 5920 bytes takes about a tenth of packing a small record. A call that
// finds it in use (a record whose keys(), __getitem__ or values pack, or another thread packing
// while such Python code runs) fills a zero-filled record of its own. The GIL is held from the
// test to the end of the call.
class PackScratch {
 public:
  PackScratch() {
    if (!inUse_) {
      inUse_ = true;
      filled_ = &shared_;
    } else {
      filled_ = &own_.emplace();
      std::memset(&filled_->Record, 0, sizeof filled_->Record);
    }
  }
  ~PackScratch() {
    if (filled_ != &shared_) return;
    ForEachMember(shared_.Written, [&](int field) {
      ZeroFill(reinterpret_cast<char *>(&shared_.Record) + SlotLayouts[field].Offset,
               SlotLayouts[field].Size);
    });
    shared_.Named = shared_.Written = 0;
    inUse_ = false;
  }
  PackScratch(const PackScratch &) = delete;
  PackScratch &operator=(const PackScratch &) = delete;

  FilledRecord &Filled() { return *filled_; }

 private:
  // Most slots are a few bytes: two overlapping words of zeros, or a call beyond 16 bytes.
  static void ZeroFill(char *bytes, size_t count) {
    if (count > 16) return static_cast<void>(std::memset(bytes, 0, count));
    if (count >= 8) {
      StoreWord(bytes, 0);
      StoreWord(bytes + count - 8, 0);
    } else {
      for (size_t at = 0; at < count; ++at)
        bytes[at] = 0;
    }
  }

  // Calls visit(field) for every member of members.
  template <class Visit>
  static void ForEachMember(MemberSet members, Visit visit) {
    for (; members != 0; members &= members - 1)
      visit(std::countr_zero(members));
  }

  static inline FilledRecord shared_{};
  static inline bool inUse_ = false;
  FilledRecord *filled_;
  std::optional<FilledRecord> own_;
};

// A str's UTF-8 bytes; a str that has none (a lone surrogate) as its escaped repr.
std::string KeyText(py::handle name) {
  Py_ssize_t size = 0;
  const char *utf8 = PyUnicode_AsUTF8AndSize(name.ptr(), &size);
  if (utf8 != nullptr) return std::string(utf8, static_cast<size_t>(size));
  PyErr_Clear();
  return Bounded(std::string(py::repr(name)));
}

// The members of a record stored into filled, zero-filled and naming none; a PackError names the
// first one refused. A record is a dict, or any object with keys() and __getitem__ (a Mapping, a
// pandas row), read through those two.
void FillRecord(py::handle record, FilledRecord &filled) {
  const auto store = [&](py::handle name, py::handle value) {
    const std::optional<int> field = FieldOfKey(name);
    if (!field)
      RaisePackError(PyUnicode_Check(name.ptr()) ? UnknownMember(KeyText(name))
                                                 : "member names are str, not " + TypeName(name),
                     py::none(), py::reinterpret_borrow<py::object>(name));
    if ((filled.Named & MemberBit(*field)) != 0)
      RaisePackError(MemberLabel(*field) + ": named twice by the record's keys()", py::none(),
                     py::str(MemberName(*field)));
    filled.Written |= MemberBit(*field);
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

size_t CheckedOffset(int64_t at, size_t size) {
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

// The record of the message at data[start] (index: its number, for an error's text) and the
// offset after it.
struct RecordRead {
  py::dict Record;
  size_t End;
};

RecordRead RecordAt(std::string_view data, size_t start, size_t index, bool strict) {
  const Unpacked unpacked = UnpackAt(data, start, index, strict);
  return {RecordDict(unpacked.Record, BitmapOf(data.substr(start))), unpacked.End};
}

// index: the message's number, for an error's text (unpack_from's is 0; unpack_at, through which
// the frame reader raises the DecodeError iter_unpack would, takes it).
py::tuple UnpackFrom(py::handle data, py::handle offset, py::handle index, py::handle strict) {
  const bool refuseQuiet = FlagArgument(strict, "strict");
  const int64_t number = IntegerArgument(index, "index");
  const ByteView view(data);
  const std::string_view bytes = view.Bytes();
  const RecordRead read =
      RecordAt(bytes, CheckedOffset(IntegerArgument(offset, "offset"), bytes.size()),
               static_cast<size_t>(std::max<int64_t>(number, 0)), refuseQuiet);
  return py::make_tuple(read.Record, read.End);
}

py::dict Unpack(py::handle data, py::handle strict) {
  const bool refuseQuiet = FlagArgument(strict, "strict");
  const ByteView view(data);
  const std::string_view bytes = view.Bytes();
  // A quiet reading comes before the bytes after the message: it may be why they are there.
  const Unpacked unpacked = UnpackAt(bytes, 0, 0, refuseQuiet);
  py::dict record = RecordDict(unpacked.Record, BitmapOf(bytes));
  if (unpacked.End < bytes.size()) {
    const std::string text = MessageTitle(0, 0) + ": " + ByteCount(bytes.size() - unpacked.End) +
                             " after the end of the message at byte " +
                             std::to_string(unpacked.End);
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

// check: nullptr for the default, cut.
py::bytes PackRecord(py::handle record, py::handle check) {
  const CheckLevel level = check ? CheckArgument(check) : CheckLevel::Cut;
  PackScratch scratch;
  FilledRecord &filled = scratch.Filled();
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

// ------------------------------------------------------------------------------------------------
// The calls made once a message (pack, unpack, unpack_from) as plain METH_FASTCALL functions of
// the module, beside pybind11's: its dispatch (a record of the call, converters, vectors for the
// arguments) costs about as much as decoding a small message. They take their arguments by
// Python's rules for a def of the same signature, with its words when a call does not fit, and
// raise what pybind11 would raise for the same C++ exception.

// def Function(Names[0], ..., Names[Positional - 1], *, Names[Positional], ...): the first
// Required have no default.
template <size_t N>
struct Parameters {
  const char *Function;
  std::array<const char *, N> Names;
  size_t Positional;
  size_t Required;
};

template <size_t N>
std::optional<size_t> ParameterOf(const Parameters<N> &parameters, PyObject *keyword) {
  for (size_t i = 0; i < N; ++i)
    if (PyUnicode_CompareWithASCIIString(keyword, parameters.Names[i]) == 0) return i;
  return std::nullopt;
}

std::string Plural(size_t count, const char *noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'", as Python lists missing arguments.
std::string NameList(const std::vector<const char *> &names) {
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += names.size() == 2 ? " and " : i + 1 == names.size() ? ", and " : ", ";
    list += std::string("'") + names[i] + "'";
  }
  return list;
}

// The call's arguments into values, which hold the defaults (nullptr for a parameter without
// one); a call that does not fit raises TypeError in Python's words, checked in Python's order.
template <size_t N>
void BindArguments(const Parameters<N> &parameters, PyObject *const *args, Py_ssize_t nargs,
                   PyObject *kwnames, std::array<PyObject *, N> &values) {
  const std::string function = std::string(parameters.Function) + "()";
  const auto given = static_cast<size_t>(PyVectorcall_NARGS(nargs));
  for (size_t i = 0; i < std::min(given, parameters.Positional); ++i)
    values[i] = args[i];
  std::array<bool, N> set{};
  std::fill_n(set.begin(), std::min(given, parameters.Positional), true);
  const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  size_t keywordOnly = 0;
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject *keyword = PyTuple_GET_ITEM(kwnames, k);
    const std::optional<size_t> at = ParameterOf(parameters, keyword);
    if (!at)
      throw py::type_error(function + " got an unexpected keyword argument '" +
                           std::string(py::str(keyword)) + "'");
    if (set[*at])
      throw py::type_error(function + " got multiple values for argument '" +
                           parameters.Names[*at] + "'");
    set[*at] = true;
    values[*at] = args[given + static_cast<size_t>(k)];
    if (*at >= parameters.Positional) ++keywordOnly;
  }
  if (given > parameters.Positional) {
    const bool defaults = parameters.Required < parameters.Positional;
    const std::string takes = defaults ? "from " + std::to_string(parameters.Required) + " to " +
                                             std::to_string(parameters.Positional)
                                       : std::to_string(parameters.Positional);
    const bool plural = defaults || parameters.Positional != 1;
    const std::string also =
        keywordOnly == 0 ? ""
                         : std::string(" positional argument") + (given == 1 ? "" : "s") +
                               " (and " + Plural(keywordOnly, "keyword-only argument") + ")";
    throw py::type_error(function + " takes " + takes + " positional argument" +
                         (plural ? "s" : "") + " but " + std::to_string(given) + also + " " +
                         (given == 1 && keywordOnly == 0 ? "was" : "were") + " given");
  }
  std::vector<const char *> missing;
  for (size_t i = 0; i < parameters.Required; ++i)
    if (!set[i]) missing.push_back(parameters.Names[i]);
  if (!missing.empty())
    throw py::type_error(function + " missing " +
                         Plural(missing.size(), "required positional argument") + ": " +
                         NameList(missing));
}

// call()'s object, or nullptr with the Python exception pybind11's dispatcher makes of what it
// throws (its translators, module-local ones first).
template <class Call>
PyObject *Translated(Call call) noexcept {
  try {
    return call().release().ptr();
  } catch (...) {
    if (py::detail::apply_exception_translators(
            py::detail::get_local_internals().registered_exception_translators))
      return nullptr;
    if (py::detail::apply_exception_translators(
            py::detail::get_internals().registered_exception_translators))
      return nullptr;
    PyErr_SetString(PyExc_SystemError, "Exception escaped from default exception translator!");
    return nullptr;
  }
}

PyObject *PackCall(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return Translated([&] {
    static const Parameters<2> parameters{"pack", {"record", "check"}, 1, 1};
    std::array<PyObject *, 2> values{nullptr, nullptr};
    BindArguments(parameters, args, nargs, kwnames, values);
    return PackRecord(values[0], values[1]);
  });
}

PyObject *UnpackCall(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return Translated([&] {
    static const Parameters<2> parameters{"unpack", {"data", "strict"}, 1, 1};
    std::array<PyObject *, 2> values{nullptr, Py_False};
    BindArguments(parameters, args, nargs, kwnames, values);
    return Unpack(values[0], values[1]);
  });
}

PyObject *UnpackFromCall(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return Translated([&] {
    static const Parameters<3> parameters{"unpack_from", {"data", "offset", "strict"}, 2, 1};
    static PyObject *const zero = PyLong_FromLong(0);  // a small int: never freed
    std::array<PyObject *, 3> values{nullptr, zero, Py_False};
    BindArguments(parameters, args, nargs, kwnames, values);
    return UnpackFrom(values[0], values[1], zero, values[2]);
  });
}

// iter_unpack's iterator: the records of data's messages from the start to size (data's length
// when the iteration began), one a step. Each step reads data's buffer afresh, as a call of
// unpack_from would, and the first error ends the iteration.
struct MessageIterator {
  PyObject_HEAD PyObject *Data;  // nullptr once the iteration ended
  size_t Size;
  size_t Offset;
  size_t Index;
  bool Strict;
};

PyObject *NextMessage(PyObject *self) {
  auto *iterator = reinterpret_cast<MessageIterator *>(self);
  if (iterator->Data == nullptr) return nullptr;
  if (iterator->Offset >= iterator->Size) {
    Py_CLEAR(iterator->Data);
    return nullptr;
  }
  PyObject *record = Translated([&] {
    const ByteView view(iterator->Data);
    const std::string_view bytes = view.Bytes();
    RecordRead read =
        RecordAt(bytes, CheckedOffset(static_cast<int64_t>(iterator->Offset), bytes.size()),
                 iterator->Index, iterator->Strict);
    iterator->Offset = read.End;
    ++iterator->Index;
    return std::move(read.Record);
  });
  if (record == nullptr) Py_CLEAR(iterator->Data);
  return record;
}

int TraverseMessages(PyObject *self, visitproc visit, void *arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(reinterpret_cast<MessageIterator *>(self)->Data);
  return 0;
}

int ClearMessages(PyObject *self) {
  Py_CLEAR(reinterpret_cast<MessageIterator *>(self)->Data);
  return 0;
}

void FreeMessages(PyObject *self) {
  PyTypeObject *type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  ClearMessages(self);
  PyObject_GC_Del(self);
  Py_DECREF(type);
}

PyType_Slot gMessageIteratorSlots[] = {
    {Py_tp_doc, const_cast<char *>(
                    "The records of back-to-back messages, one a step (msgframe.iter_unpack).")},
    {Py_tp_dealloc, reinterpret_cast<void *>(&FreeMessages)},
    {Py_tp_traverse, reinterpret_cast<void *>(&TraverseMessages)},
    {Py_tp_clear, reinterpret_cast<void *>(&ClearMessages)},
    {Py_tp_iter, reinterpret_cast<void *>(&PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void *>(&NextMessage)},
    {0, nullptr},
};

#ifdef Py_TPFLAGS_DISALLOW_INSTANTIATION
constexpr unsigned kMadeByIterUnpack = Py_TPFLAGS_DISALLOW_INSTANTIATION;
#else
constexpr unsigned kMadeByIterUnpack = 0;
#endif

PyType_Spec gMessageIteratorSpec = {"msgframe._core.MessageIterator", sizeof(MessageIterator), 0,
                                    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | kMadeByIterUnpack,
                                    gMessageIteratorSlots};

PyTypeObject *gMessageIteratorType = nullptr;  // made when the module is loaded

// iter_messages(data, size, strict): iter_unpack's iterator, for arguments it has checked.
PyObject *IterMessagesCall(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return Translated([&] {
    static const Parameters<3> parameters{"iter_messages", {"data", "size", "strict"}, 3, 3};
    std::array<PyObject *, 3> values{};
    BindArguments(parameters, args, nargs, kwnames, values);
    const int64_t size = IntegerArgument(values[1], "size");
    if (size < 0) throw py::value_error("size must not be negative");
    const bool strict = FlagArgument(values[2], "strict");
    auto *iterator = PyObject_GC_New(MessageIterator, gMessageIteratorType);
    if (iterator == nullptr) throw py::error_already_set();
    Py_INCREF(values[0]);
    iterator->Data = values[0];
    iterator->Size = static_cast<size_t>(size);
    iterator->Offset = 0;
    iterator->Index = 0;
    iterator->Strict = strict;
    PyObject_GC_Track(iterator);
    return Steal(reinterpret_cast<PyObject *>(iterator));
  });
}

template <class Function>
PyCFunction FastCall(Function *function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// The docstrings start with the signature, which inspect.signature reads.
PyMethodDef gMessageCalls[] = {
    {"pack", FastCall(&PackCall), METH_FASTCALL | METH_KEYWORDS,
     "pack($module, record, *, check='cut')\n--\n\n"
     "The message for a record: a dict, or any object with keys() and __getitem__. check is\n"
     "\"none\" (exactly as Pack), \"cut\" (also refuse what would not travel as the record holds\n"
     "it: a value the message would carry as other digits, a member the definition does not\n"
     "carry) or \"strict\" (also an amount the message would carry rounded)."},
    {"unpack", FastCall(&UnpackCall), METH_FASTCALL | METH_KEYWORDS,
     "unpack($module, data, *, strict=False)\n--\n\n"
     "The record of the one message that data holds; bytes after it are a DecodeError. strict\n"
     "also refuses what explain flags: length prefixes and number fields that are not all\n"
     "digits, field 19 cut, infinite amounts, a bitmap other than the definition's."},
    {"unpack_from", FastCall(&UnpackFromCall), METH_FASTCALL | METH_KEYWORDS,
     "unpack_from($module, data, offset=0, *, strict=False)\n--\n\n"
     "The first message at offset and the offset just after it; strict as for unpack."},
    {"iter_messages", FastCall(&IterMessagesCall), METH_FASTCALL | METH_KEYWORDS,
     "iter_messages($module, data, size, strict)\n--\n\n"
     "iter_unpack's iterator over data's first size bytes."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace
}  // namespace msgframe::python

PYBIND11_MODULE(_core, module) {
  using namespace msgframe::python;
  module.doc() = "The msgframe library's codec for Python; use the msgframe package.";
  module.attr("__version__") = MSGFRAME_PY_VERSION;
  module.attr("RECORD_SIZE") = static_cast<int>(MSGFRAME_RECORD_SIZE);
  for (int field = 0; field < msgframe::kSlotCount; ++field)
    gMemberKeys[static_cast<size_t>(field)] = MemberKeys()[static_cast<size_t>(field)].ptr();
  // The package gives these under its own name.
  const py::str package("msgframe");
  const py::object iterator = Steal(PyType_FromSpec(&gMessageIteratorSpec));
  gMessageIteratorType = reinterpret_cast<PyTypeObject *>(iterator.ptr());
  module.add_object("MessageIterator", iterator);
  for (PyMethodDef *call = gMessageCalls; call->ml_name != nullptr; ++call)
    module.add_object(call->ml_name, Steal(PyCFunction_NewEx(call, module.ptr(), package.ptr())));
  module.attr("FIELD_CLASSES") = FieldClassNumbers();
  module.attr("CLASS_TEXT") = static_cast<int>(FieldClass::Text);
  module.attr("CLASS_RAW") = static_cast<int>(FieldClass::Raw);
  module.attr("CLASS_INTEGER") = static_cast<int>(FieldClass::Integer);
  module.attr("CLASS_AMOUNT") = static_cast<int>(FieldClass::Amount);
  module.def("unpack_at", &UnpackFrom, py::arg("data"), py::arg("offset"), py::arg("index"),
             py::arg("strict"));
  module.def("explain", &Explain, py::arg("data"));
  module.def("index", &Index, py::arg("data"), py::arg("every"), py::arg("strict"));
  module.def("unpack_array", &UnpackArray, py::arg("data"), py::arg("dtype"), py::arg("strict"),
             py::arg("limit"));
  module.def("pack_array", &PackArray, py::arg("records"), py::arg("check"));
  module.def("catalog", &Catalog);
  module.def("unpackn_record", &UnpackNRecord, py::arg("message"));
  module.def("layout", &Layout);
  RegisterFrame(module);
}
