// unpack_frame and the Dask reader's column decoder: messages decoded into columns without the GIL
// (frame_columns.h), a batch at a time so that Ctrl-C ends a long call, then handed to NumPy as
// they are, with one Python object per distinct text. The pandas frame itself is put together in
// msgframe._frame.
#include "frame_module.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arguments.h"
#include "frame_columns.h"
#include "long_calls.h"
#include "objects.h"
#include "shared/bytes.h"
#include "shared/fields.h"
#include "shared/values.h"
#include "splitting.h"
#include "unit_walk.h"
#include "walk_records.h"

namespace msgframe::python {
namespace {

using shared::FieldClass;

// How text members come out: as unpack gives them (str when UTF-8, else bytes), always as bytes,
// or as a pandas Categorical's codes and categories (values as unpack gives them).
enum class TextForm { Str, Bytes, Category };

// Each member's form, from a sequence of one number per member (0 str, 1 bytes, 2 category), as
// msgframe._frame makes it of texts=.
using TextForms = std::array<TextForm, kSlotCount>;

TextForms FormsOf(py::handle forms) {
  TextForms parsed{};
  const py::sequence numbers = py::reinterpret_borrow<py::sequence>(forms);
  if (numbers.size() != static_cast<size_t>(kSlotCount))
    throw py::value_error("one text form per member");
  for (size_t field = 0; field < parsed.size(); ++field) {
    const int form = numbers[field].cast<int>();
    if (form < 0 || form > 2) throw py::value_error("a text form is 0, 1 or 2");
    parsed[field] = static_cast<TextForm>(form);
  }
  return parsed;
}

// The fields of a sequence of member names.
std::vector<int> FieldsOf(py::handle members) {
  std::vector<int> fields;
  for (const py::handle name : members) {
    if (!PyUnicode_Check(name.ptr()))
      throw py::type_error(std::string("member names are str, not ") +
                           Py_TYPE(name.ptr())->tp_name);
    const std::string text = py::str(name);
    const std::optional<int> field = shared::FieldOfMember(text);
    if (!field) throw py::value_error(shared::UnknownMember(text));
    fields.push_back(*field);
  }
  return fields;
}

// The first rows cells as a one-dimensional NumPy array, which unmaps them when it goes.
py::array Adopt(Cells &cells, const py::dtype &dtype, size_t rows) {
  auto *mapping = new Cells::Mapping(cells.Release());
  const py::capsule owner(mapping, [](void *held) {
    const auto *released = static_cast<Cells::Mapping *>(held);
    Cells::Unmap(*released);
    delete released;
  });
  return py::array(dtype, std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows)},
                   std::vector<py::ssize_t>{}, mapping->Data, owner);
}

py::dtype CodeType(int width) {
  return width == 1   ? py::dtype::of<int8_t>()
         : width == 2 ? py::dtype::of<int16_t>()
                      : py::dtype::of<int32_t>();
}

py::array ObjectArray(size_t count) {
  return py::array(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(count)});
}

// Stores object into cells[at], which holds None or nothing, taking a reference of its own.
void PutObject(PyObject **cells, size_t at, PyObject *object) {
  Py_INCREF(object);
  std::swap(cells[at], object);
  Py_XDECREF(object);
}

// One object per distinct value in code order, the dictionary's bytes freed as they are made.
std::vector<py::object> DistinctObjects(Dictionary &texts, bool asText) {
  texts.DropLookup();
  std::vector<py::object> objects;
  objects.reserve(texts.Size());
  for (size_t code = 0; code < texts.Size(); ++code) {
    objects.push_back(asText ? TextObject(texts.Value(code)) : BytesObject(texts.Value(code)));
    texts.ReleaseBelow(code + 1);
  }
  return objects;
}

// An object array: each row's value, None where the member is not announced.
py::array ObjectColumn(Column &column, size_t rows, bool asText) {
  const std::vector<py::object> distinct = DistinctObjects(column.Texts, asText);
  py::array objects = ObjectArray(rows);
  auto **cells = static_cast<PyObject **>(objects.mutable_data());
  column.TextCodes.Typed([&](const auto *codes) {
    for (size_t row = 0; row < rows; ++row)
      PutObject(cells, row,
                codes[row] < 0 ? Py_None : distinct[static_cast<size_t>(codes[row])].ptr());
  });
  column.TextCodes = Codes();  // its pages go before the next column's objects come
  return objects;
}

