// The JSON splitter: RecordSplitter's state machine, which cuts records out of JSON text fed in
// pieces by JSON's grammar, byte by byte, so that a record that breaks it costs only itself.
#include "record_splitter.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>

#include "json_records.h"
#include "msgframe.h"
#include "shared/bytes.h"
#include "shared/json_text.h"

namespace msgframe::tool {

using namespace msgframe::shared;

namespace {

constexpr size_t kDeepest = 64;  // levels of nesting in a record; the format's records take two

// Which bytes may stand before an opening brace or bracket (white space aside).
bool MayOpenAfter(char c) {
  return c == ':' || c == ',' || c == '[';
}

// The bytes of an atom (a number, true, false or null): all but white space, quotes and the
// bytes that give JSON its structure. Whether the atom is well-formed is the parser's to say.
constexpr auto kAtomBytes = [] {
  std::array<bool, 256> atom{};
  for (int c = 0; c < 256; ++c)
    atom[static_cast<size_t>(c)] = !IsJsonSpace(static_cast<char>(c));
  for (unsigned char c : std::string_view("\"{}[]:,"))
    atom[c] = false;
  return atom;
}();

bool IsAtomByte(char c) {
  return kAtomBytes[static_cast<unsigned char>(c)];
}

// The first quote, backslash or line end in bytes[at, end), or end.
size_t StringStop(const char *bytes, size_t at, size_t end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                newline = _mm_set1_epi8('\n');
  for (; end - at >= 16; at += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + at));
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
                     _mm_cmpeq_epi8(chunk, newline));
    if (const int mask = _mm_movemask_epi8(hits))
      return at + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; at < end; ++at)
    if (bytes[at] == '"' || bytes[at] == '\\' || bytes[at] == '\n') return at;
  return end;
}

}  // namespace

// What the grammar wanted where a record breaks.
std::string RecordSplitter::Missing(Expect expect, bool inObject) {
  switch (expect) {
    case Expect::KeyOrEnd:
      return "a member name or the closing brace is missing";
    case Expect::Key:
      return "a member name is missing";
    case Expect::Colon:
      return "the colon after a member name is missing";
    case Expect::Value:
      return "a value is missing";
    case Expect::ValueOrEnd:
      return "a value or the closing bracket is missing";
    case Expect::AfterValue:
      break;
  }
  return inObject ? "a comma or the closing brace is missing"
                  : "a comma or the closing bracket is missing";
}

std::string RecordPlace(const std::string &name, const RecordSpan &span) {
  std::string place = name + ":" + std::to_string(span.Line);
  if (span.LastLine > span.Line) place.append(1, '-').append(std::to_string(span.LastLine));
  return place;
}

struct RecordSplitter::Judge {
  RecordParser Parser;
  MsgRecord Rec;
  MemberSet Named;
};

RecordSplitter::RecordSplitter() = default;
RecordSplitter::~RecordSplitter() = default;

std::string RecordSplitter::AtLine(size_t line) const {
  return line == beginLine_ ? "" : " (line " + std::to_string(line) + ")";
}

void RecordSplitter::Emit(RecordBatch &batch, size_t lastLine) {
  const size_t at = batch.Text.size();
  batch.Text.append(buffer_, begin_, at_ - begin_);
  batch.Records.push_back({beginLine_, lastLine, at, batch.Text.size(), ""});
}

bool RecordSplitter::Reads(std::string_view text, size_t line, std::string &fault) {
  if (!judge_) judge_ = std::make_unique<Judge>();
  return judge_->Parser.Parse(text, line, judge_->Rec, judge_->Named, fault);
}

void RecordSplitter::Refuse(RecordBatch &batch, size_t line, size_t lastLine, std::string fault) {
  const size_t at = batch.Text.size();
  batch.Records.push_back({line, lastLine, at, at, std::move(fault)});
}

void RecordSplitter::Feed(std::string_view piece, RecordBatch &batch, size_t most) {
  most_ = most;
  buffer_.append(piece);
  Scan(batch, false);
  const size_t keep = state_ == State::InRecord || state_ == State::InElement ? begin_ : at_;
  buffer_.erase(0, keep);
  at_ -= keep;
  begin_ -= std::min(begin_, keep);
}

