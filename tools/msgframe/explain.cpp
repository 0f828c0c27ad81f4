// msgframe explain: messages field by field, as the decoder's own walk reads them.
#include <memory>
#include <string>
#include <utility>

#include "commands.h"
#include "host/bytes.h"
#include "host/explain.h"
#include "input.h"
#include "messages.h"
#include "ordered.h"

namespace msgframe::tool {
namespace {

using namespace msgframe::host;

// "message 2 (file, from byte 58)", naming the file when it is not standard input.
std::string Title(const std::string &name, uint64_t number, const std::string &place) {
  const std::string file = name == "<stdin>" ? "" : name + ", ";
  return "message " + std::to_string(number) + " (" + file + place + ")";
}

// Shows one message and complains about its fault and, with --strict, its quiet readings.
void ShowMessage(std::string_view bytes, bool whole, const std::string &title,
                 const std::string &where, const std::string &hint, const ReadOptions &options,
                 Report &report) {
  const Explanation explained = ExplainMessage(bytes, whole);
  report.Out() += title + "\n" + explained.Text;
  if (options.Strict)
    for (const QuietReading &reading : explained.Quiet)
      report.Complain(
          ComplaintLine("explain", where + ": " + DescribeQuietReading(reading) + " (--strict)"));
  if (!explained.Fault.empty())
    report.Complain(ComplaintLine("explain", where + ": " + explained.Fault + hint));
}

Report ExplainBatch(const MessageBatch &batch, const std::string &name, bool hex,
                    const ReadOptions &options) {
  Report report;
  for (const MessagePiece &piece : batch.Pieces) {
    const std::string number = "message " + std::to_string(piece.Number);
    if (piece.Number > 1) report.Out() += '\n';
    if (!hex) {
      const std::string from = "from byte " + std::to_string(piece.Place);
      ShowMessage(batch.View(piece), false, Title(name, piece.Number, from),
                  name + ": " + number + " (" + from + ")", piece.Faulty ? HexHint(batch) : "",
                  options, report);
      continue;
    }
    const std::string where = name + ":" + std::to_string(piece.Place) + ": " + number;
    std::string fault;
    const std::optional<std::string> bytes = FromHex(batch.View(piece), &fault);
    if (!bytes) {
      report.Complain(ComplaintLine("explain", where + ": " + fault));
      continue;
    }
    ShowMessage(*bytes, true, Title(name, piece.Number, "line " + std::to_string(piece.Place)),
                where, "", options, report);
  }
  return report;
}

int ExplainFile(const std::string &file, const ReadOptions &options) {
  std::string error;
  const std::unique_ptr<Input> input = Input::Open(file, &error);
  if (!input) {
    Complain("explain", error);
    return kFailure;
  }
  Ordered ordered(JobCount(options.Jobs));
  Progress progress(*input, options.Quiet);
  const std::string name = input->Name();
  const BatchSink sink = [&](std::shared_ptr<const MessageBatch> batch) {
    ordered.Submit(
        [batch, &name, &options] { return ExplainBatch(*batch, name, options.Hex, options); });
  };
  if (options.Hex)
    SplitHexLines(*input, progress, sink);
  else
    SplitStream(*input, progress, sink);
  return ordered.Finish();
}

}  // namespace

int RunExplain(const ReadOptions &options) {
  bool first = true;
  const int status = ForEachFile(options.Files, [&](const std::string &file) {
    if (!std::exchange(first, false)) std::fputs("\n", stdout);
    return ExplainFile(file, options);
  });
  return Finish("explain", status);
}

}  // namespace msgframe::tool
