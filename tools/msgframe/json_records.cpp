#include "json_records.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "host/bytes.h"
#include "host/fields.h"
#include "host/values.h"

namespace msgframe::tool {

using namespace msgframe::host;
namespace ondemand = simdjson::ondemand;

namespace {

constexpr size_t kLongestRecord = 1u << 20;  // far more than the largest record's JSON takes

bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Which bytes may stand before an opening brace or bracket (white space aside).
bool MayOpenAfter(char c) {
  return c == ':' || c == ',' || c == '[';
}

}  // namespace

void RecordSplitter::Emit(RecordBatch &batch, size_t end, std::string fault) {
  const size_t at = batch.Text.size();
  if (fault.empty()) batch.Text.append(buffer_, begin_, end - begin_);
  batch.Records.push_back({beginLine_, at, batch.Text.size(), std::move(fault)});
}

void RecordSplitter::Refuse(RecordBatch &batch, size_t line, std::string fault) {
  const size_t at = batch.Text.size();
  batch.Records.push_back({line, at, at, std::move(fault)});
}

void RecordSplitter::Feed(std::string_view piece, RecordBatch &batch) {
  buffer_.append(piece);
  Scan(batch, false);
  const size_t keep = state_ == State::InRecord || state_ == State::InElement ? begin_ : at_;
  buffer_.erase(0, keep);
  at_ -= keep;
  begin_ -= std::min(begin_, keep);
}

void RecordSplitter::End(RecordBatch &batch) {
  Scan(batch, true);
  if (state_ == State::InRecord)
    Emit(batch, buffer_.size(),
         "not JSON: the input ends inside this record (its object is not closed)");
  if (state_ == State::InElement)
    Refuse(batch, beginLine_,
           "a record is a JSON object, found " +
               Escaped(std::string_view(buffer_).substr(begin_, 20)));
  if (inArray_) Refuse(batch, arrayLine_, "not JSON: the array of records is not closed");
  buffer_.clear();
  at_ = begin_ = 0;
  state_ = State::Between;
  inArray_ = false;
}

void RecordSplitter::Scan(RecordBatch &batch, bool atEnd) {
  const char *bytes = buffer_.data();
  const size_t size = buffer_.size();
  if (!started_) {
    if (size - at_ < 3 && !atEnd) return;
    if (buffer_.compare(at_, 3, "\xEF\xBB\xBF") == 0) at_ += 3;  // a UTF-8 byte-order mark
    started_ = true;
  }
  while (at_ < size) {
    const char c = bytes[at_];
    switch (state_) {
      case State::Between:
        if (c == '\n') {
          ++line_;
        } else if (IsWhite(c)) {
        } else if (c == '{') {
          state_ = State::InRecord;
          begin_ = at_;
          beginLine_ = line_;
          depth_ = 1;
          inString_ = escaped_ = false;
          last_ = c;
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
          inString_ = escaped_ = false;
          continue;  // the element's first byte is scanned as part of it
        } else {
          Refuse(batch, line_,
                 "a record is a JSON object, but this one starts with " +
                     Escaped(std::string_view(&c, 1)));
          state_ = State::SkipLine;
          continue;
        }
        ++at_;
        break;
      case State::SkipLine: {
        const void *end = std::memchr(bytes + at_, '\n', size - at_);
        if (end == nullptr) {
          at_ = size;
          break;
        }
        at_ = static_cast<size_t>(static_cast<const char *>(end) - bytes);
        state_ = State::Between;  // which counts the line end
        break;
      }
      case State::InRecord:
      case State::InElement: {
        if (at_ - begin_ > kLongestRecord) {
          if (state_ == State::InRecord)
            Emit(batch, at_, "a record longer than 1 MiB; reading goes on at the next line");
          else
            Refuse(batch, beginLine_, "a record is a JSON object, found a value over 1 MiB");
          state_ = State::SkipLine;
          break;
        }
        ++at_;
        if (c == '\n') ++line_;
        if (inString_) {
          if (escaped_)
            escaped_ = false;
          else if (c == '\\')
            escaped_ = true;
          else if (c == '"')
            inString_ = false;
          break;
        }
        if (IsWhite(c)) break;
        if (state_ == State::InElement && depth_ == 0 && (c == ',' || c == ']' || c == '}')) {
          --at_;  // the delimiter belongs to the array
          Refuse(batch, beginLine_,
                 "a record is a JSON object, found " +
                     Escaped(std::string_view(buffer_).substr(begin_,
                                                              std::min<size_t>(at_ - begin_, 20))));
          state_ = State::Between;
          break;
        }
        if (c == '"') {
          inString_ = true;
        } else if (c == '{' || c == '[') {
          if (state_ == State::InRecord && !MayOpenAfter(last_)) {
            // What came before cannot be followed by a new object: that record is broken, and
            // this brace most likely opens the next one.
            --at_;
            Emit(batch, at_,
                 "not JSON: the record is not closed before the next one starts at line " +
                     std::to_string(line_));
            state_ = State::Between;
            break;
          }
          ++depth_;
        } else if ((c == '}' || c == ']') && --depth_ == 0 && state_ == State::InRecord) {
          Emit(batch, at_, "");
          state_ = State::Between;
          break;
        }
        last_ = c;
        break;
      }
    }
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

std::string_view StringOf(ondemand::value &value) {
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
  if (type == ondemand::json_type::string) return StoreText(rec, field, StringOf(value));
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
    const size_t bad = text.size() - valid;
    fault = "not JSON: the text is not UTF-8 at " +
            Escaped(text.substr(valid, std::min<size_t>(bad, 4))) + AtLine(text, line, valid) +
            "; write bytes that are not UTF-8 as {\"hex\": \"...\"}";
    return false;
  }
  State &state = *state_;
  state.Padded.assign(text);
  state.Padded.append(simdjson::SIMDJSON_PADDING, ' ');
  ondemand::document document;
  try {
    Check(
        state.Parser.iterate(state.Padded.data(), text.size(), state.Padded.size()).get(document));
    ondemand::object object;
    Check(document.get_object().get(object));
    for (auto member : object) {
      ondemand::field entry;
      Check(std::move(member).get(entry));
      std::string_view name;
      Check(entry.unescaped_key().get(name));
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
  } catch (const SyntaxError &error) {
    const char *where = nullptr;
    std::string place;
    if (!document.current_location().get(where) && where >= state.Padded.data())
      place = AtLine(text, line, static_cast<size_t>(where - state.Padded.data()));
    fault = "not JSON: " + SyntaxText(error.Code) + place;
    return false;
  } catch (const RecordError &error) {
    fault = error.what();
    return false;
  }
  return true;
}

}  // namespace msgframe::tool
