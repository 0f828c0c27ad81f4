/*
 * Turns Python arguments into calls on the decoder and packer, and their results into dicts, bytes
 * and offset arrays. Single messages go through UnpackAt, which decodes and picks the error to
 * raise; RecordAt, MessageRecord and Unpack then build the dict from what it filled. Index either
 * splits bare messages or walks frames with a FrameStarts sink, in batches without the GIL.
 * PackRecord goes the other way, placing the packed message behind its frame header.
 */
#include "messages.h"

#include <algorithm>

#include "arguments.h"
#include "dict_records.h"
#include "errors.h"
#include "long_calls.h"
#include "msgframe.h"
#include "objects.h"
#include "record_dicts.h"
#include "shared/check.h"
#include "shared/decode_trace.h"
#include "shared/explain.h"
#include "shared/framings.h"
#include "shared/quiet_readings.h"
#include "shared/units.h"
#include "splitting.h"
#include "unit_walk.h"
#include "walk_records.h"

namespace msgframe::python {

using namespace shared;

namespace {

struct Unpacked {
  MsgRecord Record;
  // Read only when units were asked for; otherwise RecordDict gets a null pointer in its place.
  MessageUnits Units;
  // Counted from the start of the data given to UnpackAt, not from the message.
  size_t End;
};

// The message at data[start]; with strict a quiet reading is refused as a fault is, with units an
// amount that travels as no whole number of units.
void UnpackAt(std::string_view data, size_t start, size_t index, bool strict, bool units,
              Unpacked &unpacked) {
  // The cap keeps the int32_t cast below independent of the buffer's size. A start equal to the
  // data's size gives an empty view; one past it makes substr throw.
  const std::string_view message = data.substr(start, MSGFRAME_MAX_MESSAGE);
  const int32_t result =
      units ? UnpackUnits(message, unpacked.Record, unpacked.Units)
            : UnPackN(message.data(), static_cast<int32_t>(message.size()), &unpacked.Record);
  if (result < 0) RaiseError(DecodeFault(message, start, index));
  // A result that is not negative is the message's length: with start 100 and result 40, read
  // covers bytes 100 to 139 and End becomes 140.
  const std::string_view read = message.substr(0, static_cast<size_t>(result));
  // The order decides which error a message with several troubles gets: a decoding fault first,
  // then a quiet reading, then the units.
  if (strict && FirstQuietReading(read)) RaiseError(QuietFault(read, start, index));
  if (units && unpacked.Units.Refused != 0) RaiseError(UnitsFault(read, start, index));
  unpacked.End = start + static_cast<size_t>(result);
}

// A null handle stands for the argument left out and means no units.
bool UnitsArgument(py::handle amounts) {
  return amounts.ptr() != nullptr && AmountsArgument(amounts);
}

}  // namespace

RecordRead RecordAt(std::string_view data, size_t start, size_t index, bool strict, bool units) {
  Unpacked unpacked;
  UnpackAt(data, start, index, strict, units, unpacked);
  return {RecordDict(unpacked.Record, MessageBitmap(data.substr(start)),
                     units ? &unpacked.Units : nullptr),
          unpacked.End};
}

py::dict MessageRecord(std::string_view message, size_t start, size_t index, bool units) {
  Unpacked unpacked;
  UnpackAt(message, 0, index, false, units, unpacked);
  // The walk had measured message as exactly one message, so another length now is taken as a
  // write to the buffer in between.
  if (unpacked.End != message.size())
    throw py::value_error(MessageTitle(start, index) + ": the data changed while it was read");
  return RecordDict(unpacked.Record, MessageBitmap(message), units ? &unpacked.Units : nullptr);
}

py::tuple UnpackFrom(py::handle data, py::handle offset, py::handle index, py::handle strict,
                     py::handle amounts) {
  const bool refuseQuiet = FlagArgument(strict, "strict");
  const bool units = UnitsArgument(amounts);
  const int64_t number = IntegerArgument(index, "index");
  // Holds the buffer until the return, since bytes points into it.
  const ByteView view(data);
  const std::string_view bytes = view.Bytes();
  // A negative index counts as 0.
  const RecordRead read =
      RecordAt(bytes, CheckedOffset(IntegerArgument(offset, "offset"), bytes.size()),
               static_cast<size_t>(std::max<int64_t>(number, 0)), refuseQuiet, units);
  return py::make_tuple(read.Record, read.End);
}

py::dict Unpack(py::handle data, py::handle strict, py::handle amounts) {
  const bool refuseQuiet = FlagArgument(strict, "strict");
  const bool units = UnitsArgument(amounts);
  const ByteView view(data);
  const std::string_view bytes = view.Bytes();
  // A quiet reading comes before the bytes after the message: it may be why they are there.
  Unpacked unpacked;
  UnpackAt(bytes, 0, 0, refuseQuiet, units, unpacked);
  // Built before the check for bytes left over, because that error carries the finished record.
  py::dict record =
      RecordDict(unpacked.Record, MessageBitmap(bytes), units ? &unpacked.Units : nullptr);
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
  // With a step of 0, FrameStarts' countdown would pass from 0 to -1 and miss the frames after the
  // first.
  if (step < 1) throw py::value_error("every must be 1 or more, not " + std::to_string(step));
  return {step, FlagArgument(strict, "strict")};
}

// Frames walked a batch, between two checks for signals.
constexpr uint64_t kBatchWalkedUnits = 262144;

}  // namespace

