// msgframe pack: JSON records into messages, through the host's checks and PackN.
//
// The input is read in batches cut where a record starts a line (NextRecordStart), each read
// whole by a worker with WholeRecords at simdjson's speed and its records packed there. What only
// the order of the batches tells (the records' numbers and lines, whether the splitter stands
// between records where the batch starts) is settled when the batch's turn comes to be written;
// a batch that holds anything but records that read is then read again, by the RecordSplitter
// and a RecordParser, which cut out what it holds and name what is wrong record by record.
// Input with no place to cut within a few batches (one array of records, a line of megabytes)
// goes to the splitter as it is read, the batches before it written first, and the records it
// cuts out to the workers, until a place to cut comes where the splitter is between records.
#include <unistd.h>

#include <memory>
#include <new>
#include <string>
#include <utility>

#include "commands.h"
#include "frames.h"
#include "in_order_workers.h"
#include "input.h"
#include "json_records.h"
#include "shared/bytes.h"
#include "shared/check.h"

namespace msgframe::tool {
namespace {

using namespace msgframe::shared;

std::string RecordComplaint(const std::string &name, const RecordSpan &span, uint64_t number,
                            const std::string &fault) {
  return ComplaintLine(
      "pack", RecordPlace(name, span) + ": record " + std::to_string(number) + ": " + fault);
}

// Packs rec into the report, as it stands or as a hex line; "" then, else why it is refused (and
// nothing is written).
std::string PackRecord(const MsgRecord &rec, MemberSet named, const PackOptions &options,
                       BatchOutput &report) {
  Refusal refusal;
  if (!options.Hex) {
    const size_t header = HeaderSize(options.Frame);
    char *room = report.Room(header + MSGFRAME_MAX_PACKED);
    const int32_t length = PackChecked(rec, named, options.Check, room + header, &refusal);
    if (length < 0) return std::move(refusal.Message);
    WriteHeader(options.Frame, static_cast<size_t>(length), room);
    report.Wrote(room + header + length);
    return "";
  }
  char message[MSGFRAME_MAX_PACKED];
  const int32_t length = PackChecked(rec, named, options.Check, message, &refusal);
  if (length < 0) return std::move(refusal.Message);
  char *end =
      WriteHex(report.Room(2 * MSGFRAME_MAX_PACKED + 1), {message, static_cast<size_t>(length)});
  *end++ = '\n';
  report.Wrote(end);
  return "";
}

// Packs a batch the splitter cut, each record reported with its place when it fails.
void PackBatch(const RecordBatch &batch, const std::string &name, const PackOptions &options,
               BatchOutput &report) {
  RecordParser &parser = report.Cache().Get<RecordParser>();
  MsgRecord rec;
  MemberSet named = 0;
  std::string fault;
  uint64_t number = batch.FirstNumber;
  for (const RecordSpan &span : batch.Records) {
    fault = span.Fault;
    if (fault.empty()) {
      const std::string_view text(batch.Text.data() + span.Begin, span.End - span.Begin);
      if (parser.Parse(text, span.Line, rec, named, fault))
        fault = PackRecord(rec, named, options, report);
    }
    if (!fault.empty()) report.Complain(RecordComplaint(name, span, number, fault));
    ++number;
  }
}

// A batch cut where a record starts, read whole by a worker, and what the worker found there
// for its settling.
struct WholeBatch {
  std::shared_ptr<const char> Bytes;  // its first byte, keeping the buffer
  size_t Size = 0;
  bool Last = false;  // the input ends with it
  size_t Most = 0;    // records it may hold
  bool Read = false;  // it held records that read and nothing else
  size_t Records = 0;
  size_t Lines = 0;  // the line ends in it
  // A record refused, its place as far as the batch tells it: the data written before it in
  // the report, its index in the batch and the line ends before its first and last byte.
  struct Refused {
    size_t At, Index, Line, LastLine;
    std::string Fault;
  };
  std::vector<Refused> Refusals;

  std::string_view Text() const { return {Bytes.get(), Size}; }
};

void PackWhole(WholeBatch &batch, const PackOptions &options, BatchOutput &report) {
  WholeRecords &reader = report.Cache().Get<WholeRecords>();
  const std::string_view text = batch.Text();
  LineCounter lines(text);  // only for the records refused, and the batch's end
  batch.Read = reader.Read(
      text, batch.Most, [&](const MsgRecord &rec, MemberSet named, size_t begin, size_t end) {
        std::string fault = PackRecord(rec, named, options, report);
        if (!fault.empty()) {
          const size_t line = lines.Before(begin);
          batch.Refusals.push_back(
              {report.Size(), batch.Records, line, lines.Before(end), std::move(fault)});
        }
        ++batch.Records;
      });
  if (batch.Read) batch.Lines = lines.Before(text.size());
}

// One file packed: the batches cut out of it in turn, and what is settled in their order.
class FilePacker {
 public:
  FilePacker(Input &input, const PackOptions &options, InOrderWorkers &workers)
      : input_(input),
        name_(input.Name()),
        options_(options),
        workers_(workers),
        limits_(BatchLimitsFor(JobCount(options.Jobs), 2)),
        region_(4 * limits_.Bytes),
        want_(limits_.Bytes),
        progress_(input, options.Quiet) {}

  int Run();

 private:
  int Read();
  void SubmitWhole(SharedText &text, size_t size, bool last);
  void Settle(const WholeBatch &whole, BatchOutput &report);
  void Split(std::string_view text);
  void SubmitSplit();

