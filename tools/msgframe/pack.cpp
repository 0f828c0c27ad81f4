// msgframe pack: JSON records into messages, through the host's checks and PackN.
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>

#include "commands.h"
#include "frames.h"
#include "shared/bytes.h"
#include "shared/check.h"
#include "input.h"
#include "json_records.h"
#include "ordered.h"

namespace msgframe::tool {
namespace {

using namespace msgframe::shared;

// Packs a batch of records, each reported with its place when it fails.
void PackBatch(const RecordBatch &batch, const std::string &name, const PackOptions &options,
               Report &report) {
  thread_local RecordParser parser;
  std::string &out = report.Out();
  MsgRecord rec;
  MemberSet named = 0;
  std::string fault;
  char message[MSGFRAME_MAX_PACKED];
  uint64_t number = batch.FirstNumber;
  for (const RecordSpan &span : batch.Records) {
    fault = span.Fault;
    if (fault.empty()) {
      const std::string_view text(batch.Text.data() + span.Begin, span.End - span.Begin);
      if (parser.Parse(text, span.Line, rec, named, fault)) {
        Refusal refusal;
        const int32_t length = PackChecked(rec, named, options.Check, message, &refusal);
        if (length >= 0) {
          if (options.Hex)
            out.append(ToHex({message, static_cast<size_t>(length)})).push_back('\n');
          else
            AppendFramed(options.Frame, {message, static_cast<size_t>(length)}, out);
        } else {
          fault = std::move(refusal.Message);
        }
      }
    }
    if (!fault.empty())
      report.Complain(ComplaintLine(
          "pack", RecordPlace(name, span) + ": record " + std::to_string(number) + ": " + fault));
    ++number;
  }
}

int PackFile(const std::string &file, const PackOptions &options, Ordered &ordered) {
  std::string error;
  const std::unique_ptr<Input> input = Input::Open(file, &error);
  if (!input) {
    Complain("pack", error);
    return kFailure;
  }
  Progress progress(*input, options.Quiet);
  RecordSplitter splitter;
  auto batch = std::make_shared<RecordBatch>();
  uint64_t records = 0;
  const auto submit = [&] {
    records += batch->Records.size();
    std::shared_ptr<const RecordBatch> full = std::move(batch);
    ordered.Submit([full, &input, &options](Report &report) {
      PackBatch(*full, input->Name(), options, report);
    });
    batch = std::make_shared<RecordBatch>();
    batch->FirstNumber = records + 1;
  };
  const BatchLimits limits = BatchLimitsFor(JobCount(options.Jobs), 2);
  std::string chunk;
  for (bool more = true; more && OutputFault().empty();) {
    chunk.clear();
    more = input->ReadMore(chunk);
    // The chunk goes to the splitter a batch's worth at a time, so that no batch takes more.
    for (size_t at = 0; at < chunk.size(); at += limits.Bytes) {
      splitter.Feed(std::string_view(chunk).substr(at, limits.Bytes), *batch);
      if (batch->Text.size() >= limits.Bytes || batch->Records.size() >= limits.Items) submit();
    }
    if (!more) {
      splitter.End(*batch);
      if (!batch->Records.empty()) submit();
    }
    progress.Update(records);
  }
  return AfterReading("pack", *input, ordered.Finish());
}

}  // namespace

int RunPack(const PackOptions &options) {
  if (!options.Hex && isatty(STDOUT_FILENO)) {
    Complain("pack",
             options.Frame == Framing::None
                 ? "binary messages are not written to a terminal; redirect them or use --hex"
                 : "binary frames are not written to a terminal; redirect them");
    return kUsageError;
  }
  Ordered ordered(JobCount(options.Jobs), "pack");
  const int status = ForEachFile(
      options.Files, [&](const std::string &file) { return PackFile(file, options, ordered); });
  return Finish("pack", status);
}

}  // namespace msgframe::tool