namespace {

// index's walk over framed data: the start of every every-th frame.
class FrameStarts : public WalkSink {
 public:
  FrameStarts(const ReadRules &rules, int64_t every) : rules_(rules), every_(every) {}

  // Runs without the GIL, so it may touch only C++ state.
  void OnRow(const Row &row, std::string_view) override {
    // With every 3 the countdown reads 0, 2, 1, 0 at successive frames, so frames 0, 3 and 6 are
    // kept.
    if (countdown_ == 0) {
      Starts.push_back(static_cast<int64_t>(row.Place.Start));
      countdown_ = every_;
    }
    --countdown_;
  }
  void OnFault(const FaultAt &fault, std::string_view unit) override {
    // The walk runs with the GIL released, and making the error object needs it. The error is only
    // stored here; Index raises it once the walk has ended.
    const py::gil_scoped_acquire acquire;
    Error = FaultError(fault, unit, rules_);
  }
  void OnResumed(int64_t) override {}

  std::vector<int64_t> Starts;
  py::object Error;

 private:
  // Held by reference, so the rules must outlive the sink.
  const ReadRules &rules_;
  int64_t every_, countdown_ = 0;
};

}  // namespace

py::array_t<int64_t> Index(py::handle data, py::handle every, py::handle strict, py::handle frame) {
  const SplitRule rule = IndexRule(every, strict);
  const Framing framing = FramingArgument(frame);
  const ByteView view(data);
  if (framing == Framing::None) {
    const Split split = SplitMessages(view.Bytes(), rule);
    if (split.Faulted) RaiseError(SplitFault(view.Bytes(), split));
    return OffsetArray(split.Offsets);
  }
  ReadRules rules;
  rules.Frame = framing;
  rules.Strict = rule.Strict;
  Walker walker(rules, 0, UINT64_MAX);
  FrameStarts starts(rules, rule.Every);
  // Each round passes the same arguments, so the walker itself carries its place from batch to
  // batch. A signal handler that raises ends the call between two rounds.
  Interruptibly([&] {
    walker.Walk(view.Bytes(), 0, true, starts, kBatchWalkedUnits);
    return !walker.Ended();
  });
  // The starts gathered before a fault are dropped with the error.
  if (starts.Error) RaiseError(starts.Error);
  return OffsetArray(starts.Starts);
}

py::bytes PackRecord(py::handle record, py::handle check, py::handle amounts, py::handle frame) {
  const CheckLevel level = check ? CheckArgument(check) : CheckLevel::Cut;
  const bool units = UnitsArgument(amounts);
  const Framing framing = frame.ptr() != nullptr ? FramingArgument(frame) : Framing::None;
  PackScratch scratch;
  FilledRecord &filled = scratch.Filled();
  FillRecord(record, filled, units);
  const size_t header = HeaderSize(framing);
  // Room for the largest header and message together, whatever the framing.
  char message[kLargestHeader + MSGFRAME_MAX_PACKED];
  Refusal refusal;
  // Packed behind the space kept for the header, which needs the length and so is written last.
  // With a 4-byte header and a length of 50, the message starts at byte 4 and 54 bytes are
  // returned.
  const int32_t length =
      units ? PackUnits(filled.Record, filled.Named, filled.Units, filled.UnitsGiven, level,
                        message + header, &refusal)
            : PackChecked(filled.Record, filled.Named, level, message + header, &refusal);
  // Must come before the casts to size_t, which would turn a negative length into a huge one.
  if (length < 0) RaiseRefusal(refusal, "", py::none());
  WriteHeader(framing, static_cast<size_t>(length), message);
  return py::bytes(message, header + static_cast<size_t>(length));
}

}  // namespace msgframe::python