  Input &input_;
  const std::string name_;
  const PackOptions &options_;
  InOrderWorkers &workers_;
  const BatchLimits limits_;
  // The bytes after which a batch is cut at the next record start, and the most read without one
  // before the splitter takes over.
  const size_t region_;
  size_t want_;
  size_t searched_ = 0;  // the bytes of the text's rest searched for a record start, less one
  Progress progress_;
  RecordSplitter splitter_;
  std::shared_ptr<RecordBatch> split_ = std::make_shared<RecordBatch>();  // being cut out
  uint64_t records_ = 0;  // settled or cut out so far
  int status_ = kSuccess;
};

int FilePacker::Run() {
  try {
    return Read();
  } catch (const std::bad_alloc &) {
    workers_.EmitWhatCan();  // while this packer, which settles them, is still there
    return RanOutOfMemory("pack", name_);
  }
}

int FilePacker::Read() {
  SharedText text(input_, region_, kJsonPadding);
  for (bool splitting = false; !OutputFailed();) {
    const std::string_view rest = text.Rest();
    if (!splitting) {
      // The bytes searched before are not searched again, but for their last line end, which
      // had no byte after it yet.
      const size_t from = std::max(want_, searched_);
      size_t cut = std::string::npos;
      if (rest.size() > from) {
        cut = NextRecordStart(rest, from);
        searched_ = rest.size() - 1;
      }
      if (cut != std::string::npos) {
        SubmitWhole(text, cut, false);
        continue;
      }
      if (text.Ended()) {
        SubmitWhole(text, rest.size(), true);
        break;
      }
      if (rest.size() < region_) {
        text.ReadMore();
        continue;
      }
      // No record starts a line in all these bytes: the splitter reads on, once what comes before
      // is settled.
      status_ = std::max(status_, workers_.Flush());
      splitting = true;
    }
    const size_t cut = NextRecordStart(rest, 0);
    searched_ = 0;
    if (cut != std::string::npos) {
      Split(rest.substr(0, cut));
      text.Take(cut);
      if (splitter_.Between()) {
        SubmitSplit();
        splitting = false;
      }
      continue;
    }
    Split(rest);
    text.Take(rest.size());
    if (!text.ReadMore()) {
      while (!splitter_.End(*split_, limits_.Items))
        SubmitSplit();
      SubmitSplit();
      break;
    }
  }
  return AfterReading("pack", input_, std::max(status_, workers_.Finish()));
}

void FilePacker::SubmitWhole(SharedText &text, size_t size, bool last) {
  auto whole = std::make_shared<WholeBatch>();
  whole->Bytes = text.Take(size);
  searched_ = 0;
  whole->Size = size;
  whole->Last = last;
  whole->Most = limits_.Items;
  workers_.Submit(
      [whole, &options = options_](BatchOutput &report) { PackWhole(*whole, options, report); },
      [whole, this](BatchOutput &report) { Settle(*whole, report); });
}

void FilePacker::Settle(const WholeBatch &whole, BatchOutput &report) {
  size_t records = whole.Records;
  if (whole.Read && splitter_.Between()) {
    const size_t line = splitter_.Line();
    for (const WholeBatch::Refused &refused : whole.Refusals)
      report.ComplainAt(
          refused.At,
          RecordComplaint(name_, RecordSpan{line + refused.Line, line + refused.LastLine, 0, 0, ""},
                          records_ + 1 + refused.Index, refused.Fault));
    splitter_.Skip(whole.Lines);
  } else {
    // Read again, as the splitter cuts it.
    report.Clear();
    RecordBatch batch;
    batch.FirstNumber = records_ + 1;
    splitter_.Feed(whole.Text(), batch);
    if (whole.Last) splitter_.End(batch);
    PackBatch(batch, name_, options_, report);
    records = batch.Records.size();
  }
  records_ += records;
  // Batches of about half the records a batch may hold, as far as the records so far tell.
  if (records > 0)
    want_ = std::clamp<size_t>(whole.Size / records * limits_.Items / 2, 1, limits_.Bytes);
  progress_.Update(records_);
}

// Feeds the splitter a batch's worth at a time, so that no batch takes more bytes, and no more
// records than a batch holds: input dense with faults cuts out a record a byte.
void FilePacker::Split(std::string_view text) {
  for (size_t at = 0; at < text.size(); at += limits_.Bytes) {
    splitter_.Feed(text.substr(at, limits_.Bytes), *split_, limits_.Items);
    while (splitter_.Held()) {
      SubmitSplit();
      splitter_.Feed({}, *split_, limits_.Items);
    }
    if (split_->Text.size() >= limits_.Bytes || split_->Records.size() >= limits_.Items)
      SubmitSplit();
  }
}

void FilePacker::SubmitSplit() {
  if (split_->Records.empty()) return;
  split_->FirstNumber = records_ + 1;
  records_ += split_->Records.size();
  std::shared_ptr<const RecordBatch> full = std::move(split_);
  workers_.Submit([full, name = name_, &options = options_](BatchOutput &report) {
    PackBatch(*full, name, options, report);
  });
  split_ = std::make_shared<RecordBatch>();
  progress_.Update(records_);
}

int PackFile(const std::string &file, const PackOptions &options, InOrderWorkers &workers) {
  std::string error;
  const std::unique_ptr<Input> input = Input::Open(file, &error);
  if (!input) {
    Complain("pack", error);
    return kFailure;
  }
  return FilePacker(*input, options, workers).Run();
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
  InOrderWorkers workers(JobCount(options.Jobs), "pack");
  const int status = ForEachFile("pack", workers, options.Files, [&](const std::string &file) {
    return PackFile(file, options, workers);
  });
  return Finish("pack", status);
}

}  // namespace msgframe::tool
