// The tool's record reader as the JSON fuzz targets drive it: a text fed in pieces of one size,
// and the records it cuts compared.
#pragma once

#include <cstddef>
#include <string_view>

#include "fuzz_support.h"
#include "json_records.h"

namespace msgframe::fuzz {

// The same records, faults and lines in both.
inline bool SameSpans(const tool::RecordBatch &a, const tool::RecordBatch &b) {
  if (a.Records.size() != b.Records.size()) return false;
  for (size_t i = 0; i < a.Records.size(); ++i) {
    const tool::RecordSpan &x = a.Records[i], &y = b.Records[i];
    if (x.Line != y.Line || x.LastLine != y.LastLine || x.Fault != y.Fault ||
        a.Text.compare(x.Begin, x.End - x.Begin, b.Text, y.Begin, y.End - y.Begin) != 0)
      return false;
  }
  return true;
}

inline tool::RecordBatch SplitRecords(std::string_view text, size_t piece) {
  tool::RecordSplitter splitter;
  tool::RecordBatch batch;
  for (size_t at = 0; at < text.size(); at += piece)
    splitter.Feed(text.substr(at, piece), batch);
  splitter.End(batch);
  return batch;
}

// The same, with batches of at most most records, as pack makes them of input dense with
// faults; their records joined into one batch again.
inline tool::RecordBatch SplitRecords(std::string_view text, size_t piece, size_t most) {
  tool::RecordSplitter splitter;
  tool::RecordBatch all, batch;
  const auto take = [&] {
    FUZZ_CHECK(batch.Records.size() <= most);
    for (tool::RecordSpan &span : batch.Records) {
      const size_t at = all.Text.size();
      all.Text.append(batch.Text, span.Begin, span.End - span.Begin);
      span.Begin = at;
      span.End = all.Text.size();
      all.Records.push_back(std::move(span));
    }
    batch = {};
  };
  for (size_t at = 0; at < text.size(); at += piece) {
    splitter.Feed(text.substr(at, piece), batch, most);
    while (splitter.Held()) {
      take();
      splitter.Feed({}, batch, most);
    }
  }
  while (!splitter.End(batch, most))
    take();
  take();
  return all;
}

}  // namespace msgframe::fuzz
