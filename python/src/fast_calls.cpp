// The calls made once a message (pack, unpack, unpack_from) as plain METH_FASTCALL functions of
// the module, beside pybind11's: its dispatch (a record of the call, converters, vectors for the
// arguments) costs about as much as decoding a small message. They take their arguments by
// Python's rules for a def of the same signature, with its words when a call does not fit, and
// raise what pybind11 would raise for the same C++ exception.
#include "fast_calls.h"

#include <Python.h>
#include <structmember.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arguments.h"
#include "errors.h"
#include "messages.h"
#include "objects.h"
#include "unit_walk.h"
#include "walk_records.h"

namespace msgframe::python {
namespace {

namespace py = pybind11;

using shared::Framing;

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
  const auto function = [&] { return std::string(parameters.Function) + "()"; };  // for errors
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
      throw py::type_error(function() + " got an unexpected keyword argument '" +
                           std::string(py::str(keyword)) + "'");
    if (set[*at])
      throw py::type_error(function() + " got multiple values for argument '" +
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
    throw py::type_error(function() + " takes " + takes + " positional argument" +
                         (plural ? "s" : "") + " but " + std::to_string(given) + also + " " +
                         (given == 1 && keywordOnly == 0 ? "was" : "were") + " given");
  }
  std::vector<const char *> missing;
  for (size_t i = 0; i < parameters.Required; ++i)
    if (!set[i]) missing.push_back(parameters.Names[i]);
  if (!missing.empty())
    throw py::type_error(function() + " missing " +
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
    static const Parameters<4> parameters{"pack", {"record", "check", "amounts", "frame"}, 1, 1};
    std::array<PyObject *, 4> values{nullptr, nullptr, nullptr, nullptr};
    BindArguments(parameters, args, nargs, kwnames, values);
    return PackRecord(values[0], values[1], values[2], values[3]);
  });
}

PyObject *UnpackCall(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return Translated([&] {
    static const Parameters<3> parameters{"unpack", {"data", "strict", "amounts"}, 1, 1};
    std::array<PyObject *, 3> values{nullptr, Py_False, nullptr};
    BindArguments(parameters, args, nargs, kwnames, values);
    return Unpack(values[0], values[1], values[2]);
  });
}

PyObject *UnpackFromCall(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return Translated([&] {
    static const Parameters<4> parameters{
        "unpack_from", {"data", "offset", "strict", "amounts"}, 2, 1};
    static PyObject *const zero = PyLong_FromLong(0);  // a small int: never freed
    std::array<PyObject *, 4> values{nullptr, zero, Py_False, nullptr};
    BindArguments(parameters, args, nargs, kwnames, values);
    return UnpackFrom(values[0], values[1], zero, values[2], values[3]);
  });
}

// iter_unpack's walk, for a framing or errors other than "raise": the rows it gives wait here to
// be read one a step, a fault is kept for raising (errors="raise") or listed in the iterator's
// faults.
struct IteratorWalk : WalkSink {
  IteratorWalk(const ReadRules &rules, size_t start, uint64_t rows, PyObject *faults)
      : Rules(rules), Walk(rules, start, rows), Faults(faults) {}

  void OnRow(const Row &row, std::string_view) override {
    Rows.push_back({row.Place, row.Length, {}});
  }
  void OnFault(const FaultAt &fault, std::string_view unit) override {
    py::object error = FaultError(fault, unit, Rules);
    if (Rules.Errors == OnFault::Raise)
      Error = std::move(error);
    else if (PyList_Append(Faults, error.ptr()) != 0)
      throw py::error_already_set();
  }
  void OnResumed(int64_t) override {}

  ReadRules Rules;
  Walker Walk;
  PyObject *Faults;  // the iterator's list, borrowed
  std::deque<Row> Rows;
  py::object Error;
};

// iter_unpack's iterator: the records of data's messages from Offset to Size (data's length when
// the iteration began, or the end of the range asked), one a step, at most Rows of them. Each
// step reads data's buffer afresh, as a call of unpack_from would, and the first error ends the
// iteration. With Walking, the units are walked by the walk's rules (unit_walk.h) and the faults
// that errors="stop" and "skip" pass over are listed in Faults.
struct MessageIterator {
  PyObject_HEAD PyObject *Data;  // nullptr once the iteration ended
  PyObject *Faults;              // a list
  size_t Start;
  size_t Size;
  size_t Offset;
  size_t Index;
  uint64_t Rows;
  bool Strict;
  bool Units;
  IteratorWalk *Walking;  // nullptr: back-to-back messages, the first fault raised
};