std::string RecordSplitter::ElementFault(size_t end) const {
  while (end > begin_ && IsJsonSpace(buffer_[end - 1]))
    --end;
  return "a record is a JSON object, found " +
         Escaped(std::string_view(buffer_).substr(begin_, std::min<size_t>(end - begin_, 20)));
}

bool RecordSplitter::Between() const {
  return state_ == State::Between && !inArray_ && at_ == buffer_.size() && pending_.Records.empty();
}

bool RecordSplitter::Held() const {
  return (state_ != State::Broken && !pending_.Records.empty()) ||
         (started_ && at_ < buffer_.size());
}

void RecordSplitter::Skip(size_t lines) {
  line_ += lines;
  started_ = true;  // a byte-order mark is looked for only where the input starts
}

bool RecordSplitter::End(RecordBatch &batch, size_t most) {
  most_ = most;
  Scan(batch, true);
  if (Held()) return false;
  // Each report below is made once: the state says what is left when End is called again.
  if (state_ == State::InRecord)
    Break(buffer_.size(), line_,
          "not JSON: the input ends inside this record (its object is not closed)");
  if (state_ == State::InRecord || state_ == State::Broken) {
    state_ = State::Between;
    Flush(batch);
  }
  if (Held() || batch.Records.size() >= most_) return false;
  if (state_ == State::InElement) {
    size_t end = buffer_.size();
    Refuse(batch, beginLine_, LastLineBefore(end, line_), ElementFault(buffer_.size()));
    state_ = State::Between;
    if (batch.Records.size() >= most_ && inArray_) return false;
  }
  if (inArray_)
    Refuse(batch, arrayLine_, arrayLine_, "not JSON: the array of records is not closed");
  buffer_.clear();
  at_ = begin_ = 0;
  state_ = State::Between;
  inArray_ = inString_ = escaped_ = inAtom_ = false;
  return true;
}

void RecordSplitter::Scan(RecordBatch &batch, bool atEnd) {
  if (!started_) {
    if (buffer_.size() - at_ < 3 && !atEnd) return;
    if (buffer_.compare(at_, 3, "\xEF\xBB\xBF") == 0) at_ += 3;  // a UTF-8 byte-order mark
    started_ = true;
  }
  if (state_ != State::Broken && !pending_.Records.empty()) {  // records rescued wait for room
    Flush(batch);
    if (!pending_.Records.empty()) return;
  }
  while (at_ < buffer_.size()) {
    if (batch.Records.size() >= most_) return;  // the rest waits: Held
    const char c = buffer_[at_];
    switch (state_) {
      case State::Between:
        if (c == '\n') {
          ++line_;
        } else if (IsJsonSpace(c)) {
        } else if (c == '{') {
          OpenRecord();
          state_ = State::InRecord;
        } else if (c == '[' && !inArray_) {
          inArray_ = true;
          arrayLine_ = line_;
        } else if (inArray_ && c == ']') {
          inArray_ = false;
        } else if (inArray_ && c == ',') {
        } else if (inArray_) {
          state_ = State::InElement;
          begin_ = at_;
          beginLine_ = line_;
          depth_ = 0;
          inString_ = escaped_ = lineStart_ = false;
          continue;  // the element's first byte is scanned as part of it
        } else {
          Refuse(batch, line_, line_,
                 "a record is a JSON object, but this one starts with " +
                     Escaped(std::string_view(&c, 1)));
          state_ = State::SkipLine;
          continue;
        }
        ++at_;
        break;
      case State::SkipLine: {
        const void *end = std::memchr(buffer_.data() + at_, '\n', buffer_.size() - at_);
        if (end == nullptr) {
          at_ = buffer_.size();
          break;
        }
        at_ = static_cast<size_t>(static_cast<const char *>(end) - buffer_.data());
        state_ = State::Between;  // which counts the line end
        break;
      }
      case State::InRecord:
        ScanRecord(batch);
        break;
      case State::InElement:
        ScanElement(batch);
        break;
      case State::Broken:
        ScanBroken(batch);
        break;
    }
  }
}

