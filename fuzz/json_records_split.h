// The tool's record reader as the JSON fuzz targets drive it: a text fed in pieces of one size.
#pragma once

#include <cstddef>
#include <string_view>

#include "json_records.h"

namespace msgframe::fuzz {

inline tool::RecordBatch SplitRecords(std::string_view text, size_t piece) {
  tool::RecordSplitter splitter;
  tool::RecordBatch batch;
  for (size_t at = 0; at < text.size(); at += piece)
    splitter.Feed(text.substr(at, piece), batch);
  splitter.End(batch);
  return batch;
}

}  // namespace msgframe::fuzz
