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
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/check.h"
#include "msgframe.h"

namespace msgframe::tool {

// Where records lie in a batch of input, and the faults found while cutting them out.
struct RecordSpan {
  size_t Line;        // where the record starts, from 1
  size_t Begin, End;  // its bytes in the batch's text
  std::string Fault;  // the record is broken beyond reading, and why; else empty
};

struct RecordBatch {
  std::string Text;
  std::vector<RecordSpan> Records;
  uint64_t FirstNumber = 1;  // of Records[0], from 1
};

// Cuts records out of JSON text fed in pieces: a value ends at the brace that closes it (quotes
// and escapes respected), so that a record that fails to parse costs only itself. A brace that
// cannot follow what stands before it starts a new record, so a record left open on one line
// does not swallow the next; other text outside a record is skipped to the end of its line.
class RecordSplitter {
 public:
  // Feeds the next piece; records complete by now go to batch.
  void Feed(std::string_view piece, RecordBatch &batch);
  // The input ended: a record still open is a fault.
  void End(RecordBatch &batch);

 private:
  enum class State { Between, InRecord, InElement, SkipLine };
  void Scan(RecordBatch &batch, bool atEnd);
  void Emit(RecordBatch &batch, size_t end, std::string fault);
  void Refuse(RecordBatch &batch, size_t line, std::string fault);

  std::string buffer_;  // from the start of the open record (or the unscanned rest)
  size_t at_ = 0;       // the next byte to scan in buffer_
  size_t line_ = 1;     // of buffer_[at_]
  State state_ = State::Between;
  bool started_ = false;  // past the byte-order mark
  bool inArray_ = false;  // between the elements of a top-level array
  size_t arrayLine_ = 0;
  // In a record: its start and line, nesting depth, string state and the last byte outside a
  // string that was not white space.
  size_t begin_ = 0, beginLine_ = 0;
  int depth_ = 0;
  bool inString_ = false, escaped_ = false;
  char last_ = 0;
};

// Reads one record's text. Not thread-safe: one parser per thread.
class RecordParser {
 public:
  RecordParser();
  ~RecordParser();
  // On success true, rec filled (members left out empty or zero) and named the members it
  // names. Else false and fault says why ("Fld10 (field 10): a text of 21 bytes ...", "not
  // JSON: ..."), naming a line when it is not the record's first (line is the record's).
  bool Parse(std::string_view text, size_t line, MsgRecord &rec, host::MemberSet &named,
             std::string &fault);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace msgframe::tool
