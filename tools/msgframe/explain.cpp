// msgframe explain: messages field by field, as the decoder's own walk reads them.
#include <memory>
#include <string>
#include <utility>

#include "commands.h"
#include "frames.h"
#include "in_order_workers.h"
#include "input.h"
#include "messages.h"
#include "shared/bytes.h"
#include "shared/explain.h"

namespace msgframe::tool {
namespace {

using namespace msgframe::shared;

// "message 2 (file, from byte 58)", naming the file when it is not standard input.
std::string Title(const std::string &name, uint64_t number, const std::string &place) {
  const std::string file = name == "<stdin>" ? "" : name + ", ";
  return "message " + std::to_string(number) + " (" + file + place + ")";
}

// Shows one message and complains about its fault and, with --strict, its quiet readings.
void ShowMessage(std::string_view bytes, bool whole, const std::string &title,
                 const std::string &where, const std::string &hint, const ReadOptions &options,
                 BatchOutput &report) {
  const Explanation explained = ExplainMessage(bytes, whole);
  // The text goes out before the complaints below, and Complain marks the place reached so far, so
  // each complaint follows the message it is about. A complaint also makes the batch's status 1.
  report.Out() += title + "\n" + explained.Text;
  if (options.Strict)
    for (const QuietReading &reading : explained.Quiet)
      report.Complain(ComplaintLine(
          "explain", where + ": " + DescribeQuietReading(reading, bytes) + " (--strict)"));
  if (!explained.Fault.empty())
    report.Complain(ComplaintLine("explain", where + ": " + explained.Fault + hint));
}

// A frame: its header's line, then its message as ShowMessage shows one, its fault judged
// against the header.
void ExplainFrame(const MessageBatch &batch, const MessagePiece &piece, const std::string &name,
                  const ReadOptions &options, BatchOutput &report) {
  const FrameView frame = ViewFrame(options.Frame, batch.View(piece));
  const std::string from =
      "from byte " + std::to_string(MessageStart(options.Frame, frame, piece.ByteOrLine));
  const std::string where = name + ": message " + std::to_string(piece.Number) + " (" + from + ")";
  std::string &out = report.Out();
  out += Title(name, piece.Number, from) + "\n" + FrameLine(options.Frame, frame, piece.ByteOrLine);
  Explanation explained;
  int32_t result = 0;
  // Without a message, explained stays empty and result 0, and FrameFault is given them so.
  if (HasMessage(frame)) {
    explained = ExplainMessage(frame.Message, false);
    result = MsgFrameMeasure(frame.Message.data(), static_cast<int32_t>(frame.Message.size()));
    // The message's own fault is part of the frame's, shown in its place.
    const std::string faultLine = "fault: " + explained.Fault + "\n";
    // Cut only when the text really ends with this line, so that the frame's one fault, written
    // below, stands last. A fault "x" takes "fault: x\n", 9 bytes, off the end.
    if (!explained.Fault.empty() && explained.Text.ends_with(faultLine))
      explained.Text.resize(explained.Text.size() - faultLine.size());
    out += explained.Text;
  }
  const std::string fault =
      FrameFault(options.Frame, frame, piece.ByteOrLine, result, explained.Fault);
  if (!fault.empty()) out += "fault: " + fault + "\n";
  if (options.Strict)
    for (const QuietReading &reading : explained.Quiet)
      report.Complain(ComplaintLine(
          "explain", where + ": " + DescribeQuietReading(reading, frame.Message) + " (--strict)"));
  if (!fault.empty())
    report.Complain(ComplaintLine("explain", where + ": " + fault + FrameHint(batch, piece)));
}

// separate: a blank line first, as between files.
void ExplainBatch(const MessageBatch &batch, const std::string &name, bool separate,
                  const ReadOptions &options, BatchOutput &report) {
  const bool hex = options.Hex;
  if (separate) report.Out() += '\n';
  for (const MessagePiece &piece : batch.Pieces) {
    // Message 1 gets no blank line here: separate has put one out already when an earlier file had
    // messages.
    if (piece.Number > 1) report.Out() += '\n';
    if (options.Frame != Framing::None) {
      ExplainFrame(batch, piece, name, options, report);
      continue;
    }
    const std::string number = "message " + std::to_string(piece.Number);
    if (!hex) {
      // ByteOrLine is a byte offset here, but a line number for hex input below.
      const std::string from = "from byte " + std::to_string(piece.ByteOrLine);
      ShowMessage(batch.View(piece), false, Title(name, piece.Number, from),
                  name + ": " + number + " (" + from + ")",
                  piece.Faulty ? HexHint(batch.HexLike) : "", options, report);
      continue;
    }
    const std::string where = name + ":" + std::to_string(piece.ByteOrLine) + ": " + number;
    // With hex input a piece is a line, and Faulty means it was too long, so it is not decoded;
    // otherwise FromHex puts its reason into fault. Either way the line costs one complaint and
    // the loop goes on to the next.
    std::string fault = piece.Faulty ? LongLineFault() : "";
    const std::optional<std::string> bytes =
        piece.Faulty ? std::nullopt : FromHex(batch.View(piece), &fault);
    if (!bytes) {
      report.Complain(ComplaintLine("explain", where + ": " + fault));
      continue;
    }
    ShowMessage(*bytes, true, Title(name, piece.Number, "line " + std::to_string(piece.ByteOrLine)),
                where, "", options, report);
  }
}

// A blank line goes between files, before the first output of each but the first.
int ExplainFile(const std::string &file, const ReadOptions &options, InOrderWorkers &workers,
                bool &written) {
  std::string error;
  const std::unique_ptr<Input> input = Input::Open(file, &error);
  if (!input) {
    Complain("explain", error);
    return kFailure;
  }
  Progress progress(*input, options.Quiet);
  const std::string name = input->Name();
  bool first = true;
  const BatchSink sink = [&](std::shared_ptr<const MessageBatch> batch) {
    // Decided here, in the input's order, and not in the batch, which may run on a worker. The
    // first file's first batch finds written false and gets no blank line; its second finds first
    // false, so written is not touched; the second file's first batch finds both true. A file that
    // yields no batch leaves written alone.
    const bool separate = std::exchange(first, false) && std::exchange(written, true);
    // The batch may run after this call of sink has returned: it holds the MessageBatch and name
    // itself, but options only by reference, so options must outlast the workers.
    workers.Submit([batch, name, &options, separate](BatchOutput &report) {
      ExplainBatch(*batch, name, separate, options, report);
    });
    return !OutputFailed();
  };
  // The job count is the one the workers were made with, since the limits share out a fixed total
  // among the batches held at once; the 16 makes each batch smaller still.
  const BatchLimits limits = BatchLimitsFor(JobCount(options.Jobs), 16);
  if (options.Frame != Framing::None)
    SplitFrames(*input, options.Frame, progress, limits, sink);
  else if (options.Hex)
    SplitHexLines(*input, progress, limits, sink);
  else
    SplitStream(*input, progress, limits, sink);
  // workers.Finish() is an argument, so the file's reports are all out before AfterReading
  // complains of a read fault.
  return AfterReading("explain", *input, workers.Finish());
}

}  // namespace

int RunExplain(const ReadOptions &options) {
  // This flag and the workers last over all the files: the blank lines depend on what earlier
  // files gave, and the threads are started once.
  bool written = false;
  InOrderWorkers workers(JobCount(options.Jobs), "explain");
  const int status = ForEachFile("explain", workers, options.Files, [&](const std::string &file) {
    return ExplainFile(file, options, workers, written);
  });
  return Finish("explain", status);
}

}  // namespace msgframe::tool
