// What every part of the extension needs of Python's objects: a bytes-like object's bytes, owned
// references, and a text as unpack gives it.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "shared/bytes.h"

namespace msgframe::python {

namespace py = pybind11;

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

inline py::object Steal(PyObject *object) {
  if (object == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(object);
}

// ASCII is UTF-8; only other texts need the full test.
inline bool IsAscii(std::string_view bytes) {
  uint64_t high = 0;
  size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    high |= word;
  }
  for (; at < bytes.size(); ++at)
    high |= static_cast<unsigned char>(bytes[at]);
  return (high & 0x8080808080808080u) == 0;
}

inline py::object BytesObject(std::string_view bytes) {
  return Steal(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
}

// A text is str when its bytes are UTF-8, else bytes.
inline py::object TextObject(std::string_view bytes) {
  if (IsAscii(bytes) || shared::IsUtf8(bytes))
    return Steal(
        PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict"));
  return BytesObject(bytes);
}

}  // namespace msgframe::python
