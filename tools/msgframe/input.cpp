#include "input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>

namespace msgframe::tool {
namespace {

bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

size_t LineOf(std::string_view input, size_t offset) {
  return 1 + static_cast<size_t>(std::count(input.begin(), input.begin() + offset, '\n'));
}

// Just past the brace that closes the object starting at input[begin], or the input's end.
size_t ObjectEnd(std::string_view input, size_t begin) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (size_t at = begin; at < input.size(); ++at) {
    const char c = input[at];
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return at + 1;
    }
  }
  return input.size();
}

// nlohmann's message without its "[json.exception...]" tag and its position, which counts from
// the start of the value rather than of the input.
std::string Reason(const std::string &what) {
  std::string reason = what.substr(what.find(']') + 2);
  const size_t column = reason.find(", column ");
  if (reason.rfind("parse error at line ", 0) == 0 && column != std::string::npos)
    reason = reason.substr(reason.find(": ", column) + 2);
  return reason;
}

// Parses one object, refusing a member name that comes twice rather than keeping the last.
Json ParseObject(std::string_view text) {
  std::set<std::string> names;
  std::string repeated;
  const Json::parser_callback_t noteRepeats = [&](int depth, nlohmann::json::parse_event_t event,
                                                  Json &parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 &&
        !names.insert(parsed.get<std::string>()).second && repeated.empty())
      repeated = parsed.get<std::string>();
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), noteRepeats);
  if (!repeated.empty()) throw RecordError("the member \"" + repeated + "\" appears twice");
  return value;
}

}  // namespace

Source ReadSource(const std::string &path) {
  Source source;
  std::ostringstream bytes;
  if (path == "-") {
    source.Name = "<stdin>";
    bytes << std::cin.rdbuf();
  } else {
    source.Name = path;
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error(path + ": " + std::strerror(errno));
    bytes << file.rdbuf();
  }
  source.Bytes = std::move(bytes).str();
  return source;
}

std::vector<JsonRecord> SplitRecords(std::string_view input) {
  std::vector<JsonRecord> records;
  for (size_t at = 0;;) {
    while (at < input.size() && IsWhite(input[at]))
      ++at;
    if (at == input.size()) return records;
    JsonRecord record;
    record.Line = LineOf(input, at);
    if (input[at] != '{') {
      record.Fault =
          "a record is a JSON object, but this one starts with '" + std::string(1, input[at]) + "'";
      records.push_back(std::move(record));
      return records;
    }
    const size_t end = ObjectEnd(input, at);
    try {
      record.Value = ParseObject(input.substr(at, end - at));
      at = end;
    } catch (const nlohmann::json::exception &error) {
      const auto *parse = dynamic_cast<const nlohmann::json::parse_error *>(&error);
      const size_t faultAt = parse ? at + std::max<size_t>(parse->byte, 1) - 1 : at;
      const size_t line = LineOf(input, std::min(faultAt, input.size()));
      record.Fault = "not JSON: " + Reason(error.what());
      if (line != record.Line) record.Fault += " (line " + std::to_string(line) + ")";
      records.push_back(std::move(record));
      return records;  // where the next record starts is anybody's guess
    } catch (const RecordError &error) {
      record.Fault = error.what();
      at = end;
    }
    records.push_back(std::move(record));
  }
}

std::vector<TextLine> FilledLines(std::string_view input) {
  std::vector<TextLine> lines;
  size_t number = 0;
  for (size_t at = 0; at < input.size();) {
    const size_t end = input.find('\n', at);
    const std::string_view text =
        input.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    ++number;
    const auto first = std::find_if(text.begin(), text.end(), [](char c) { return !IsWhite(c); });
    if (first != text.end() && *first != '#') lines.push_back({number, text});
    at = end == std::string_view::npos ? input.size() : end + 1;
  }
  return lines;
}

}  // namespace msgframe::tool
