/*
 * Holds rows as text and lays them out only when printed, since a column's width depends on its
 * heading and all its cells. Each row is cut or filled up to the number of headings as it is
 * added, so printing can index cells, widths and alignments by the same column.
 */
#include "shared/table.h"

#include <algorithm>

namespace msgframe::shared {

Table::Table(std::vector<std::string> headings) {
  for (std::string &heading : headings) {
    const bool right = !heading.empty() && heading.back() == '>';
    if (right) heading.pop_back();
    right_.push_back(right);
    headings_.push_back(std::move(heading));
  }
}

void Table::Add(std::vector<std::string> cells) {
  cells.resize(headings_.size());
  rows_.push_back(std::move(cells));
}

// The row count at this moment places the note; rows are only appended, so notes stay in order.
void Table::AddNote(std::string line) {
  notes_.emplace_back(rows_.size(), std::move(line));
}

void Table::Print(std::ostream &out, size_t widest) const {
  std::vector<size_t> widths;
  for (size_t column = 0; column < headings_.size(); ++column) {
    size_t width = headings_[column].size();
    for (const auto &row : rows_)
      width = std::max(width, row[column].size());
    // With widest 40, a 6-byte heading and a 50-byte cell give 40; the cell still prints whole,
    // shifting what follows.
    widths.push_back(std::min(width, std::max(widest, headings_[column].size())));
  }
  const auto printRow = [&](const std::vector<std::string> &cells) {
    std::string line;
    for (size_t column = 0; column < cells.size(); ++column) {
      const std::string &cell = cells[column];
      const size_t fill = cell.size() < widths[column] ? widths[column] - cell.size() : 0;
      const bool last = column + 1 == cells.size();
      if (column > 0) line += "  ";
      if (right_[column]) line.append(fill, ' ');
      line += cell;
      if (!right_[column] && !last) line.append(fill, ' ');
    }
    while (!line.empty() && line.back() == ' ')
      line.pop_back();
    out << line << '\n';
  };
  printRow(headings_);
  auto note = notes_.begin();
  // Runs one step past the last row to print the notes added after it.
  for (size_t row = 0; row <= rows_.size(); ++row) {
    for (; note != notes_.end() && note->first == row; ++note)
      out << note->second << '\n';
    if (row < rows_.size()) printRow(rows_[row]);
  }
}

}  // namespace msgframe::shared