// A Categorical's codes and its categories, in the order of their bytes.
std::pair<py::array, py::array> CategoryColumn(Column &column, size_t rows, bool asText) {
  std::vector<int32_t> renumbered;
  {
    py::gil_scoped_release release;
    renumbered = NumberInByteOrder(column, rows);
  }
  const std::vector<py::object> distinct = DistinctObjects(column.Texts, asText);
  py::array categories = ObjectArray(distinct.size());
  auto **cells = static_cast<PyObject **>(categories.mutable_data());
  for (size_t code = 0; code < distinct.size(); ++code)
    PutObject(cells, static_cast<size_t>(renumbered[code]), distinct[code].ptr());
  const int width = column.TextCodes.Width();
  return {Adopt(column.TextCodes.Storage(), CodeType(width), rows), categories};
}

// (offsets, [(member, kind, values, extra)]): kind "integer" (int32 values, or int64 for units
// amounts, bool missing), "amount" (float64, None), "object" (objects, None) or "category" (codes,
// categories). Each column's buffers go to NumPy as they are, or are freed once its objects are
// made, before the next column's are.
py::tuple Finish(ColumnDecoder &decoder, const TextForms &forms) {
  const size_t rows = decoder.Rows();
  py::list pieces;
  for (Column *column : decoder.Complete()) {
    const py::str name(shared::MemberName(column->Field));
    switch (column->Class) {
      case FieldClass::Integer:
        pieces.append(py::make_tuple(name, "integer",
                                     Adopt(column->Values, py::dtype::of<int32_t>(), rows),
                                     Adopt(column->Missing, py::dtype::of<bool>(), rows)));
        break;
      case FieldClass::Amount:
        if (column->Units)
          pieces.append(py::make_tuple(name, "integer",
                                       Adopt(column->Values, py::dtype::of<int64_t>(), rows),
                                       Adopt(column->Missing, py::dtype::of<bool>(), rows)));
        else
          pieces.append(py::make_tuple(
              name, "amount", Adopt(column->Values, py::dtype::of<double>(), rows), py::none()));
        break;
      default: {
        // texts as the form says; raw fields always bytes (categories of bytes with
        // "category", so that no column holds an object per row)
        const bool raw = column->Class == FieldClass::Raw;
        const TextForm form = forms[static_cast<size_t>(column->Field)];
        if (form == TextForm::Category) {
          auto [codes, categories] = CategoryColumn(*column, rows, !raw);
          pieces.append(py::make_tuple(name, "category", codes, categories));
        } else {
          pieces.append(py::make_tuple(name, "object",
                                       ObjectColumn(*column, rows, !raw && form == TextForm::Str),
                                       py::none()));
        }
        break;
      }
    }
  }
  return py::make_tuple(Adopt(decoder.Offsets(), py::dtype::of<int64_t>(), rows), pieces);
}

// The readers' options beyond the members and the forms: framing, units and strip.
ColumnRules ColumnRulesOf(py::handle frame, py::handle amounts, py::handle strip) {
  return {FramingArgument(frame), AmountsArgument(amounts), FlagArgument(strip, "strip")};
}

// The Dask reader's decoder: a partition's batches of units added one by one into columns of
// at most limit rows.
class PartitionDecoder {
 public:
  PartitionDecoder(const py::sequence &members, py::handle forms, size_t limit, py::handle frame,
                   py::handle amounts, py::handle strip)
      : forms_(FormsOf(forms)),
        decoder_(std::make_unique<ColumnDecoder>(FieldsOf(members), false, limit,
                                                 ColumnRulesOf(frame, amounts, strip))) {}

  // (where the units stopped in data, whether at a unit that does not read); stopping short of
  // data's end unrefused means the limit is reached.
  py::tuple Add(py::handle data, int64_t base) {
    const ByteView view(data);
    ColumnDecoder::Stop stop;
    {
      py::gil_scoped_release release;
      stop = Live().Add(view.Bytes(), base);
    }
    return py::make_tuple(stop.End, stop.Faulted);
  }

  size_t Rows() { return Live().Rows(); }

  py::tuple Finish() {
    const py::tuple finished = python::Finish(Live(), forms_);
    decoder_.reset();
    return finished;
  }