void RecordSplitter::OpenRecord() {
  begin_ = at_;
  beginLine_ = line_;
  levels_.assign(1, Level{'{', 0});
  nested_.clear();
  expect_ = Expect::KeyOrEnd;
  inString_ = escaped_ = inAtom_ = false;
}

bool RecordSplitter::StartsLine(size_t at) const {
  while (at > begin_) {
    const char c = buffer_[--at];
    if (c == '\n') return true;
    if (!IsJsonSpace(c)) return false;
  }
  return false;
}

namespace {

enum class StringEnd { Closed, More, LineEnd };

// Skips a string's bytes from at: past its closing quote, to end (escaped says whether the last
// byte was a backslash), or to a line end, which no JSON string holds (at on it). The skip goes
// to the next quote, backslash or line end at a time.
StringEnd SkipString(const char *bytes, size_t &at, size_t end, bool &escaped) {
  if (escaped) {
    if (at == end) return StringEnd::More;
    if (bytes[at] == '\n') return StringEnd::LineEnd;
    escaped = false;
    ++at;
  }
  for (;;) {
    at = StringStop(bytes, at, end);
    if (at == end) return StringEnd::More;
    const char c = bytes[at];
    if (c == '\n') return StringEnd::LineEnd;
    ++at;
    if (c == '"') return StringEnd::Closed;
    if (at == end) {  // the backslash was the last byte there is yet
      escaped = true;
      return StringEnd::More;
    }
    if (bytes[at] == '\n') return StringEnd::LineEnd;
    ++at;
  }
}

}  // namespace

