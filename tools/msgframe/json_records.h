// The tool's JSON input: records cut out of a stream of JSON text as it arrives, then read into
// MsgRecords with simdjson's On-Demand parser, without a tree.
//
// A record is an object keyed by member name. Texts are JSON strings, or {"hex": "..."} for bytes
// that are not UTF-8; raw slots hex strings; integer slots JSON integers; amount slots JSON
// numbers. Records follow each other (JSON Lines, or objects spread over several lines), or stand
// in one top-level array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgframe.h"
#include "record_splitter.h"
#include "shared/check.h"

namespace msgframe::tool {

// The line ends in text.
size_t LineEnds(std::string_view text);

// The lines of records in a text, as their offsets grow: each byte is counted once.
class LineCounter {
 public:
  explicit LineCounter(std::string_view text) : text_(text) {}
  // The line ends before text[offset]; offset is not below the one asked before.
  size_t Before(size_t offset) {
    ends_ += LineEnds(text_.substr(counted_, offset - counted_));
    counted_ = offset;
    return ends_;
  }

 private:
  std::string_view text_;
  size_t counted_ = 0, ends_ = 0;
};

// The bytes past a batch's text that WholeRecords reads (and must be there to read).
inline constexpr size_t kJsonPadding = 64;

// Reads a batch of whole records in one pass of simdjson's stage 1 over all of it (iterate_many),
// each record's members then read as RecordParser reads them: the fast way through input that
// holds only records that read. Anything else in it is RecordSplitter's and RecordParser's to
// cut out and name. Not thread-safe: one per thread.
class WholeRecords {
 public:
  WholeRecords();
  ~WholeRecords();
  // For each record in turn: the record (members left out empty or zero), the members it names,
  // and its bytes in the text.
  using Take =
      std::function<void(const MsgRecord &rec, shared::MemberSet named, size_t begin, size_t end)>;
  // Reads text (kJsonPadding bytes after it readable) through take: true when it held records
  // that read, at most most of them, and white space around them. False as soon as it holds
  // anything else (a fault, a record that does not read or is longer than RecordSplitter takes,
  // other text, more records): take has then seen some records of a text that does not read this
  // way, and RecordSplitter reads it all again.
  bool Read(std::string_view text, size_t most, const Take &take);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads one record's text. Not thread-safe: one parser per thread.
class RecordParser {
 public:
  RecordParser();
  ~RecordParser();
  // On success true, rec filled (members left out empty or zero) and named the members it
  // names. Else false and fault says why ("Fld10 (field 10): a text of 21 bytes ...", "not
  // JSON: ..."), naming a line when it is not the record's first (line is the record's).
  bool Parse(std::string_view text, size_t line, MsgRecord &rec, shared::MemberSet &named,
             std::string &fault);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace msgframe::tool
