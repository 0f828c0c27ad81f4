// Reading the tool's input: a file or standard input, split into JSON records or hex lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record_json.h"

namespace msgframe::tool {

struct Source {
  std::string Name;  // the file name, or "<stdin>"
  std::string Bytes;
};

// path "-" reads standard input. Throws std::runtime_error when the input cannot be read.
Source ReadSource(const std::string &path);

// One JSON value of the input: the record object, or why it is not one.
struct JsonRecord {
  size_t Line = 0;  // where the value starts, from 1
  std::optional<Json> Value;
  std::string Fault;
};

// The records of a JSON Lines input, or of objects spread over several lines. A syntax error
// ends the list, since where the next record would start is unknown.
std::vector<JsonRecord> SplitRecords(std::string_view input);

struct TextLine {
  size_t Number;  // from 1
  std::string_view Text;
};

// The lines that hold more than white space and do not start with '#'.
std::vector<TextLine> FilledLines(std::string_view input);

}  // namespace msgframe::tool
