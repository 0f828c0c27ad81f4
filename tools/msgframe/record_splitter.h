// Records cut out of a stream of JSON text as it arrives, each with its lines and bytes, or the
// fault that makes it unreadable: JSON Lines, objects spread over several lines, or the elements
// of one top-level array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace msgframe::tool {

// The most bytes of JSON a record takes: far more than the largest record's JSON does.
inline constexpr size_t kLongestRecord = 1u << 20;

// Where records lie in a batch of input, and the faults found while cutting them out.
struct RecordSpan {
  size_t Line, LastLine;  // the lines it starts and ends on, from 1
  size_t Begin, End;      // its bytes in the batch's text
  std::string Fault;      // the record is broken beyond reading, and why; else empty
};

struct RecordBatch {
  std::string Text;
  std::vector<RecordSpan> Records;
  uint64_t FirstNumber = 1;  // of Records[0], from 1
};

// "FILE:LINE" or "FILE:LINE-LINE", where a record lies.
std::string RecordPlace(const std::string &name, const RecordSpan &span);

// Cuts records out of JSON text fed in pieces, following JSON's grammar as far as it decides
// where a record ends: strings (with their escapes), objects, arrays, and the commas and colons
// between. A record ends at the brace that closes it, so that a record that fails to parse
// costs only itself. One that breaks the grammar ends at the break and costs nothing after it:
// a brace where no value may stand starts the next record; a string ends at its line (a JSON
// string holds no line break), and so does a record with an open string there; after any other
// break the record runs on to the brace that balances it, but never over a line that starts
// with '{'. An object that starts a line inside a record that breaks, or that does not read,
// is read as a record of its own (another record's broken line took it in). A record is at
// most 1 MiB and 64 levels deep. Other text outside a record is skipped to the end of its
// line, reported as one record.
class RecordSplitter {
 public:
  RecordSplitter();
  ~RecordSplitter();
  RecordSplitter(const RecordSplitter &) = delete;
  RecordSplitter &operator=(const RecordSplitter &) = delete;

  static constexpr size_t kAll = std::numeric_limits<size_t>::max();
  // Feeds the next piece; records complete by now go to batch, until it holds most: then the
  // rest waits (Held) for the next call, which may feed an empty piece.
  void Feed(std::string_view piece, RecordBatch &batch, size_t most = kAll);
  // The input ended: a record still open is a fault. False when batch filled up first: End
  // again into another.
  bool End(RecordBatch &batch, size_t most = kAll);
  // Whether bytes fed or records cut out wait for room in a batch.
  bool Held() const;
  // Between records, outside an array, with nothing held back: input that WholeRecords read
  // whole may come next, given to Skip instead of Feed.
  bool Between() const;
  // Input read elsewhere went by, lines more of it (or the same line when 0).
  void Skip(size_t lines);
  size_t Line() const { return line_; }  // of the next byte to be fed, from 1

 private:
  enum class State { Between, InRecord, InElement, SkipLine, Broken };
  // What the grammar lets come next inside a record.
  enum class Expect { KeyOrEnd, Key, Colon, Value, ValueOrEnd, AfterValue };
  struct Level {
    char Kind;        // '{' or '['
    uint32_t Nested;  // 1 + its index in nested_ when it is an object that starts a line
  };
  // An object inside the record that starts a line, in the order they open; places from the
  // record's first byte.
  struct Nested {
    size_t Begin, End, Line, LastLine;
    bool Closed;
  };
  struct Judge;  // reads a record that holds such objects, to know whether it is one record

  static std::string Missing(Expect expect, bool inObject);
  void Scan(RecordBatch &batch, bool atEnd);
  void ScanRecord(RecordBatch &batch);
  void ScanBroken(RecordBatch &batch);
  void ScanElement(RecordBatch &batch);
  bool TakeLoose(char c);
  void OpenRecord();
  void CloseRecord(RecordBatch &batch);
  // The record breaks: its report waits in pending_, followed by the objects inside it that
  // are records of their own; its own text ends before buffer_[end], on line.
  void Break(size_t end, size_t line, std::string fault);
  // Then next: Broken goes on to the balancing brace, Between writes what waits.
  void BreakInto(RecordBatch &batch, State next);
  size_t SubtreeEnd(size_t index) const;  // the first of nested_ after index and those inside it
  // The closed objects of nested_[from, to) that lie in no other closed one, each a record of
  // its own (top: of the broken record itself, whose own last line then leaves them out).
  void Rescue(size_t from, size_t to, bool top);
  // One of them: a record, broken in turn when the objects inside it that start lines keep it
  // from reading, and then rescued from alike.
  void RescueObject(size_t index);
  void Pend(const Nested &nested, std::string fault);
  void Flush(RecordBatch &batch);
  // The line of the last byte before end that is no white space (end moved there), and the
  // same leaving out the records rescued from the open record.
  size_t LastLineBefore(size_t &end, size_t line) const;
  size_t OwnLastLine(size_t end, size_t line) const;
  bool StartsLine(size_t at) const;  // only white space before it on its line, in the record
  std::string AtLine(size_t line) const;
  std::string ElementFault(size_t end) const;
  void Emit(RecordBatch &batch, size_t lastLine);  // the record read from begin_ to at_
  // Whether text reads as a record (else fault says why), for a record that holds objects
  // which start lines.
  bool Reads(std::string_view text, size_t line, std::string &fault);
  void Refuse(RecordBatch &batch, size_t line, size_t lastLine, std::string fault);

  std::string buffer_;  // from the start of the open record (or the unscanned rest)
  size_t at_ = 0;       // the next byte to scan in buffer_
  size_t most_ = kAll;  // records a batch takes
  size_t line_ = 1;     // of buffer_[at_]
  State state_ = State::Between;
  bool started_ = false;  // past the byte-order mark
  bool inArray_ = false;  // between the elements of a top-level array
  size_t arrayLine_ = 0;
  // In a record or element: its start and line, and the string and atom state.
  size_t begin_ = 0, beginLine_ = 0;
  bool inString_ = false, escaped_ = false, isKey_ = false, inAtom_ = false;
  Expect expect_ = Expect::KeyOrEnd;
  std::vector<Level> levels_;
  std::vector<Nested> nested_;
  std::vector<size_t> rescued_;  // of nested_: those rescued from the record broken last
  // In an element or a broken record: the nesting depth, the last byte outside a string that
  // was not white space, and whether only white space stands before buffer_[at_] on its line.
  int depth_ = 0;
  char last_ = 0;
  bool lineStart_ = false;
  // A broken record's report and the records rescued from it, written when it ends, those
  // from Flushed on when a batch had no room for all.
  struct Pending {
    std::string Text;
    std::vector<RecordSpan> Records;
    size_t Flushed = 0;
  } pending_;
  std::unique_ptr<Judge> judge_;
};

// Where a batch of input may end, so that the next one starts with a record whatever came
// before: the first line from byte from on that starts with '{' where the last byte before it
// other than white space is '}'; npos when there is none. No record that RecordSplitter reads can
// go on over such a brace (the '}' before it closes a value, so no value may stand next, and a
// string ends at its line), so the splitter starts a record there in every state: one open
// before breaks there, a broken one ends there.
size_t NextRecordStart(std::string_view text, size_t from);

}  // namespace msgframe::tool
