#include "json_records.h"

#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "shared/bytes.h"
#include "shared/fields.h"
#include "shared/json_text.h"
#include "shared/values.h"

namespace msgframe::tool {

using namespace msgframe::shared;
namespace ondemand = simdjson::ondemand;

// The line ends in text, sixteen bytes a step (SSE2): each step subtracts the comparison's -1s
// from byte counters, which are summed before they could pass 255.
size_t LineEnds(std::string_view text) {
  size_t count = 0, at = 0;
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8('\n');
  while (text.size() - at >= 16) {
    __m128i counters = _mm_setzero_si128();
    for (int step = 0; step < 255 && text.size() - at >= 16; ++step, at += 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text.data() + at));
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(chunk, newline));
    }
    const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; at < text.size(); ++at)
    count += text[at] == '\n';
  return count;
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
  while (!token.empty() && IsJsonSpace(token.back()))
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
//
// The string is then taken from the parser's walk, as get_string takes it. Left there, the walk
// would skip it on the way to the next member, and that skip takes a colon after a string for a
// key's: {"Fld10": "A": "x", "Fld05": 7} would end at the first brace without a fault.
std::optional<std::string_view> RawString(ondemand::value &value) {
  const std::string_view token = Trimmed(value.raw_json_token());
  if (token.size() < 2 || token.back() != '"') return std::nullopt;
  const std::string_view text = token.substr(1, token.size() - 2);
  if (HasBackslash(text)) return std::nullopt;
  ondemand::raw_json_string taken;
  Check(value.get_raw_json_string().get(taken));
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
  return LineEnds(text.substr(0, offset));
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
  if (std::all_of(text.begin(), text.end(), IsJsonSpace)) return true;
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
      // The first document's index is the batch's start, white space before the record included.
      size_t begin = document.current_index();
      while (begin < text.size() && IsJsonSpace(text[begin]))
        ++begin;
      ClearMembers(rec, named);
      named = 0;
      ReadMembers(record, rec, named);
      // The record's object ends before the next document starts (only white space lies
      // between them), or before the batch's end.
      const char *next = nullptr;
      size_t end = record.current_location().get(next) ? text.size()
                                                       : static_cast<size_t>(next - text.data());
      while (end > begin && IsJsonSpace(text[end - 1]))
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

}  // namespace msgframe::tool
