#include "input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace msgframe::tool {
namespace {

bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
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