 private:
  ColumnDecoder &Live() {
    if (!decoder_) throw py::value_error("the decoder is finished");
    return *decoder_;
  }

  TextForms forms_;
  std::unique_ptr<ColumnDecoder> decoder_;
};

// The walk's rules from the arguments the frame readers share.
ReadRules RulesOf(py::handle frame, py::handle strict, py::handle amounts, py::handle errors) {
  ReadRules rules;
  rules.Frame = FramingArgument(frame);
  rules.Strict = FlagArgument(strict, "strict");
  rules.Units = AmountsArgument(amounts);
  rules.Errors = static_cast<OnFault>(ErrorsNumber(errors));
  rules.KeepQuiet = true;
  return rules;
}

// unpack_frame's walk: each row decoded into the columns, its quiet readings and the faults
// recorded.
class FrameSink : public WalkSink {
 public:
  FrameSink(ColumnDecoder &decoder, WalkRecords &records, const ReadRules &rules)
      : decoder_(decoder), records_(records), rules_(rules) {}

  void OnRow(const Row &row, std::string_view message) override {
    for (const shared::QuietReading &reading : row.Quiet)
      records_.AddReading(decoder_.Rows(), row.Place, reading);
    const auto offset = static_cast<int64_t>(row.Place.Start);
    if (row.Decoded)
      decoder_.AddDecoded(message, offset);
    else if (decoder_.AddMessage(message, offset, true) < 0)
      changed_ = true;
  }
  void OnFault(const FaultAt &fault, std::string_view unit) override {
    const py::gil_scoped_acquire acquire;
    records_.AddFault(fault, FaultError(fault, unit, rules_));
  }
  void OnResumed(int64_t at) override { records_.Resumed(at); }

  bool Changed() const { return changed_; }

 private:
  ColumnDecoder &decoder_;
  WalkRecords &records_;
  const ReadRules &rules_;
  bool changed_ = false;
};

// (offsets, pieces as Finish gives them, the faults table's columns, the first fault's
// DecodeError or None): the units of data[offset:offset + length], at most nrows of them.
py::tuple UnpackFrame(py::handle data, py::handle members, py::handle forms, py::handle strict,
                      py::handle amounts, py::handle strip, py::handle frame, py::handle errors,
                      py::handle offset, py::handle length, py::handle nrows) {
  const TextForms textForms = FormsOf(forms);
  const ReadRules rules = RulesOf(frame, strict, amounts, errors);
  const bool every = members.is_none();
  ColumnDecoder decoder(every ? std::vector<int>{} : FieldsOf(members), every,
                        ColumnDecoder::kNoLimit, ColumnRulesOf(frame, amounts, strip));
  const ByteView view(data);
  const ByteRange range = RangeArgument(view.Bytes().size(), offset, length, nrows);
  const std::string_view bytes = view.Bytes().substr(range.Offset, range.Length);
  WalkRecords records;
  Walker walker(rules, range.Offset, range.Rows);
  walker.DecodeInto(decoder.Record(), decoder.Units());
  FrameSink sink(decoder, records, rules);
  Interruptibly([&] {
    walker.Walk(bytes, range.Offset, true, sink, kBatchMessages);
    return !walker.Ended() && !sink.Changed();
  });
  if (sink.Changed()) throw py::value_error("unpack_frame: the data changed while it was read");
  const py::tuple finished = Finish(decoder, textForms);
  const py::object fault = rules.Errors == OnFault::Raise && records.Faulted()
                               ? records.FirstError()
                               : py::object(py::none());
  return py::make_tuple(finished[0], finished[1], records.Table(), fault);
}

// The Dask reader's index pass over one file, fed a piece at a time: the stretches of rows
// between faults, with the start of every every-th row of each (and of its first), the faults
// and the quiet readings of the rows. It holds the piece fed and the bytes the walk still needs
// (a few largest messages' worth).
class ArchiveIndexer : public WalkSink {
 public:
  ArchiveIndexer(py::handle frame, py::handle strict, py::handle amounts, py::handle errors,
                 int64_t every)
      : rules_(RulesOf(frame, strict, amounts, errors)),
        every_(every),
        walker_(rules_, 0, UINT64_MAX) {
    if (every < 1) throw py::value_error("every must be 1 or more");
  }