// The next record of a walking iterator, or nullptr (with no error set) at the end.
py::object NextWalked(MessageIterator &iterator) {
  IteratorWalk &walking = *iterator.Walking;
  const ByteView view(iterator.Data);
  if (view.Bytes().size() < iterator.Size)
    throw py::value_error("iter_unpack: the data changed while it was read");
  const std::string_view bytes =
      view.Bytes().substr(iterator.Start, iterator.Size - iterator.Start);
  while (walking.Rows.empty() && !walking.Walk.Ended())
    walking.Walk.Walk(bytes, iterator.Start, true, walking, 1);
  if (!walking.Rows.empty()) {
    const Row row = walking.Rows.front();
    walking.Rows.pop_front();
    const std::string_view message = bytes.substr(row.Place.Message - iterator.Start, row.Length);
    return MessageRecord(message, row.Place.Message, iterator.Index++, iterator.Units);
  }
  if (walking.Error) {
    const py::object error = std::move(walking.Error);
    walking.Error = py::object();
    RaiseError(error);
  }
  return py::object();
}

PyObject *NextMessage(PyObject *self) {
  auto *iterator = reinterpret_cast<MessageIterator *>(self);
  if (iterator->Data == nullptr) return nullptr;
  if (iterator->Walking == nullptr &&
      (iterator->Offset >= iterator->Size || iterator->Index >= iterator->Rows)) {
    Py_CLEAR(iterator->Data);
    return nullptr;
  }
  bool ended = false;
  PyObject *record = Translated([&] {
    if (iterator->Walking != nullptr) {
      py::object next = NextWalked(*iterator);
      ended = !next;
      return next ? next : py::none();
    }
    const ByteView view(iterator->Data);
    const std::string_view bytes = view.Bytes().substr(0, iterator->Size);
    RecordRead read =
        RecordAt(bytes, CheckedOffset(static_cast<int64_t>(iterator->Offset), bytes.size()),
                 iterator->Index, iterator->Strict, iterator->Units);
    iterator->Offset = read.End;
    ++iterator->Index;
    return py::object(std::move(read.Record));
  });
  if (ended) {
    Py_CLEAR(record);
    Py_CLEAR(iterator->Data);
    return nullptr;
  }
  if (record == nullptr) Py_CLEAR(iterator->Data);
  return record;
}

int TraverseMessages(PyObject *self, visitproc visit, void *arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(reinterpret_cast<MessageIterator *>(self)->Data);
  Py_VISIT(reinterpret_cast<MessageIterator *>(self)->Faults);
  return 0;
}

int ClearMessages(PyObject *self) {
  auto *iterator = reinterpret_cast<MessageIterator *>(self);
  Py_CLEAR(iterator->Data);
  return 0;
}

void FreeMessages(PyObject *self) {
  PyTypeObject *type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  auto *iterator = reinterpret_cast<MessageIterator *>(self);
  ClearMessages(self);
  delete iterator->Walking;
  iterator->Walking = nullptr;
  Py_CLEAR(iterator->Faults);
  PyObject_GC_Del(self);
  Py_DECREF(type);
}

