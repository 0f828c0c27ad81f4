// msgframe unpack: messages into JSON records, through UnPackN.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "commands.h"
#include "frames.h"
#include "in_order_workers.h"
#include "input.h"
#include "messages.h"
#include "shared/bytes.h"
#include "shared/decode_trace.h"
#include "shared/json_text.h"
#include "shared/quiet_readings.h"

namespace msgframe::tool {
namespace {

using namespace msgframe::shared;

std::string FaultOf(std::string_view message) {
  return DescribeFault(*TraceMessage(message).Trace.Stop, message);
}

// With --strict, complains about every quiet reading of the message: true when it has one.
template <class Where>
bool RefusedQuietly(std::string_view message, const Where &where, const ReadOptions &options,
                    BatchOutput &report) {
  if (!options.Strict) return false;
  const std::vector<QuietReading> quiet = QuietReadings(message);
  for (const QuietReading &reading : quiet)
    report.Complain(ComplaintLine(
        "unpack", where() + ": " + DescribeQuietReading(reading, message) + " (--strict)"));
  return !quiet.empty();
}

void WriteRecord(std::string_view message, const MsgRecord &rec, BatchOutput &report) {
  const FieldBits bits = MessageBitmap(message);
  char *end = WriteRecordJson(report.Room(kRecordJsonBound + 1), rec, bits);
  *end++ = '\n';
  report.Wrote(end);
}

// Unpacks the message at the start of bytes (all of it, or the largest message's bytes when its
// end is unknown) and writes its record; its length, or -1 after the complaint about its fault.
int64_t UnpackMessage(std::string_view bytes, uint64_t number, uint64_t place, bool hexLike,
                      const std::string &name, const ReadOptions &options, MsgRecord &rec,
                      BatchOutput &report) {
  const auto where = [&] {
    return name + ": message " + std::to_string(number) + " (from byte " + std::to_string(place) +
           ")";
  };
  const int32_t length = UnPackN(bytes.data(), static_cast<int32_t>(bytes.size()), &rec);
  if (length < 0) {
    report.Complain(ComplaintLine("unpack", where() + ": " + FaultOf(bytes) + HexHint(hexLike)));
    return -1;  // where the next message starts is unknown
  }
  const std::string_view message = bytes.substr(0, static_cast<size_t>(length));
  if (!RefusedQuietly(message, where, options, report)) WriteRecord(message, rec, report);
  return length;
}

void UnpackStreamBatch(const MessageBatch &batch, const std::string &name,
                       const ReadOptions &options, BatchOutput &report) {
  MsgRecord rec;
  for (const MessagePiece &piece : batch.Pieces)
    if (UnpackMessage(batch.View(piece), piece.Number, piece.ByteOrLine, batch.HexLike, name,
                      options, rec, report) < 0)
      break;
}

// One job: each message unpacked where it was read, no measuring walk before; the records are
// written a batch's worth at a time, and all of them before more input is read.
int UnpackStream(Input &input, Progress &progress, BatchLimits limits, const std::string &name,
                 const ReadOptions &options) {
  StreamReader reader(input);
  int status = 0;
  BatchOutput report;
  ComplaintRuns runs("unpack");
  size_t bytes = 0, items = 0;  // since the last report
  const auto emit = [&] {
    report.Emit(runs);
    status = std::max(status, report.Status());
    report.Clear();
    bytes = items = 0;
  };
  MsgRecord rec;
  for (uint64_t number = 1; !OutputFailed(); ++number) {
    if (reader.WillRead() && items > 0) emit();
    const std::string_view rest = reader.Next();
    if (rest.empty()) break;
    const int64_t length = UnpackMessage(rest, number, reader.NextOffset(), reader.HexLike(), name,
                                         options, rec, report);
    if (length < 0) break;
    reader.Take(static_cast<size_t>(length));
    bytes += static_cast<size_t>(length);
    if (++items >= limits.Items || bytes >= limits.Bytes) {
      emit();
      progress.Update(number);
    }
  }
  emit();
  std::string lines;
  runs.End(lines);
  std::fputs(lines.c_str(), stderr);
  return status;
}

// The fault of a hex line's bytes, or "" when they hold exactly one message.
std::string LineFault(std::string_view bytes, int32_t result) {
  if (result < 0)
    return FaultOf(bytes.substr(0, std::min<size_t>(bytes.size(), MSGFRAME_MAX_MESSAGE)));
  const auto length = static_cast<size_t>(result);
  if (length < bytes.size()) return BytesAfterMessage(bytes.size() - length, length);
  return "";
}

void UnpackLineBatch(const MessageBatch &batch, const std::string &name, const ReadOptions &options,
                     BatchOutput &report) {
  MsgRecord rec;
  for (const MessagePiece &piece : batch.Pieces) {
    const auto where = [&] {
      return name + ":" + std::to_string(piece.ByteOrLine) + ": message " +
             std::to_string(piece.Number);
    };
    std::string fault = piece.Faulty ? LongLineFault() : "";
    const std::optional<std::string> bytes =
        piece.Faulty ? std::nullopt : FromHex(batch.View(piece), &fault);
    if (bytes) {
      const std::string_view message = *bytes;
      const int32_t result = UnPackN(
          message.data(),
          static_cast<int32_t>(std::min<size_t>(message.size(), MSGFRAME_MAX_MESSAGE)), &rec);
      fault = LineFault(message, result);
      // A quiet reading first: it may be why bytes follow the message.
      const bool refused =
          result >= 0 &&
          RefusedQuietly(message.substr(0, static_cast<size_t>(result)), where, options, report);
      if (fault.empty()) {
        if (!refused) WriteRecord(message, rec, report);
        continue;
      }
    }
    report.Complain(ComplaintLine("unpack", where() + ": " + fault));
  }
}

// Each frame's message read within the bytes its header counts: a message that disagrees with
// its header, or is malformed, costs only its frame.
void UnpackFrameBatch(const MessageBatch &batch, const std::string &name,
                      const ReadOptions &options, BatchOutput &report) {
  MsgRecord rec;
  for (const MessagePiece &piece : batch.Pieces) {
    const FrameView frame = ViewFrame(options.Frame, batch.View(piece));
    const auto where = [&] {
      return name + ": message " + std::to_string(piece.Number) + " (from byte " +
             std::to_string(MessageStart(options.Frame, frame, piece.ByteOrLine)) + ")";
    };
    const std::string_view message = frame.Message;
    const int32_t result =
        HasMessage(frame) ? UnPackN(message.data(), static_cast<int32_t>(message.size()), &rec) : 0;
    // A quiet reading first: it may be why the message and its header disagree.
    const bool refused =
        HasMessage(frame) && result >= 0 &&
        RefusedQuietly(message.substr(0, static_cast<size_t>(result)), where, options, report);
    const std::string fault = FrameFault(options.Frame, frame, piece.ByteOrLine, result,
                                         result < 0 ? FaultOf(message) : "");
    if (fault.empty()) {
      if (!refused) WriteRecord(message, rec, report);
      continue;
    }
    report.Complain(ComplaintLine("unpack", where() + ": " + fault + FrameHint(batch, piece)));
  }
}

int UnpackFile(const std::string &file, const ReadOptions &options, InOrderWorkers &workers) {
  std::string error;
  const std::unique_ptr<Input> input = Input::Open(file, &error);
  if (!input) {
    Complain("unpack", error);
    return kFailure;
  }
  Progress progress(*input, options.Quiet);
  const std::string name = input->Name();
  const BatchLimits limits = BatchLimitsFor(JobCount(options.Jobs), 2);
  const bool framed = options.Frame != Framing::None;
  if (!options.Hex && !framed && JobCount(options.Jobs) == 1)
    return AfterReading("unpack", *input, UnpackStream(*input, progress, limits, name, options));
  const BatchSink sink = [&](std::shared_ptr<const MessageBatch> batch) {
    workers.Submit([batch, name, &options, framed](BatchOutput &report) {
      if (framed)
        UnpackFrameBatch(*batch, name, options, report);
      else if (options.Hex)
        UnpackLineBatch(*batch, name, options, report);
      else
        UnpackStreamBatch(*batch, name, options, report);
    });
    return !OutputFailed();
  };
  if (framed)
    SplitFrames(*input, options.Frame, progress, limits, sink);
  else if (options.Hex)
    SplitHexLines(*input, progress, limits, sink);
  else
    SplitStream(*input, progress, limits, sink);
  return AfterReading("unpack", *input, workers.Finish());
}

}  // namespace

int RunUnpack(const ReadOptions &options) {
  InOrderWorkers workers(JobCount(options.Jobs), "unpack");
  const int status = ForEachFile("unpack", workers, options.Files, [&](const std::string &file) {
    return UnpackFile(file, options, workers);
  });
  return Finish("unpack", status);
}

}  // namespace msgframe::tool
