// Plain-text tables for a person: columns as wide as their widest cell.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace msgframe::tool {

class Table {
 public:
  // A column whose heading ends in '>' is aligned to the right (the '>' is not shown).
  explicit Table(std::vector<std::string> headings);
  void Add(std::vector<std::string> cells);
  // No column is padded past widest characters, and the last one not at all.
  void Print(std::ostream &out, size_t widest = 40) const;

 private:
  std::vector<std::string> headings_;
  std::vector<bool> right_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace msgframe::tool
