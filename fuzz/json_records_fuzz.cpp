// The tool's JSON record reader over any text: records are cut out the same whether the text
// comes whole or in pieces, into batches of any size, every record either reads or names its
// fault, and what reads goes out: it packs as Pack would (or is refused as Pack refuses), and its
// JSON reads back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "shared/check.h"
#include "shared/fields.h"
#include "shared/json_text.h"
#include "json_records.h"
#include "json_records_split.h"
#include "msgframe.h"

using namespace msgframe;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 16;
  const std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);
  const tool::RecordBatch whole = fuzz::SplitRecords(text, text.size() + 1);
  FUZZ_CHECK(fuzz::SameSpans(whole, fuzz::SplitRecords(text, piece)));
  FUZZ_CHECK(fuzz::SameSpans(whole, fuzz::SplitRecords(text, piece, 1 + data[0] / 16 % 4)));

  tool::RecordParser parser;
  MsgRecord rec, again;
  shared::MemberSet named, namedAgain;
  std::string fault;
  char message[MSGFRAME_MAX_PACKED];
  for (const tool::RecordSpan &span : whole.Records) {
    FUZZ_CHECK(span.Line >= 1 && span.LastLine >= span.Line);
    if (!span.Fault.empty()) continue;
    const std::string_view record(whole.Text.data() + span.Begin, span.End - span.Begin);
    if (!parser.Parse(record, span.Line, rec, named, fault)) {
      FUZZ_CHECK(!fault.empty());
      continue;
    }
    shared::Refusal refusal;
    const int32_t length =
        shared::PackChecked(rec, named, shared::CheckLevel::None, message, &refusal);
    FUZZ_CHECK(length == Pack(message, rec) || refusal.Code == Pack(message, rec));
    // The record's own JSON reads back to the same record.
    const std::string json = shared::RecordJson(rec, shared::FieldsOf(named));
    FUZZ_CHECK(parser.Parse(json, 1, again, namedAgain, fault));
    FUZZ_CHECK(shared::RecordJson(again, shared::FieldsOf(named)) == json);
  }
  return 0;
}
