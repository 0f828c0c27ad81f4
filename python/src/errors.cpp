/*
 * Makes the package's Python exceptions. Made calls a class of msgframe._errors; the Raise
 * functions set the result as Python's error and throw, while the fault functions return it so
 * that the caller can raise or list it. To describe a message, these read its bytes again:
 * DecodeFault traces it up to its stop, QuietFault and UnitsFault pick a quiet reading and share
 * RefusedReading, and FrameFaultError puts a frame's words around what DecodeFault found.
 */
#include "errors.h"

#include <Python.h>

#include <cstdint>
#include <utility>

#include "msgframe.h"
#include "record_dicts.h"
#include "shared/decode_trace.h"
#include "shared/fields.h"
#include "shared/quiet_readings.h"

namespace msgframe::python {

using namespace shared;

namespace {

// msgframe._errors' class name, made with args.
py::object Made(const char *name, const py::tuple &args) {
  const py::object type = py::module_::import("msgframe._errors").attr(name);
  // The tuple becomes positional arguments, so the order in each make_tuple must match the Python
  // class's constructor.
  return type(*args);
}

}  // namespace

void RaiseError(const py::object &error) {
  // error_already_set takes over the error pending when it is constructed, so the error must be
  // set first.
  PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

void Raise(const char *name, const py::tuple &args) {
  RaiseError(Made(name, args));
}

py::object DecodeErrorOf(const std::string &text, py::object result, int field, size_t offset,
                         size_t index, py::dict partial, py::object reading) {
  const bool named = field >= 0;
  return Made("DecodeError",
              py::make_tuple(text, std::move(result),
                             named ? py::object(py::int_(field)) : py::none(),
                             named ? py::object(py::str(MemberName(field))) : py::none(), offset,
                             index, std::move(partial), std::move(reading)));
}

void RaisePackError(const std::string &text, py::object code, py::object member) {
  Raise("PackError", py::make_tuple(text, std::move(code), std::move(member)));
}

void RaiseRefusal(const Refusal &refusal, const std::string &where, py::object index) {
  Raise("PackError",
        py::make_tuple(
            where + refusal.Message,
            refusal.Code != 0 ? py::object(py::int_(refusal.Code)) : py::none(),
            refusal.Field >= 0 ? py::object(py::str(MemberName(refusal.Field))) : py::none(),
            std::move(index)));
}

std::string MessageTitle(size_t start, size_t index) {
  return "message " + std::to_string(index + 1) + " (from byte " + std::to_string(start) + ")";
}

py::object DecodeFault(std::string_view message, size_t start, size_t index) {
  message = message.substr(0, MSGFRAME_MAX_MESSAGE);
  const TracedMessage traced = TraceInRecordUnits(message);
  // A trace that records no stop is reported as a cut header: no field is named and partial stays
  // empty.
  const Fault fault = traced.Trace.Stop.value_or(Fault{FieldExtent{}, ReadFault::HeaderCut});
  const bool headerRead = fault.Reason != ReadFault::HeaderCut;
  py::dict partial;
  if (headerRead) {
    SetMember(partial, traced.Record, 0);
    // A traced field may have a number with no slot in MsgRecord; it is left out of partial.
    for (const FieldExtent &extent : traced.Trace.Fields)
      if (extent.Field < kSlotCount) SetMember(partial, traced.Record, extent.Field);
  }
  const int field = fault.Extent.Field;
  const std::string text = MessageTitle(start, index) + ": " + DescribeFault(fault, message, start);
  return DecodeErrorOf(text, py::int_(traced.Result), headerRead ? field : -1,
                       start + fault.Extent.Offset, index, std::move(partial), py::none());
}

namespace {

// A DecodeError for reading, the first quiet reading of message refused, with text after the
// title; partial holds the members that travel before it.
py::object RefusedReading(std::string_view message, const QuietReading &reading, size_t start,
                          size_t index, const std::string &text) {
  MsgRecord rec;
  const int32_t length = UnPackN(message.data(), static_cast<int32_t>(message.size()), &rec);
  py::dict partial;
  // A reading in field 0 has nothing before it; one with a negative field keeps member 0 alone.
  if (reading.Field != 0) SetMember(partial, rec, 0);
  if (reading.Field > 0) {
    // FieldBit(f) * 2 - 1 sets that field's bit and all lower ones, so the complement keeps the
    // bits above it, which belong to the fields that travel earlier. For a field bit of 8 the mask
    // is 15, and the lowest four bits are cleared.
    const FieldBits before = MessageBitmap(message) & ~(FieldBit(reading.Field) * 2 - 1);
    for (int field : SlottedFields(before))
      SetMember(partial, rec, field);
  }
  // partial is handed over only if UnPackN accepted the message; after a negative length an empty
  // dict goes out instead.
  return DecodeErrorOf(MessageTitle(start, index) + ": " + text, py::none(), reading.Field,
                       start + reading.Offset, index, length >= 0 ? std::move(partial) : py::dict(),
                       py::str(QuietKindName(reading.Kind)));
}

}  // namespace

py::object QuietFault(std::string_view message, size_t start, size_t index) {
  message = message.substr(0, MSGFRAME_MAX_MESSAGE);
  const QuietReading first = FirstQuietReading(message).value();
  return RefusedReading(message, first, start, index,
                        DescribeQuietReadings(message, start) + " (strict)");
}

py::object UnitsFault(std::string_view message, size_t start, size_t index) {
  message = message.substr(0, MSGFRAME_MAX_MESSAGE);
  for (const QuietReading &reading : QuietReadings(message)) {
    if (reading.Field <= 0 || ClassOf(reading.Field) != FieldClass::Amount) continue;
    if (reading.Kind != QuietKind::LenientNumber && reading.Kind != QuietKind::InfiniteAmount)
      continue;
    const std::string unit =
        ScaleName(reading.Field).empty() ? "whole numbers" : "whole " + ScaleName(reading.Field);
    return RefusedReading(message, reading, start, index,
                          DescribeQuietReading(reading, message, start) +
                              " (amounts=\"units\" takes an amount only as " + unit + ")");
  }
  // Reached when the loop passed over every reading, so asking about a message without such an
  // amount is a ValueError.
  throw py::value_error("no amount of the message reads quietly");
}

py::object FrameFaultError(Framing framing, std::string_view unit, size_t start, size_t index) {
  const FrameView view = ViewFrame(framing, unit);
  // A frame at byte 120 with a 4-byte header has its message at 124, the place that the title and
  // the message's own offsets count from.
  const size_t messageAt = start + HeaderSize(framing);
  const std::string title = MessageTitle(messageAt, index) + ": ";
  int32_t result = 0;
  if (HasMessage(view)) {
    MsgRecord rec;
    result = UnPackN(view.Message.data(), static_cast<int32_t>(view.Message.size()), &rec);
  }
  if (result < 0) {
    // The message's own fault, as DecodeFault names it, within the frame's words.
    py::object error = DecodeFault(view.Message, messageAt, index);
    // DecodeFault began its text with the same title, built from the same messageAt and index; it
    // is cut off by length so that it does not appear twice.
    const std::string own = std::string(py::str(error)).substr(title.size());
    const std::string text = title + FrameFault(framing, view, start, result, own, messageAt);
    return DecodeErrorOf(text, py::int_(result),
                         error.attr("field").is_none() ? -1 : error.attr("field").cast<int>(),
                         error.attr("offset").cast<size_t>(), index,
                         error.attr("partial").cast<py::dict>(), py::none());
  }
  // The fault is the frame's own: there is no code from UnPackN to give, and the offset is the
  // frame's first byte, not messageAt.
  return DecodeErrorOf(title + FrameFault(framing, view, start, result, "", messageAt), py::none(),
                       -1, start, index, py::dict(), py::none());
}

}  // namespace msgframe::python