  void Feed(py::handle piece, bool final) {
    {
      const ByteView view(piece);
      bytes_.append(view.Bytes());
    }
    for (uint64_t needed = walker_.Needed();;) {  // until the walk wants bytes or has ended
      {
        py::gil_scoped_release release;
        walker_.Walk(bytes_, base_, final, *this, UINT64_MAX);
      }
      if (walker_.Ended() || walker_.Needed() == needed) break;
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      needed = walker_.Needed();
    }
    const uint64_t needed = std::max(walker_.Needed(), base_);
    const size_t gone = static_cast<size_t>(std::min<uint64_t>(needed - base_, bytes_.size()));
    bytes_.erase(0, gone);
    base_ += gone;
  }

  bool Ended() const { return walker_.Ended(); }

  // ([(starts, end, rows)] of each stretch of rows, the faults table's columns, the rows in all)
  py::tuple Finish() {
    py::list stretches;
    for (const Stretch &stretch : stretches_)
      stretches.append(py::make_tuple(OffsetArray(stretch.Starts), stretch.End, stretch.Rows));
    return py::make_tuple(stretches, records_.Table(), rows_);
  }

  void OnRow(const Row &row, std::string_view) override {
    for (const shared::QuietReading &reading : row.Quiet)
      records_.AddReading(rows_, row.Place, reading);
    if (stretches_.empty() || row.Place.Start != stretches_.back().End) {
      stretches_.push_back({{}, 0, 0});
      countdown_ = 0;
    }
    Stretch &stretch = stretches_.back();
    if (countdown_ == 0) {
      stretch.Starts.push_back(static_cast<int64_t>(row.Place.Start));
      countdown_ = every_;
    }
    --countdown_;
    stretch.End = row.End();
    ++stretch.Rows;
    ++rows_;
  }
  void OnFault(const FaultAt &fault, std::string_view unit) override {
    const py::gil_scoped_acquire acquire;
    records_.AddFault(fault, FaultError(fault, unit, rules_));
  }
  void OnResumed(int64_t at) override { records_.Resumed(at); }

 private:
  struct Stretch {
    std::vector<int64_t> Starts;
    uint64_t End;
    uint64_t Rows;
  };

  ReadRules rules_;
  int64_t every_, countdown_ = 0;
  Walker walker_;
  std::string bytes_;  // the file's bytes from base_ on that the walk still needs, and the piece
  uint64_t base_ = 0, rows_ = 0;
  std::vector<Stretch> stretches_;
  WalkRecords records_;
};

}  // namespace

void RegisterFrame(py::module_ &module) {
  module.attr("MAX_MESSAGE") = static_cast<int>(MSGFRAME_MAX_MESSAGE);
  py::list kinds;
  for (const char *name : kFaultKindNames)
    kinds.append(name);
  module.attr("FAULT_KINDS") = py::tuple(kinds);
  module.def("unpack_frame", &UnpackFrame, py::arg("data"), py::arg("members"), py::arg("forms"),
             py::arg("strict"), py::arg("amounts"), py::arg("strip"), py::arg("frame"),
             py::arg("errors"), py::arg("offset"), py::arg("length"), py::arg("nrows"));
  py::class_<PartitionDecoder>(module, "PartitionDecoder")
      .def(py::init<const py::sequence &, py::handle, size_t, py::handle, py::handle, py::handle>(),
           py::arg("members"), py::arg("forms"), py::arg("limit"), py::arg("frame"),
           py::arg("amounts"), py::arg("strip"))
      .def("add", &PartitionDecoder::Add, py::arg("data"), py::arg("base"))
      .def_property_readonly("rows", &PartitionDecoder::Rows)
      .def("finish", &PartitionDecoder::Finish);
  py::class_<ArchiveIndexer>(module, "ArchiveIndexer")
      .def(py::init<py::handle, py::handle, py::handle, py::handle, int64_t>(), py::arg("frame"),
           py::arg("strict"), py::arg("amounts"), py::arg("errors"), py::arg("every"))
      .def("feed", &ArchiveIndexer::Feed, py::arg("piece"), py::arg("final"))
      .def_property_readonly("ended", &ArchiveIndexer::Ended)
      .def("finish", &ArchiveIndexer::Finish);
}

}  // namespace msgframe::python
