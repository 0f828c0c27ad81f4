// The tool's record reader over a JSON Lines archive with bytes damaged by the fuzzer: every line
// left whole is cut out as a record of exactly its text, once and in order, whether the text
// comes whole or in pieces; no other record that holds a whole line reads.
//
// Input: a piece size, then any number of (offset, byte) triples, the offset two bytes (little
// end first) into the archive, which the byte replaces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "shared/check.h"
#include "shared/json_text.h"
#include "json_records.h"
#include "json_records_split.h"
#include "msgframe.h"
#include "support/random_record.h"

namespace {

using namespace msgframe;

tool::RecordParser parser;

bool Reads(std::string_view text) {
  MsgRecord rec;
  shared::MemberSet named;
  std::string fault;
  return parser.Parse(text, 1, rec, named, fault);
}

// One record a line, of random catalogued definitions, each of which reads.
const std::vector<std::string> &Lines() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> made;
    std::mt19937_64 random(3);
    while (made.size() < 24) {
      const MsgDef &def = MsgCatalog[random() % kCatalogRows];
      const MsgRecord rec = testing::RandomRecord(def.MsgType, def.GroupCode, random, {});
      const std::string json = shared::RecordJson(rec, LoadBitmap(def.Bitmap));
      if (Reads(json)) made.push_back(json);
    }
    return made;
  }();
  return lines;
}

std::string_view TextOf(const tool::RecordBatch &batch, const tool::RecordSpan &span) {
  return std::string_view(batch.Text).substr(span.Begin, span.End - span.Begin);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const std::vector<std::string> &lines = Lines();
  std::string text;
  std::vector<size_t> starts;
  for (const std::string &line : lines) {
    starts.push_back(text.size());
    text += line + "\n";
  }
  std::vector<bool> whole(lines.size(), true);
  for (size_t at = 1; at + 3 <= size; at += 3) {
    const size_t offset = (data[at] | data[at + 1] << 8) % text.size();
    const auto line = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), offset) -
                                          starts.begin() - 1);
    whole[line] = false;
    if (text[offset] == '\n' && line + 1 < whole.size()) whole[line + 1] = false;  // joined
    text[offset] = static_cast<char>(data[at + 2]);
  }

  const tool::RecordBatch batch = fuzz::SplitRecords(text, text.size() + 1);
  const tool::RecordBatch pieces = fuzz::SplitRecords(text, 1 + data[0] % 16);
  FUZZ_CHECK(batch.Records.size() == pieces.Records.size() && batch.Text == pieces.Text);
  size_t previous = 1;
  for (const tool::RecordSpan &span : batch.Records) {
    FUZZ_CHECK(span.LastLine >= span.Line);
    // In the input's order, but for the array left open, named where it opened.
    if (span.Fault == "not JSON: the array of records is not closed") continue;
    FUZZ_CHECK(span.Line >= previous);
    previous = span.Line;
  }
  size_t number = 1, counted = 0;  // where each line lies in the damaged text
  for (size_t line = 0; line < lines.size(); ++line) {
    number += static_cast<size_t>(
        std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                   text.begin() + static_cast<std::ptrdiff_t>(starts[line]), '\n'));
    counted = starts[line];
    if (!whole[line]) continue;
    size_t found = 0;
    for (const tool::RecordSpan &span : batch.Records) {
      if (span.Line == number) {
        FUZZ_CHECK(span.Fault.empty() && TextOf(batch, span) == lines[line]);
        ++found;
      } else if (span.Line < number && number <= span.LastLine && span.Fault.empty()) {
        FUZZ_CHECK(!Reads(TextOf(batch, span)));  // the whole line goes out in it alone
      }
    }
    FUZZ_CHECK(found == 1);
  }
  return 0;
}
