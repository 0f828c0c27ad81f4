// Reading the tool's input: a file or standard input, and the lines of hex messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace msgframe::tool {

struct Source {
  std::string Name;  // the file name, or "<stdin>"
  std::string Bytes;
};

// path "-" reads standard input. Throws std::runtime_error when the input cannot be read.
Source ReadSource(const std::string &path);

struct TextLine {
  size_t Number;  // from 1
  std::string_view Text;
};

// The lines that hold more than white space and do not start with '#'.
std::vector<TextLine> FilledLines(std::string_view input);

}  // namespace msgframe::tool
