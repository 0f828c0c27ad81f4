#include "json_records.h"

#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

#include "shared/bytes.h"
#include "shared/fields.h"
#include "shared/values.h"

namespace msgframe::tool {

using namespace msgframe::shared;
namespace ondemand = simdjson::ondemand;

namespace {

constexpr size_t kLongestRecord = 1u << 20;  // far more than the largest record's JSON takes
constexpr size_t kDeepest = 64;  // levels of nesting in a record; the format's records take two

constexpr bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Which bytes may stand before an opening brace or bracket (white space aside).
bool MayOpenAfter(char c) {
  return c == ':' || c == ',' || c == '[';
}

// The bytes of an atom (a number, true, false or null): all but white space, quotes and the
// bytes that give JSON its structure. Whether the atom is well-formed is the parser's to say.
constexpr auto kAtomBytes = [] {
  std::array<bool, 256> atom{};
  for (int c = 0; c < 256; ++c)
    atom[static_cast<size_t>(c)] = !IsWhite(static_cast<char>(c));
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

void RecordSplitter::Feed(std::string_view piece, RecordBatch &batch) {
  buffer_.append(piece);
  Scan(batch, false);
  const size_t keep = state_ == State::InRecord || state_ == State::InElement ? begin_ : at_;
  buffer_.erase(0, keep);
  at_ -= keep;
  begin_ -= std::min(begin_, keep);
}

std::string RecordSplitter::ElementFault(size_t end) const {
  while (end > begin_ && IsWhite(buffer_[end - 1]))
    --end;
  return "a record is a JSON object, found " +
         Escaped(std::string_view(buffer_).substr(begin_, std::min<size_t>(end - begin_, 20)));
}

bool RecordSplitter::Between() const {
  return state_ == State::Between && !inArray_ && at_ == buffer_.size() && pending_.Records.empty();
}

void RecordSplitter::Skip(size_t lines) {
  line_ += lines;
  started_ = true;  // a byte-order mark is looked for only where the input starts
}

void RecordSplitter::End(RecordBatch &batch) {
  Scan(batch, true);
  if (state_ == State::InRecord) {
    Break(buffer_.size(), line_,
          "not JSON: the input ends inside this record (its object is not closed)");
    Flush(batch);
  }
  if (state_ == State::Broken) Flush(batch);
  if (state_ == State::InElement) {
    size_t end = buffer_.size();
    Refuse(batch, beginLine_, LastLineBefore(end, line_), ElementFault(buffer_.size()));
  }
  if (inArray_)
    Refuse(batch, arrayLine_, arrayLine_, "not JSON: the array of records is not closed");
  buffer_.clear();
  at_ = begin_ = 0;
  state_ = State::Between;
  inArray_ = inString_ = escaped_ = inAtom_ = false;
}

void RecordSplitter::Scan(RecordBatch &batch, bool atEnd) {
  if (!started_) {
    if (buffer_.size() - at_ < 3 && !atEnd) return;
    if (buffer_.compare(at_, 3, "\xEF\xBB\xBF") == 0) at_ += 3;  // a UTF-8 byte-order mark
    started_ = true;
  }
  while (at_ < buffer_.size()) {
    const char c = buffer_[at_];
    switch (state_) {
      case State::Between:
        if (c == '\n') {
          ++line_;
        } else if (IsWhite(c)) {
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
    if (!IsWhite(c)) return false;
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
  const size_t offset = batch.Text.size();
  batch.Text += pending_.Text;
  for (RecordSpan &span : pending_.Records) {
    span.Begin += offset;
    span.End += offset;
    batch.Records.push_back(std::move(span));
  }
  pending_.Text.clear();
  pending_.Records.clear();
}

size_t RecordSplitter::LastLineBefore(size_t &end, size_t line) const {
  while (end > begin_ && IsWhite(buffer_[end - 1]))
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
  } else if (!IsWhite(c)) {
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

// Reading one record with simdjson's On-Demand parser.

namespace {

// A fault of the JSON text itself.
struct SyntaxError {
  simdjson::error_code Code;
};

void Check(simdjson::error_code code) {
  if (code) throw SyntaxError{code};
}

std::string_view Trimmed(std::string_view token) {
  while (!token.empty() && IsWhite(token.back()))
    token.remove_suffix(1);
  return token;
}

ondemand::json_type TypeOf(ondemand::value &value) {
  ondemand::json_type type;
  Check(value.type().get(type));
  return type;
}

std::string Found(ondemand::value &value, ondemand::json_type type) {
  switch (type) {
    case ondemand::json_type::string:
      return "a string";
    case ondemand::json_type::object:
      return "an object";
    case ondemand::json_type::array:
      return "an array";
    default:
      return std::string(Trimmed(value.raw_json_token()));
  }
}

// Whether bytes hold a backslash. They lie inside the parser's input, which has kJsonPadding
// bytes after it, so every step loads sixteen bytes (SSE2) and the last one's beyond the end
// are masked off.
bool HasBackslash(std::string_view bytes) {
#if defined(__SSE2__)
  const __m128i backslash = _mm_set1_epi8('\\');
  for (size_t at = 0; at < bytes.size(); at += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes.data() + at));
    unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, backslash)));
    if (bytes.size() - at < 16) hits &= (1u << (bytes.size() - at)) - 1;
    if (hits != 0) return true;
  }
  return false;
#else
  return bytes.find('\\') != std::string_view::npos;
#endif
}

// A string's bytes as they stand in the input, when they are its text. The token simdjson gives
// a value runs from its opening quote to the next structural byte, the closing quote and white
// space included; when no backslash stands between the quotes the bytes there are the string
// itself (stage 1 has refused bytes that are not UTF-8 and control bytes in strings, NUL among
// them, for the whole input). nullopt for a string with an escape.
std::optional<std::string_view> RawString(ondemand::value &value) {
  const std::string_view token = Trimmed(value.raw_json_token());
  if (token.size() < 2 || token.back() != '"') return std::nullopt;
  const std::string_view text = token.substr(1, token.size() - 2);
  if (HasBackslash(text)) return std::nullopt;
  return text;
}

// A string's text: its bytes, or unescaped into the parser's buffer.
std::string_view StringOf(ondemand::value &value) {
  if (const std::optional<std::string_view> raw = RawString(value)) return *raw;
  std::string_view text;
  Check(value.get_string().get(text));
  return text;
}

// The bytes of {"hex": "..."}, or nullopt when the object has other members.
std::optional<std::string> HexObjectBytes(ondemand::value &value) {
  ondemand::object object;
  Check(value.get_object().get(object));
  std::optional<std::string> bytes;
  for (auto member : object) {
    ondemand::field field;
    Check(std::move(member).get(field));
    std::string_view key;
    Check(field.unescaped_key().get(key));
    if (key != "hex" || bytes) return std::nullopt;
    ondemand::value hex = field.value();
    if (TypeOf(hex) != ondemand::json_type::string)
      throw RecordError("\"hex\" must be a string of hex digits");
    std::string fault;
    bytes = FromHex(StringOf(hex), &fault);
    if (!bytes) throw RecordError(fault);
  }
  return bytes;
}

const char kTextForms[] = "a JSON string or {\"hex\": \"...\"}";

void StoreTextJson(MsgRecord &rec, int field, ondemand::value &value) {
  const ondemand::json_type type = TypeOf(value);
  if (type == ondemand::json_type::string) {
    if (const std::optional<std::string_view> raw = RawString(value))
      return StoreTextWithoutNul(rec, field, *raw);
    return StoreText(rec, field, StringOf(value));
  }
  if (type == ondemand::json_type::object)
    if (std::optional<std::string> bytes = HexObjectBytes(value))
      return StoreText(rec, field, *bytes);
  throw RecordError(std::string("expects ") + kTextForms + ", found " + Found(value, type));
}

void StoreRawJson(MsgRecord &rec, int field, ondemand::value &value) {
  const ondemand::json_type type = TypeOf(value);
  if (type == ondemand::json_type::string) {
    std::string fault;
    const std::optional<std::string> bytes = FromHex(StringOf(value), &fault);
    if (!bytes) throw RecordError(fault);
    return StoreRaw(rec, field, *bytes);
  }
  if (type == ondemand::json_type::object)
    if (std::optional<std::string> bytes = HexObjectBytes(value))
      return StoreRaw(rec, field, *bytes);
  throw RecordError("expects a hex string, found " + Found(value, type));
}

void StoreIntegerJson(MsgRecord &rec, int field, ondemand::value &value) {
  const ondemand::json_type type = TypeOf(value);
  ondemand::number_type kind{};
  if (type == ondemand::json_type::number) Check(value.get_number_type().get(kind));
  if (type != ondemand::json_type::number || kind == ondemand::number_type::floating_point_number)
    throw RecordError("expects a JSON integer, found " + Found(value, type));
  const std::string_view shown = Trimmed(value.raw_json_token());
  int64_t number;
  if (kind == ondemand::number_type::unsigned_integer || value.get_int64().get(number))
    RefuseInteger(shown);  // beyond 63 bits either way
  StoreInteger(rec, field, number, shown);
}

void StoreAmountJson(MsgRecord &rec, int field, ondemand::value &value) {
  const ondemand::json_type type = TypeOf(value);
  if (type == ondemand::json_type::string) {
    const std::string_view text = StringOf(value);
    if (text == "inf" || text == "-inf" || text == "nan")
      throw RecordError("an amount must be finite, found \"" + std::string(text) + "\"");
  }
  if (type != ondemand::json_type::number)
    throw RecordError("expects a JSON number, found " + Found(value, type));
  double number;
  if (value.get_double().get(number))
    throw RecordError(std::string(Trimmed(value.raw_json_token())) + " is no finite number");
  StoreAmount(rec, field, number);
}

void StoreValue(MsgRecord &rec, int field, ondemand::value value) {
  switch (ClassOf(field)) {
    case FieldClass::Raw:
      return StoreRawJson(rec, field, value);
    case FieldClass::Integer:
      return StoreIntegerJson(rec, field, value);
    case FieldClass::Amount:
      return StoreAmountJson(rec, field, value);
    default:
      return StoreTextJson(rec, field, value);
  }
}

std::string SyntaxText(simdjson::error_code code) {
  switch (code) {
    case simdjson::TAPE_ERROR:
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
      return "a comma, colon, quote, brace or bracket is missing or one too many";
    case simdjson::STRING_ERROR:
      return "a string holds a bad escape";
    case simdjson::UNCLOSED_STRING:
      return "a string is not closed";
    case simdjson::UNESCAPED_CHARS:
      return "a string holds a control byte (a line end, a tab) that is not escaped";
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR:
      return "a misspelt true, false or null";
    case simdjson::NUMBER_ERROR:
      return "a malformed number";
    default:
      return simdjson::error_message(code);
  }
}

size_t LinesBefore(std::string_view text, size_t offset) {
  return static_cast<size_t>(
      std::count(text.begin(),
                 text.begin() + static_cast<std::ptrdiff_t>(std::min(offset, text.size())), '\n'));
}

std::string AtLine(std::string_view text, size_t line, size_t offset) {
  const size_t lines = LinesBefore(text, offset);
  return lines == 0 ? "" : " (line " + std::to_string(line + lines) + ")";
}

// A member's name. The record's own names (Fld05, MsgType, GroupCode) hold no escape: they are
// the key's bytes as they stand up to its closing quote, which is the first quote after the
// opening one when no backslash comes before it. Only a key with a backslash, or a longer one,
// is unescaped into the parser's buffer.
std::string_view NameOf(ondemand::field &entry) {
  constexpr size_t kLongestName = 9;  // GroupCode
  const char *raw = entry.key().raw();
#if defined(__SSE2__)
  // Sixteen bytes from the key's first: the input has kJsonPadding bytes after it.
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(raw));
  const auto quotes =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"'))));
  const auto backslashes =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'))));
  if (quotes != 0) {
    const auto length = static_cast<size_t>(__builtin_ctz(quotes));
    if (length <= kLongestName && (backslashes & ((1u << length) - 1)) == 0) return {raw, length};
  }
#else
  for (size_t at = 0; at <= kLongestName && raw[at] != '\\'; ++at)
    if (raw[at] == '"') return {raw, at};
#endif
  std::string_view name;
  Check(entry.unescaped_key().get(name));
  return name;
}

// The members of document's object into rec, whose slots are all empty, and into named those it
// names. A fault of the JSON text throws SyntaxError, a value its slot cannot hold RecordError.
template <class Document>
void ReadMembers(Document &document, MsgRecord &rec, MemberSet &named) {
  ondemand::object object;
  Check(document.get_object().get(object));
  for (auto member : object) {
    // The field where the result holds it: a copy out would cost a stalled load of what was just
    // stored.
    Check(member.error());
    ondemand::field &entry = member.value_unsafe();
    const std::string_view name = NameOf(entry);
    const std::optional<int> field = FieldOfMember(name);
    if (!field) throw RecordError(UnknownMember(name));
    if (named & MemberBit(*field))
      throw RecordError("the member \"" + std::string(name) + "\" appears twice");
    named |= MemberBit(*field);
    try {
      StoreValue(rec, *field, entry.value());
    } catch (const RecordError &error) {
      throw RecordError(MemberLabel(*field) + ": " + error.what());
    }
  }
}

// Empties the slots of the members named, which are the only ones ReadMembers fills.
void ClearMembers(MsgRecord &rec, MemberSet named) {
  auto *bytes = reinterpret_cast<unsigned char *>(&rec);
  for (; named != 0; named &= named - 1) {
    const SlotLayout &slot = SlotLayouts[std::countr_zero(named)];
    std::memset(bytes + slot.Offset, 0, slot.Size);
  }
}

}  // namespace

struct RecordParser::State {
  ondemand::parser Parser;
  std::string Padded;
};

RecordParser::RecordParser() : state_(std::make_unique<State>()) {}
RecordParser::~RecordParser() = default;

bool RecordParser::Parse(std::string_view text, size_t line, MsgRecord &rec, MemberSet &named,
                         std::string &fault) {
  std::memset(&rec, 0, sizeof rec);
  named = 0;
  const size_t valid = Utf8PrefixLength(text);
  if (valid < text.size()) {
    fault = "not JSON: the text is not UTF-8 at " + Escaped(text.substr(valid, 1)) +
            AtLine(text, line, valid) + "; write bytes that are not UTF-8 as {\"hex\": \"...\"}";
    return false;
  }
  State &state = *state_;
  state.Padded.assign(text);
  state.Padded.append(simdjson::SIMDJSON_PADDING, ' ');
  ondemand::document document;
  bool iterated = false;  // a document that failed to start has no location to ask for
  try {
    Check(
        state.Parser.iterate(state.Padded.data(), text.size(), state.Padded.size()).get(document));
    iterated = true;
    ReadMembers(document, rec, named);
  } catch (const SyntaxError &error) {
    const char *where = nullptr;
    std::string place;
    if (iterated && !document.current_location().get(where) && where >= state.Padded.data())
      place = AtLine(text, line, static_cast<size_t>(where - state.Padded.data()));
    fault = "not JSON: " + SyntaxText(error.Code) + place;
    return false;
  } catch (const RecordError &error) {
    fault = error.what();
    return false;
  }
  return true;
}

static_assert(kJsonPadding == simdjson::SIMDJSON_PADDING);

struct WholeRecords::State {
  ondemand::parser Parser;
  MsgRecord Rec;
};

WholeRecords::WholeRecords() : state_(std::make_unique<State>()) {
  state_->Parser.threaded = false;  // one window a batch: no thread to look ahead with
}
WholeRecords::~WholeRecords() = default;

bool WholeRecords::Read(std::string_view text, size_t most, const Take &take) {
  if (std::all_of(text.begin(), text.end(), IsWhite)) return true;
  State &state = *state_;
  ondemand::document_stream stream;
  // One window for the whole batch: stage 1 runs once over all of it.
  if (state.Parser.iterate_many(text.data(), text.size(), text.size()).get(stream)) return false;
  MsgRecord &rec = state.Rec;
  std::memset(&rec, 0, sizeof rec);
  MemberSet named = 0;
  size_t count = 0;
  try {
    for (auto document = stream.begin(); document != stream.end(); ++document) {
      ondemand::document_reference record;
      // A document in error ends the reading: the stream cannot go on past it.
      if ((*document).get(record) || ++count > most) return false;
      const size_t begin = document.current_index();
      ClearMembers(rec, named);
      named = 0;
      ReadMembers(record, rec, named);
      // The record's object ends before the next document starts (only white space lies
      // between them), or before the batch's end.
      const char *next = nullptr;
      size_t end = record.current_location().get(next) ? text.size()
                                                       : static_cast<size_t>(next - text.data());
      while (end > begin && IsWhite(text[end - 1]))
        --end;
      if (end - begin > kLongestRecord || text[end - 1] != '}') return false;
      take(rec, named, begin, end);
    }
  } catch (const SyntaxError &) {
    return false;
  } catch (const RecordError &) {
    return false;
  }
  return stream.truncated_bytes() == 0;  // a record left open at the end is none of these
}

size_t NextRecordStart(std::string_view text, size_t from) {
  while (from < text.size()) {
    const void *found = std::memchr(text.data() + from, '\n', text.size() - from);
    if (found == nullptr) break;
    const auto line = static_cast<size_t>(static_cast<const char *>(found) - text.data());
    from = line + 1;
    if (from == text.size() || text[from] != '{') continue;
    size_t last = line;
    while (last > 0 && IsWhite(text[last - 1]))
      --last;
    if (last > 0 && text[last - 1] == '}') return from;
  }
  return std::string_view::npos;
}

}  // namespace msgframe::tool
