/*
 * Turns failures to decode or pack a message into the package's Python exceptions. DecodeFault and
 * QuietFault each look at one message in the buffer, locate what stopped or flagged it, collect
 * the members read before that point and pass the pieces to DecodeErrorOf. That returns an
 * exception object without raising it, so a caller still has to hand it to RaiseError. Pack
 * failures go through Raise instead, which makes the exception and throws it in one call.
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
  return type(*args);
}

}  // namespace

void RaiseError(const py::object &error) {
  // The error has to be set before the throw: error_already_set takes over whatever Python error
  // is pending when it is constructed.
  PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

void Raise(const char *name, const py::tuple &args) {
  RaiseError(Made(name, args));
}

py::object DecodeErrorOf(const std::string &text, py::object result, int field, size_t offset,
                         size_t index, py::dict partial, py::object reading) {
  // Field 0 counts as named and gets its number and member name; a negative field gives None for
  // both.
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
  // A Code of 0 and a negative Field stand for "none" in a Refusal and become None here.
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

py::object DecodeFault(std::string_view data, size_t start, size_t index) {
  const std::string_view message = data.substr(start, MSGFRAME_MAX_MESSAGE);
  const TracedMessage traced = TraceInRecordUnits(message);
  Fault fault = traced.Trace.Stop.value_or(Fault{FieldExtent{}, ReadFault::HeaderCut});
  // The trace counts from the message's first byte, the error from data's: with start 120, a fault
  // at 10 becomes 130. DescribeFault therefore gets data from its beginning, cut where the
  // message's window ends.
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
  return DecodeErrorOf(text, py::int_(traced.Result), headerRead ? field : -1,
                       fault.Extent.Offset, index, std::move(partial), py::none());
}

py::object QuietFault(std::string_view data, size_t start, size_t index) {
  const std::string_view message = data.substr(start, MSGFRAME_MAX_MESSAGE);
  // The caller must know that the message has a quiet reading: value() throws
  // std::bad_optional_access when there is none.
  const QuietReading first = FirstQuietReading(message).value();
  const std::string text =
      MessageTitle(start, index) + ": " + DescribeQuietReadings(message, start) + " (strict)";
  MsgRecord rec;
  const int32_t length = UnPackN(message.data(), static_cast<int32_t>(message.size()), &rec);
  py::dict partial;
  SetMember(partial, rec, 0);
  if (first.Field >= 0) {
    // Doubling a single bit and subtracting 1 gives that bit and all lower ones: 8 gives 15.
    // Clearing them leaves the higher bits, which belong to the fields that travel before this
    // one.
    const FieldBits before = MessageBitmap(message) & ~(FieldBit(first.Field) * 2 - 1);
    for (int field : SlottedFields(before))
      SetMember(partial, rec, field);
  }
  // A negative length means that UnPackN refused the message, so the members copied from rec are
  // dropped for an empty dict.
  return DecodeErrorOf(text, py::none(), first.Field, start + first.Offset, index,
                       length >= 0 ? std::move(partial) : py::dict(),
                       py::str(QuietKindName(first.Kind)));
}

}  // namespace msgframe::python
