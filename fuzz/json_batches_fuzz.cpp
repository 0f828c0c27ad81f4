// pack's two readers of JSON against each other on the same bytes. pack cuts its input into
// batches where a record starts a line (NextRecordStart); a batch that WholeRecords reads whole
// goes out as that reading took it, and any other is read again by the RecordSplitter and the
// RecordParser, which name what is wrong. So whenever WholeRecords reads a batch, the splitter
// (standing between records there) must cut exactly the records it took out of it, none at
// fault, each of which the RecordParser reads to the same record and members, on the same
// lines, and must stand between records after it: the messages, the places named and the exit
// status are then the same whichever reader a batch goes to, whatever the batch's neighbours.
// And the splitter cuts the same records out of the text fed whole, in pieces and batch by batch.
//
// Input: a piece size (1 to 16), then where batches are cut (after 1 to 64 bytes at least) and
// the most records a batch may hold (1 to 4, or 2048), then the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "json_records.h"
#include "json_records_split.h"
#include "msgframe.h"
#include "shared/check.h"

namespace {

using namespace msgframe;

// A record WholeRecords took, with its lines as pack counts them from the batch's start.
struct Taken {
  MsgRecord Rec;
  shared::MemberSet Named;
  size_t Begin, End, Line, LastLine;
};

// Both packed the same way, or refused alike.
bool PackSame(const MsgRecord &a, shared::MemberSet aNamed, const MsgRecord &b,
              shared::MemberSet bNamed) {
  char first[MSGFRAME_MAX_PACKED], second[MSGFRAME_MAX_PACKED];
  shared::Refusal x, y;
  const int32_t one = shared::PackChecked(a, aNamed, shared::CheckLevel::Cut, first, &x);
  const int32_t two = shared::PackChecked(b, bNamed, shared::CheckLevel::Cut, second, &y);
  if (one != two) return false;
  if (one < 0) return x.Message == y.Message;
  return std::memcmp(first, second, static_cast<size_t>(one)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  static tool::WholeRecords reader;
  static tool::RecordParser parser;
  const size_t piece = 1 + data[0] % 16;
  const size_t want = 1 + data[1] % 64;
  const size_t most = data[1] & 0x40 ? 1 + (data[1] >> 7) * 2 + data[0] / 128 : 2048;
  const std::string_view text(reinterpret_cast<const char *>(data) + 2, size - 2);

  const tool::RecordBatch whole = fuzz::SplitRecords(text, text.size());
  FUZZ_CHECK(fuzz::SameSpans(whole, fuzz::SplitRecords(text, piece)));

  // Batch by batch, as pack cuts them; the bytes after a batch are the input's next ones, then
  // zeros, as pack's buffers hold them.
  tool::RecordSplitter splitter;
  tool::RecordBatch batches;
  std::string padded;
  std::vector<Taken> taken;
  MsgRecord rec;
  shared::MemberSet named;
  std::string fault;
  for (size_t at = 0; at < text.size();) {
    const std::string_view rest = text.substr(at);
    size_t cut = rest.size() > want ? tool::NextRecordStart(rest, want) : std::string_view::npos;
    if (cut == std::string_view::npos) cut = rest.size();
    const std::string_view batch = rest.substr(0, cut);
    const bool last = cut == rest.size();
    padded.assign(rest.substr(0, cut + tool::kJsonPadding));
    padded.resize(cut + tool::kJsonPadding, '\0');

    taken.clear();
    tool::LineCounter lines(batch);
    const bool read =
        reader.Read(std::string_view(padded.data(), cut), most,
                    [&](const MsgRecord &r, shared::MemberSet n, size_t begin, size_t end) {
                      FUZZ_CHECK(begin < end && end <= cut);
                      const size_t line = lines.Before(begin);
                      taken.push_back({r, n, begin, end, line, lines.Before(end)});
                    });
    const bool between = splitter.Between();
    const size_t line = splitter.Line(), before = batches.Records.size();
    splitter.Feed(batch, batches);
    if (last) splitter.End(batches);
    if (read && between) {
      FUZZ_CHECK(taken.size() <= most);
      FUZZ_CHECK(batches.Records.size() - before == taken.size());
      for (size_t i = 0; i < taken.size(); ++i) {
        const tool::RecordSpan &span = batches.Records[before + i];
        const Taken &t = taken[i];
        FUZZ_CHECK(span.Fault.empty());
        FUZZ_CHECK(batches.Text.compare(span.Begin, span.End - span.Begin,
                                        batch.substr(t.Begin, t.End - t.Begin)) == 0);
        FUZZ_CHECK(span.Line == line + t.Line && span.LastLine == line + t.LastLine);
        const std::string_view record(batches.Text.data() + span.Begin, span.End - span.Begin);
        FUZZ_CHECK(parser.Parse(record, span.Line, rec, named, fault));
        FUZZ_CHECK(named == t.Named && std::memcmp(&rec, &t.Rec, sizeof rec) == 0);
        FUZZ_CHECK(PackSame(rec, named, t.Rec, t.Named));
      }
      FUZZ_CHECK(last || splitter.Between());
      FUZZ_CHECK(splitter.Line() == line + lines.Before(batch.size()));
    }
    at += cut;
  }
  if (!text.empty()) FUZZ_CHECK(fuzz::SameSpans(whole, batches));
  return 0;
}