// The grammar inside a record, byte by byte outside strings and atoms, which are skipped where
// they start. Everything the loop changes stays in locals until it stops.
void RecordSplitter::ScanRecord(RecordBatch &batch) {
  enum class Stop { More, Closed, Broken, StringAtLineEnd, OpenBrace, TooDeep };
  const char *const bytes = buffer_.data();
  const size_t size = buffer_.size();
  const size_t end = std::min(size, begin_ + kLongestRecord + 1);  // past it: too long
  size_t at = at_, line = line_;
  Expect expect = expect_;
  bool escaped = escaped_;
  Stop stop = Stop::More;
  // A piece that ended inside a string or an atom.
  if (inString_) {
    const StringEnd string = SkipString(bytes, at, end, escaped);
    if (string != StringEnd::Closed) {
      stop = string == StringEnd::More ? Stop::More : Stop::StringAtLineEnd;
      goto stopped;
    }
    inString_ = false;
    expect = isKey_ ? Expect::Colon : Expect::AfterValue;
  } else if (inAtom_) {
    while (at < end && IsAtomByte(bytes[at]))
      ++at;
    if (at == end) goto stopped;
    inAtom_ = false;
    expect = Expect::AfterValue;
  }
  while (at < end) {
    const char c = bytes[at];
    switch (c) {
      case ' ':
      case '\t':
      case '\r':
        ++at;
        continue;
      case '\n':
        ++line;
        ++at;
        continue;
      case '"': {
        if (expect == Expect::KeyOrEnd || expect == Expect::Key)
          isKey_ = true;
        else if (expect == Expect::Value || expect == Expect::ValueOrEnd)
          isKey_ = false;
        else
          break;
        ++at;
        const StringEnd string = SkipString(bytes, at, end, escaped);
        if (string != StringEnd::Closed) {
          inString_ = true;
          stop = string == StringEnd::More ? Stop::More : Stop::StringAtLineEnd;
          goto stopped;
        }
        expect = isKey_ ? Expect::Colon : Expect::AfterValue;
        continue;
      }
      case ':':
        if (expect != Expect::Colon) break;
        expect = Expect::Value;
        ++at;
        continue;
      case ',':
        if (expect != Expect::AfterValue) break;
        expect = levels_.back().Kind == '{' ? Expect::Key : Expect::Value;
        ++at;
        continue;
      case '{':
        if (expect != Expect::Value && expect != Expect::ValueOrEnd) {
          stop = Stop::OpenBrace;
          goto stopped;
        }
        if (levels_.size() == kDeepest) {
          stop = Stop::TooDeep;
          goto stopped;
        }
        levels_.push_back({'{', 0});
        if (StartsLine(at)) {
          nested_.push_back({at - begin_, 0, line, 0, false});
          levels_.back().Nested = static_cast<uint32_t>(nested_.size());
        }
        expect = Expect::KeyOrEnd;
        ++at;
        continue;
      case '[':
        if (expect != Expect::Value && expect != Expect::ValueOrEnd) break;
        if (levels_.size() == kDeepest) {
          stop = Stop::TooDeep;
          goto stopped;
        }
        levels_.push_back({'[', 0});
        expect = Expect::ValueOrEnd;
        ++at;
        continue;
      case '}':
      case ']': {
        const Level level = levels_.back();
        const bool object = level.Kind == '{';
        if ((c == '}') != object || !(expect == Expect::AfterValue ||
                                      expect == (object ? Expect::KeyOrEnd : Expect::ValueOrEnd)))
          break;
        ++at;
        levels_.pop_back();
        if (level.Nested > 0) {
          Nested &nested = nested_[level.Nested - 1];
          nested.End = at - begin_;
          nested.LastLine = line;
          nested.Closed = true;
        }
        if (levels_.empty()) {
          stop = Stop::Closed;
          goto stopped;
        }
        expect = Expect::AfterValue;
        continue;
      }
      default:  // an atom
        if (expect != Expect::Value && expect != Expect::ValueOrEnd) break;
        ++at;
        while (at < end && IsAtomByte(bytes[at]))
          ++at;
        if (at == end) {
          inAtom_ = true;
          goto stopped;
        }
        expect = Expect::AfterValue;
        continue;
    }
    stop = Stop::Broken;  // the byte at `at` cannot stand where it stands
    break;
  }
stopped:
  at_ = at;
  line_ = line;
  expect_ = expect;
  escaped_ = escaped;
  switch (stop) {
    case Stop::More:
      if (at == end && end < size) {  // more than the longest record, and no end yet
        Break(at, line, "a record longer than 1 MiB");
        BreakInto(batch, State::Broken);
      }
      return;
    case Stop::Closed:
      CloseRecord(batch);
      return;
    case Stop::Broken: {
      // The record runs on to the brace that balances it.
      const char c = bytes[at];
      Break(at + 1, line,
            "not JSON: " + Missing(expect, levels_.back().Kind == '{') + ", found " +
                Escaped(std::string_view(&c, 1)) + AtLine(line));
      BreakInto(batch, State::Broken);
      return;
    }
    case Stop::StringAtLineEnd:  // the string ends at its line, unclosed, and so does the record
      Break(at, line, "not JSON: a string is not closed before the end of its line" + AtLine(line));
      BreakInto(batch, State::Between);
      return;
    case Stop::OpenBrace:
      // No value may stand here: the record is broken, and this brace most likely opens the
      // next one.
      Break(at, line,
            "not JSON: the record is not closed before the next one starts at line " +
                std::to_string(line));
      BreakInto(batch, State::Between);
      return;
    case Stop::TooDeep:
      Break(at + 1, line,
            "not JSON: nested deeper than " + std::to_string(kDeepest) + " levels" + AtLine(line));
      BreakInto(batch, State::Broken);
      return;
  }
}

void RecordSplitter::CloseRecord(RecordBatch &batch) {
  state_ = State::Between;
  // An object that starts a line inside this one is a value of it, or a record of its own that
  // another record's broken line took in. Only reading the whole tells.
  std::string fault;
  if (!nested_.empty() &&
      !Reads(std::string_view(buffer_).substr(begin_, at_ - begin_), beginLine_, fault)) {
    Break(at_, line_, std::move(fault));
    Flush(batch);
    return;
  }
  Emit(batch, line_);
}

