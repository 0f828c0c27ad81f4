// Plain-text tables for a person: columns as wide as their widest cell.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace msgframe::shared {

class Table {
 public:
  // A column whose heading ends in '>' is aligned to the right (the '>' is not shown).
  explicit Table(std::vector<std::string> headings);
  void Add(std::vector<std::string> cells);
  // A line of its own under the last row, printed as it is and not counted in the widths.
  void AddNote(std::string line);
  // No column is padded past widest characters, and the last one not at all.
  void Print(std::ostream &out, size_t widest = 40) const;

 private:
  std::vector<std::string> headings_;
  std::vector<bool> right_;
  std::vector<std::vector<std::string>> rows_;
  std::vector<std::pair<size_t, std::string>> notes_;  // each after that many rows
};

}  // namespace msgframe::shared