PyMemberDef gMessageIteratorMembers[] = {
    {const_cast<char *>("faults"), T_OBJECT, offsetof(MessageIterator, Faults), READONLY,
     const_cast<char *>("The faults errors=\"stop\" and \"skip\" passed over, as DecodeErrors.")},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot gMessageIteratorSlots[] = {
    {Py_tp_doc, const_cast<char *>(
                    "The records of back-to-back messages, one a step (msgframe.iter_unpack).")},
    {Py_tp_dealloc, reinterpret_cast<void *>(&FreeMessages)},
    {Py_tp_traverse, reinterpret_cast<void *>(&TraverseMessages)},
    {Py_tp_clear, reinterpret_cast<void *>(&ClearMessages)},
    {Py_tp_iter, reinterpret_cast<void *>(&PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void *>(&NextMessage)},
    {Py_tp_members, gMessageIteratorMembers},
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

// iter_messages(data, offset, size, strict, amounts, frame, errors, nrows): iter_unpack's iterator,
// for arguments it has checked: the units of data[offset:size].
PyObject *IterMessagesCall(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return Translated([&] {
    static const Parameters<8> parameters{
        "iter_messages",
        {"data", "offset", "size", "strict", "amounts", "frame", "errors", "nrows"},
        8,
        8};
    std::array<PyObject *, 8> values{};
    BindArguments(parameters, args, nargs, kwnames, values);
    const int64_t start = IntegerArgument(values[1], "offset");
    const int64_t size = IntegerArgument(values[2], "size");
    if (start < 0 || size < start)
      throw py::value_error("offset and size must be 0 <= offset <= size");
    const bool strict = FlagArgument(values[3], "strict");
    ReadRules rules;
    rules.Strict = strict;
    rules.Units = AmountsArgument(values[4]);
    rules.Frame = FramingArgument(values[5]);
    rules.Errors = static_cast<OnFault>(ErrorsNumber(values[6]));
    uint64_t rows = UINT64_MAX;
    if (values[7] != Py_None) {
      const int64_t most = IntegerArgument(values[7], "nrows");
      if (most < 0)
        throw py::value_error("nrows must not be negative, not " + std::to_string(most));
      rows = static_cast<uint64_t>(most);
    }
    const py::object faults = Steal(PyList_New(0));
    auto *iterator = PyObject_GC_New(MessageIterator, gMessageIteratorType);
    if (iterator == nullptr) throw py::error_already_set();
    Py_INCREF(values[0]);
    iterator->Data = values[0];
    iterator->Faults = py::object(faults).release().ptr();
    iterator->Start = iterator->Offset = static_cast<size_t>(start);
    iterator->Size = static_cast<size_t>(size);
    iterator->Index = 0;
    iterator->Rows = rows;
    iterator->Strict = strict;
    iterator->Units = rules.Units;
    iterator->Walking = nullptr;
    const py::object made = Steal(reinterpret_cast<PyObject *>(iterator));
    if (rules.Frame != Framing::None || rules.Errors != OnFault::Raise)
      iterator->Walking = new IteratorWalk(rules, iterator->Start, rows, iterator->Faults);
    PyObject_GC_Track(iterator);
    return made;
  });
}

template <class Function>
PyCFunction FastCall(Function *function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// The docstrings start with the signature, which inspect.signature reads.
PyMethodDef gMessageCalls[] = {
    {"pack", FastCall(&PackCall), METH_FASTCALL | METH_KEYWORDS,
     "pack($module, record, *, check='cut', amounts='float', frame='none')\n--\n\n"
     "The message for a record: a dict, or any object with keys() and __getitem__. check is\n"
     "\"none\" (exactly as Pack), \"cut\" (also refuse what would not travel as the record holds\n"
     "it: a value the message would carry as other digits, a member the definition does not\n"
     "carry) or \"strict\" (also an amount the message would carry rounded). With\n"
     "amounts=\"units\" an amount is an int of the whole units it travels as; frame puts the\n"
     "message behind a header (\"len2\", \"len4\", \"ascii4\")."},
    {"unpack", FastCall(&UnpackCall), METH_FASTCALL | METH_KEYWORDS,
     "unpack($module, data, *, strict=False, amounts='float')\n--\n\n"
     "The record of the one message that data holds; bytes after it are a DecodeError. strict\n"
     "also refuses what explain flags: length prefixes and number fields that are not all\n"
     "digits, field 19 cut, a text holding a NUL, infinite amounts, a bitmap other than the\n"
     "definition's. amounts=\"units\" gives each amount as an int of the whole units it\n"
     "travels as, and refuses one that travels as no whole number."},
    {"unpack_from", FastCall(&UnpackFromCall), METH_FASTCALL | METH_KEYWORDS,
     "unpack_from($module, data, offset=0, *, strict=False, amounts='float')\n--\n\n"
     "The first message at offset and the offset just after it; strict and amounts as for\n"
     "unpack."},
    {"iter_messages", FastCall(&IterMessagesCall), METH_FASTCALL | METH_KEYWORDS,
     "iter_messages($module, data, offset, size, strict, amounts, frame, errors, nrows)\n--\n\n"
     "iter_unpack's iterator over data[offset:size]."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

void AddMessageCalls(py::module_ &module) {
  // The package gives these under its own name.
  const py::str package("msgframe");
  const py::object iterator = Steal(PyType_FromSpec(&gMessageIteratorSpec));
  gMessageIteratorType = reinterpret_cast<PyTypeObject *>(iterator.ptr());
  module.add_object("MessageIterator", iterator);
  for (PyMethodDef *call = gMessageCalls; call->ml_name != nullptr; ++call)
    module.add_object(call->ml_name, Steal(PyCFunction_NewEx(call, module.ptr(), package.ptr())));
}

}  // namespace msgframe::python