void RecordSplitter::Break(size_t end, size_t line, std::string fault) {
  pending_.Text.clear();
  pending_.Flushed = 0;
  pending_.Records.assign(1, RecordSpan{beginLine_, beginLine_, 0, 0, std::move(fault)});
  rescued_.clear();
  Rescue(0, nested_.size(), true);
  pending_.Records.front().LastLine = OwnLastLine(end, line);
}

void RecordSplitter::BreakInto(RecordBatch &batch, State next) {
  state_ = next;
  if (next != State::Broken) {
    inString_ = escaped_ = inAtom_ = false;
    Flush(batch);
    return;
  }
  depth_ = static_cast<int>(levels_.size());
  lineStart_ = false;
  // The last byte before the break that was no white space, as far as an opening brace after
  // it cares.
  switch (inAtom_ ? Expect::AfterValue : expect_) {
    case Expect::KeyOrEnd:
      last_ = '{';
      break;
    case Expect::Key:
      last_ = ',';
      break;
    case Expect::Value:
      last_ = ':';
      break;
    case Expect::ValueOrEnd:
      last_ = '[';
      break;
    case Expect::Colon:
    case Expect::AfterValue:
      last_ = '"';
      break;
  }
  inAtom_ = false;
}

size_t RecordSplitter::SubtreeEnd(size_t index) const {
  size_t next = index + 1;
  while (next < nested_.size() && nested_[next].Begin < nested_[index].End)
    ++next;
  return next;
}

void RecordSplitter::Rescue(size_t from, size_t to, bool top) {
  for (size_t index = from; index < to;) {
    if (!nested_[index].Closed) {  // open at the break, so broken with it; what it holds may not be
      ++index;
      continue;
    }
    if (top) rescued_.push_back(index);
    RescueObject(index);
    index = SubtreeEnd(index);
  }
}

void RecordSplitter::RescueObject(size_t index) {
  const Nested nested = nested_[index];
  const size_t end = SubtreeEnd(index);
  std::string fault;
  if (end > index + 1 &&  // objects inside it start lines: read it to know
      !Reads(std::string_view(buffer_).substr(begin_ + nested.Begin, nested.End - nested.Begin),
             nested.Line, fault)) {
    Pend(nested, std::move(fault));
    Rescue(index + 1, end, false);
    return;
  }
  Pend(nested, "");
}

void RecordSplitter::Pend(const Nested &nested, std::string fault) {
  const size_t at = pending_.Text.size();
  if (fault.empty())
    pending_.Text.append(buffer_, begin_ + nested.Begin, nested.End - nested.Begin);
  pending_.Records.push_back(
      {nested.Line, nested.LastLine, at, pending_.Text.size(), std::move(fault)});
}

void RecordSplitter::Flush(RecordBatch &batch) {
  std::vector<RecordSpan> &records = pending_.Records;
  const size_t room = most_ - std::min(most_, batch.Records.size());
  const size_t from = pending_.Flushed, to = from + std::min(room, records.size() - from);
  if (to == from) return;
  // Their text, in order, from the first one's start to the last one's end.
  const size_t first = records[from].Begin, offset = batch.Text.size();
  batch.Text.append(pending_.Text, first, records[to - 1].End - first);
  for (size_t i = from; i < to; ++i) {
    RecordSpan &span = records[i];
    span.Begin += offset - first;
    span.End += offset - first;
    batch.Records.push_back(std::move(span));
  }
  pending_.Flushed = to;
  if (to < records.size()) return;
  pending_.Text.clear();
  records.clear();
  pending_.Flushed = 0;
}

size_t RecordSplitter::LastLineBefore(size_t &end, size_t line) const {
  while (end > begin_ && IsJsonSpace(buffer_[end - 1]))
    if (buffer_[--end] == '\n') --line;
  return line;
}

size_t RecordSplitter::OwnLastLine(size_t end, size_t line) const {
  size_t rescued = rescued_.size();
  for (;;) {
    line = LastLineBefore(end, line);
    if (rescued == 0 || begin_ + nested_[rescued_[rescued - 1]].End != end) return line;
    const Nested &nested = nested_[rescued_[--rescued]];
    end = begin_ + nested.Begin;
    line = nested.Line;
  }
}

