// msgframe unpack: messages into JSON records, through UnPackN.
#include <memory>
#include <string>

#include "commands.h"
#include "host/bytes.h"
#include "host/decode_trace.h"
#include "host/explain.h"
#include "host/json_text.h"
#include "input.h"
#include "messages.h"
#include "ordered.h"

namespace msgframe::tool {
namespace {

using namespace msgframe::host;

std::string FaultOf(std::string_view message) {
  return DescribeFault(*TraceMessage(message).Trace.Stop, message);
}

// Writes the message's record, or complains about what --strict refuses; false then.
template <class Where>
bool WriteRecord(std::string_view message, const MsgRecord &rec, const Where &where,
                 const ReadOptions &options, Report &report) {
  if (options.Strict) {
    const std::vector<QuietReading> quiet = QuietReadings(message);
    for (const QuietReading &reading : quiet)
      report.Complain(
          ComplaintLine("unpack", where() + ": " + DescribeQuietReading(reading) + " (--strict)"));
    if (!quiet.empty()) return false;
  }
  const FieldBits bits = LoadBitmap(reinterpret_cast<const unsigned char *>(message.data()) + 4);
  char *end = WriteRecordJson(report.Room(kRecordJsonBound + 1), rec, bits);
  *end++ = '\n';
  report.Wrote(end);
  return true;
}

Report UnpackStreamBatch(const MessageBatch &batch, const std::string &name,
                         const ReadOptions &options) {
  Report report;
  MsgRecord rec;
  for (const MessagePiece &piece : batch.Pieces) {
    const std::string_view message = batch.View(piece);
    const auto where = [&] {
      return name + ": message " + std::to_string(piece.Number) + " (from byte " +
             std::to_string(piece.Place) + ")";
    };
    if (piece.Faulty) {
      report.Complain(ComplaintLine("unpack", where() + ": " + FaultOf(message) + HexHint(batch)));
      break;  // where the next message starts is unknown
    }
    UnPackN(message.data(), static_cast<int32_t>(message.size()), &rec);
    WriteRecord(message, rec, where, options, report);
  }
  report.Settle();
  return report;
}

// The fault of a hex line's bytes, or "" when they hold exactly one message.
std::string LineFault(std::string_view bytes, int32_t result) {
  if (result < 0)
    return FaultOf(bytes.substr(0, std::min<size_t>(bytes.size(), MSGFRAME_MAX_MESSAGE)));
  const auto length = static_cast<size_t>(result);
  if (length < bytes.size())
    return ByteCount(bytes.size() - length) + " after the end of the message at byte " +
           std::to_string(length);
  return "";
}

Report UnpackLineBatch(const MessageBatch &batch, const std::string &name,
                       const ReadOptions &options) {
  Report report;
  MsgRecord rec;
  for (const MessagePiece &piece : batch.Pieces) {
    const auto where = [&] {
      return name + ":" + std::to_string(piece.Place) + ": message " + std::to_string(piece.Number);
    };
    std::string fault;
    const std::optional<std::string> bytes = FromHex(batch.View(piece), &fault);
    if (bytes) {
      const std::string_view message = *bytes;
      const int32_t result = UnPackN(
          message.data(),
          static_cast<int32_t>(std::min<size_t>(message.size(), MSGFRAME_MAX_MESSAGE)), &rec);
      fault = LineFault(message, result);
      if (fault.empty()) {
        WriteRecord(message, rec, where, options, report);
        continue;
      }
    }
    report.Complain(ComplaintLine("unpack", where() + ": " + fault));
  }
  report.Settle();
  return report;
}

int UnpackFile(const std::string &file, const ReadOptions &options) {
  std::string error;
  const std::unique_ptr<Input> input = Input::Open(file, &error);
  if (!input) {
    Complain("unpack", error);
    return kFailure;
  }
  Ordered ordered(JobCount(options.Jobs));
  Progress progress(*input, options.Quiet);
  const std::string name = input->Name();
  const BatchSink sink = [&](std::shared_ptr<const MessageBatch> batch) {
    ordered.Submit([batch, &name, &options] {
      return options.Hex ? UnpackLineBatch(*batch, name, options)
                         : UnpackStreamBatch(*batch, name, options);
    });
  };
  const BatchLimits limits = BatchLimitsFor(JobCount(options.Jobs), 2);
  if (options.Hex)
    SplitHexLines(*input, progress, limits, sink);
  else
    SplitStream(*input, progress, limits, sink);
  return ordered.Finish();
}

}  // namespace

int RunUnpack(const ReadOptions &options) {
  const int status = ForEachFile(
      options.Files, [&](const std::string &file) { return UnpackFile(file, options); });
  return Finish("unpack", status);
}

}  // namespace msgframe::tool
