// unpack_frame and the Dask reader's column decoder: messages decoded into columns without the GIL
// (frame_columns.h), a batch at a time so that Ctrl-C ends a long call, then handed to NumPy as
// they are, with one Python object per distinct text. The pandas frame itself is put together in
// msgframe._frame.
#include "frame_module.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame_columns.h"
#include "shared/bytes.h"
#include "shared/fields.h"
#include "shared/values.h"
#include "long_calls.h"
#include "objects.h"

namespace msgframe::python {
namespace {

using shared::FieldClass;

// How text members come out: as unpack gives them (str when UTF-8, else bytes), always as bytes,
// or as a pandas Categorical's codes and categories (values as unpack gives them).
enum class TextForm { Str, Bytes, Category };

TextForm ParseTexts(const std::string &texts) {
  if (texts == "str") return TextForm::Str;
  if (texts == "bytes") return TextForm::Bytes;
  if (texts == "category") return TextForm::Category;
  throw py::value_error("texts must be \"str\", \"bytes\" or \"category\", not " +
                        shared::EscapedHead(texts));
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

// (offsets, [(member, kind, values, extra)]): kind "integer" (int32 values, bool missing),
// "amount" (float64, None), "object" (objects, None) or "category" (codes, categories). Each
// column's buffers go to NumPy as they are, or are freed once its objects are made, before the
// next column's are.
py::tuple Finish(ColumnDecoder &decoder, TextForm form) {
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
        pieces.append(py::make_tuple(
            name, "amount", Adopt(column->Values, py::dtype::of<double>(), rows), py::none()));
        break;
      default: {
        // texts as the form says; raw fields always bytes (categories of bytes with
        // "category", so that no column holds an object per row)
        const bool raw = column->Class == FieldClass::Raw;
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

// The Dask reader's decoder: a partition's batches of messages added one by one into columns of
// at most limit rows.
class PartitionDecoder {
 public:
  PartitionDecoder(const py::sequence &members, const std::string &texts, size_t limit)
      : form_(ParseTexts(texts)),
        decoder_(std::make_unique<ColumnDecoder>(FieldsOf(members), false, limit)) {}

  // (where the messages stopped in data, whether at a message the walk refuses); stopping short
  // of data's end unrefused means the limit is reached.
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
    const py::tuple finished = python::Finish(Live(), form_);
    decoder_.reset();
    return finished;
  }

 private:
  ColumnDecoder &Live() {
    if (!decoder_) throw py::value_error("the decoder is finished");
    return *decoder_;
  }

  TextForm form_;
  std::unique_ptr<ColumnDecoder> decoder_;
};

// (offsets, pieces as Finish gives them, fault): fault is None, or (where the message refused
// starts, its index): one UnPackN refuses or, with strict, one with a quiet reading.
py::tuple UnpackFrame(py::handle data, py::handle members, const std::string &texts, bool strict) {
  const TextForm form = ParseTexts(texts);
  const bool every = members.is_none();
  ColumnDecoder decoder(every ? std::vector<int>{} : FieldsOf(members), every,
                        ColumnDecoder::kNoLimit, strict);
  const ByteView view(data);
  const std::string_view bytes = view.Bytes();
  size_t at = 0;
  bool faulted = false;
  Interruptibly([&] {
    const ColumnDecoder::Stop stop =
        decoder.Add(bytes.substr(at), static_cast<int64_t>(at), kBatchMessages);
    at += stop.End;
    faulted = stop.Faulted;
    return !faulted && at < bytes.size();
  });
  const py::tuple finished = Finish(decoder, form);
  const py::object fault =
      faulted ? py::object(py::make_tuple(at, decoder.Rows())) : py::object(py::none());
  return py::make_tuple(finished[0], finished[1], fault);
}

}  // namespace

void RegisterFrame(py::module_ &module) {
  module.attr("MAX_MESSAGE") = static_cast<int>(MSGFRAME_MAX_MESSAGE);
  module.def("unpack_frame", &UnpackFrame, py::arg("data"), py::arg("members"), py::arg("texts"),
             py::arg("strict"));
  py::class_<PartitionDecoder>(module, "PartitionDecoder")
      .def(py::init<const py::sequence &, const std::string &, size_t>(), py::arg("members"),
           py::arg("texts"), py::arg("limit"))
      .def("add", &PartitionDecoder::Add, py::arg("data"), py::arg("base"))
      .def_property_readonly("rows", &PartitionDecoder::Rows)
      .def("finish", &PartitionDecoder::Finish);
}

}  // namespace msgframe::python
