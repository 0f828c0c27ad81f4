// What every part of the extension needs of Python's objects: a bytes-like object's bytes, owned
// references, and a text as unpack gives it.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "shared/bytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

inline uint64_t LoadWord(const char *bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

inline void StoreWord(char *bytes, uint64_t word) {
  std::memcpy(bytes, &word, sizeof word);
}

inline py::object Steal(PyObject *object) {
  if (object == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(object);
}

// Copies count bytes (two or more) and tells whether they are all ASCII, in one pass: blocks of
// sixteen bytes (words of eight without SSE2), the last block ending at the last byte (it may
// copy bytes of the one before it again), so that no length takes a loop of bytes.
inline bool CopyAscii(char *to, const char *from, size_t count) {
#if defined(__SSE2__)
  if (count >= 16) {
    const auto load = [&](size_t at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + at));
    };
    const auto store = [&](size_t at, __m128i block) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(to + at), block);
    };
    __m128i high = _mm_setzero_si128();
    for (size_t at = 0; at + 16 < count; at += 16) {
      const __m128i block = load(at);
      store(at, block);
      high = _mm_or_si128(high, block);
    }
    const __m128i last = load(count - 16);
    store(count - 16, last);
    return _mm_movemask_epi8(_mm_or_si128(high, last)) == 0;
  }
#endif
  uint64_t high = 0;
  if (count >= 8) {
    for (size_t at = 0; at + 8 < count; at += 8) {
      const uint64_t word = LoadWord(from + at);
      StoreWord(to + at, word);
      high |= word;
    }
    const uint64_t last = LoadWord(from + count - 8);
    StoreWord(to + count - 8, last);
    high |= last;
  } else {
    for (size_t at = 0; at < count; ++at) {
      to[at] = from[at];
      high |= static_cast<unsigned char>(from[at]);
    }
  }
  return (high & 0x8080808080808080u) == 0;
}

inline py::object BytesObject(std::string_view bytes) {
  return Steal(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
}

// A text is str when its bytes are UTF-8, else bytes. The bytes are copied into a new str of one
// byte a character and tested for ASCII in the same pass: for ASCII, which is UTF-8, that is the
// str decoding would make. Any other text goes to the full test and the decoder, as do texts of
// one byte or none (the decoder has those made already).
inline py::object TextObject(std::string_view bytes) {
  if (bytes.size() > 1) {
    PyObject *text = PyUnicode_New(static_cast<Py_ssize_t>(bytes.size()), 127);
    if (text == nullptr) throw py::error_already_set();
    if (CopyAscii(reinterpret_cast<char *>(PyUnicode_1BYTE_DATA(text)), bytes.data(), bytes.size()))
      return Steal(text);
    Py_DECREF(text);
  }
  if (shared::IsUtf8(bytes))
    return Steal(
        PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict"));
  return BytesObject(bytes);
}

}  // namespace msgframe::python