// Scans one byte for strings and lines alone, as a broken record and an element that is no
// record need: a string's byte, white space or a line end is taken (true). False leaves the byte
// to the caller: one outside a string that is no white space, or a line end with a string open
// (inString_ still set), which ends the string and what holds it.
bool RecordSplitter::TakeLoose(char c) {
  if (inString_) {
    if (c == '\n') return false;
    if (escaped_)
      escaped_ = false;
    else if (c == '\\')
      escaped_ = true;
    else if (c == '"')
      inString_ = false;
  } else if (c == '\n') {
    ++line_;
    lineStart_ = true;
  } else if (!IsJsonSpace(c)) {
    return false;
  }
  ++at_;
  return true;
}

// A broken record: only strings and the depth count, to its balancing brace.
void RecordSplitter::ScanBroken(RecordBatch &batch) {
  RecordSpan &report = pending_.Records.front();
  while (at_ < buffer_.size()) {
    const char c = buffer_[at_];
    const bool inString = inString_;
    if (TakeLoose(c)) {
      if (inString) report.LastLine = line_;
      continue;
    }
    // A string open at its line end, a brace that starts a line or cannot follow what stands
    // before it: the record ends before it (a bracket there starts the next array).
    if (inString_ || (c == '{' && lineStart_) || ((c == '{' || c == '[') && !MayOpenAfter(last_))) {
      inString_ = escaped_ = false;
      state_ = State::Between;
      Flush(batch);
      return;
    }
    lineStart_ = false;
    report.LastLine = line_;
    ++at_;
    last_ = c;
    if (c == '"') {
      inString_ = true;
    } else if (c == '{' || c == '[') {
      ++depth_;
    } else if ((c == '}' || c == ']') && --depth_ == 0) {
      state_ = State::Between;
      Flush(batch);
      return;
    }
  }
}

// An element of the top-level array that is not an object: to the comma or bracket that ends
// it, all of it one fault.
void RecordSplitter::ScanElement(RecordBatch &batch) {
  while (at_ < buffer_.size()) {
    if (at_ - begin_ > kLongestRecord) {
      Refuse(batch, beginLine_, line_, "a record is a JSON object, found a value over 1 MiB");
      state_ = State::SkipLine;
      return;
    }
    const char c = buffer_[at_];
    if (TakeLoose(c)) continue;
    if (inString_ || (c == '{' && lineStart_)) {
      // A string open at its line end, or a record that starts a line: the element ends before.
      size_t end = at_;
      Refuse(batch, beginLine_, LastLineBefore(end, line_), ElementFault(at_));
      inString_ = escaped_ = false;
      state_ = State::Between;
      return;
    }
    lineStart_ = false;
    if (depth_ == 0 && (c == ',' || c == ']' || c == '}')) {
      // The delimiter belongs to the array, unless it is all the element holds (a stray '}'
      // where a record should start), which would be read here again and again.
      const size_t end = at_ > begin_ ? at_ : at_ + 1;
      Refuse(batch, beginLine_, line_, ElementFault(end));
      at_ = end;
      state_ = State::Between;
      return;
    }
    ++at_;
    if (c == '"')
      inString_ = true;
    else if (c == '{' || c == '[')
      ++depth_;
    else if (c == '}' || c == ']')
      --depth_;
  }
}

size_t NextRecordStart(std::string_view text, size_t from) {
  while (from < text.size()) {
    const void *found = std::memchr(text.data() + from, '\n', text.size() - from);
    if (found == nullptr) break;
    const auto line = static_cast<size_t>(static_cast<const char *>(found) - text.data());
    from = line + 1;
    if (from == text.size() || text[from] != '{') continue;
    size_t last = line;
    while (last > 0 && IsJsonSpace(text[last - 1]))
      --last;
    if (last > 0 && text[last - 1] == '}') return from;
  }
  return std::string_view::npos;
}

}  // namespace msgframe::tool
