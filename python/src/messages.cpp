/*
 * Turns Python arguments into calls on the message codec and the results, or refusals, back into
 * Python objects. Single-message decoding passes through UnpackAt, which raises on a fault, then
 * through RecordDict, which combines the decoded record with the bitmap read from the same bytes.
 * Index and IndexPrefix share one walk and differ in whether its fault is raised or returned.
 * Packing runs the other way, filling a record from Python before it is encoded.
 */
#include "messages.h"

#include <algorithm>

#include "arguments.h"
#include "dict_records.h"
#include "errors.h"
#include "msgframe.h"
#include "objects.h"
#include "record_dicts.h"
#include "shared/check.h"
#include "shared/decode_trace.h"
#include "shared/explain.h"
#include "shared/quiet_readings.h"
#include "splitting.h"

namespace msgframe::python {

using namespace shared;

namespace {

struct Unpacked {
  MsgRecord Record;
  size_t End;
};

// The message at data[start]; with strict a quiet reading is refused as a fault is.
Unpacked UnpackAt(std::string_view data, size_t start, size_t index, bool strict) {
  // Cut to the longest message possible, so the size fits int32_t however large data is. The cut
  // may still take in bytes of later messages. A start past data's end makes substr throw.
  const std::string_view message = data.substr(start, MSGFRAME_MAX_MESSAGE);
  Unpacked unpacked;
  const int32_t result =
      UnPackN(message.data(), static_cast<int32_t>(message.size()), &unpacked.Record);
  if (result < 0) RaiseError(DecodeFault(data, start, index));
  // A result that is not negative is the message's length; cutting to it keeps the next message's
  // bytes out of the strict test.
  if (strict && FirstQuietReading(message.substr(0, static_cast<size_t>(result))))
    RaiseError(QuietFault(data, start, index));
  // Counted from data's start, so it serves as the next message's start: start 40 and result 25
  // give 65.
  unpacked.End = start + static_cast<size_t>(result);
  return unpacked;
}

}  // namespace

RecordRead RecordAt(std::string_view data, size_t start, size_t index, bool strict) {
  const Unpacked unpacked = UnpackAt(data, start, index, strict);
  return {RecordDict(unpacked.Record, MessageBitmap(data.substr(start))), unpacked.End};
}

py::tuple UnpackFrom(py::handle data, py::handle offset, py::handle index, py::handle strict) {
  const bool refuseQuiet = FlagArgument(strict, "strict");
  const int64_t number = IntegerArgument(index, "index");
  const ByteView view(data);
  const std::string_view bytes = view.Bytes();
  // The offset is read after the view is taken because its check needs the size. A negative index
  // becomes 0, as the cast to size_t would make it huge.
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
  py::dict record = RecordDict(unpacked.Record, MessageBitmap(bytes));
  // With a 100-byte message in 130 bytes, the error reports 30 bytes after it, from offset 100,
  // and carries the record already decoded.
  if (unpacked.End < bytes.size()) {
    const std::string text =
        MessageTitle(0, 0) + ": " + BytesAfterMessage(bytes.size() - unpacked.End, unpacked.End);
    RaiseError(DecodeErrorOf(text, py::none(), -1, unpacked.End, 0, record, py::none()));
  }
  return record;
}

std::string Explain(py::handle data) {
  const ByteView view(data);
  return ExplainMessage(view.Bytes(), true).Text;
}

namespace {

// index's every and strict, checked before its data.
SplitRule IndexRule(py::handle every, py::handle strict) {
  const int64_t step = IntegerArgument(every, "every");
  if (step < 1) throw py::value_error("every must be 1 or more, not " + std::to_string(step));
  return {step, FlagArgument(strict, "strict")};
}

// The walk of index and index_prefix over data.
struct IndexWalk {
  IndexWalk(py::handle data, const SplitRule &rule)
      : View(data), Walked(SplitMessages(View.Bytes(), rule)) {}

  // Must stay declared before Walked, whose initializer reads View's bytes.
  ByteView View;
  Split Walked;
};

}  // namespace

py::array_t<int64_t> Index(py::handle data, py::handle every, py::handle strict) {
  const IndexWalk walk(data, IndexRule(every, strict));
  if (walk.Walked.Faulted) RaiseError(SplitFault(walk.View.Bytes(), walk.Walked));
  return OffsetArray(walk.Walked.Offsets);
}

py::tuple IndexPrefix(py::handle data, py::handle every, py::handle strict) {
  const IndexWalk walk(data, IndexRule(every, strict));
  return py::make_tuple(
      OffsetArray(walk.Walked.Offsets), walk.Walked.End,
      walk.Walked.Faulted ? SplitFault(walk.View.Bytes(), walk.Walked) : py::object(py::none()));
}

py::bytes PackRecord(py::handle record, py::handle check) {
  const CheckLevel level = check ? CheckArgument(check) : CheckLevel::Cut;
  PackScratch scratch;
  FilledRecord &filled = scratch.Filled();
  FillRecord(record, filled);
  char message[MSGFRAME_MAX_PACKED];
  Refusal refusal;
  const int32_t length = PackChecked(filled.Record, filled.Named, level, message, &refusal);
  // A negative length means message holds nothing to return; refusal tells why.
  if (length < 0) RaiseRefusal(refusal, "", py::none());
  return py::bytes(message, static_cast<size_t>(length));
}

}  // namespace msgframe::python
