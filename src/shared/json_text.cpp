#include "shared/json_text.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "port.h"
#include "shared/bytes.h"
#include "shared/fields.h"
#include "shared/json_number.h"

namespace msgframe::shared {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// What each byte becomes inside a JSON string: 0 for itself, else the letter after '\\', or 'u'
// for \u00XX.
constexpr auto kEscapes = [] {
  std::array<char, 256> escapes{};
  for (int c = 0; c < 0x20; ++c)
    escapes[c] = 'u';
  escapes['\b'] = 'b';
  escapes['\f'] = 'f';
  escapes['\n'] = 'n';
  escapes['\r'] = 'r';
  escapes['\t'] = 't';
  escapes['"'] = '"';
  escapes['\\'] = '\\';
  return escapes;
}();

// The two hex digits of every byte.
constexpr auto kHexPairs = [] {
  std::array<char, 512> pairs{};
  for (int c = 0; c < 256; ++c) {
    pairs[2 * c] = kHexDigits[c >> 4];
    pairs[2 * c + 1] = kHexDigits[c & 15];
  }
  return pairs;
}();

template <size_t N>
char *Put(char *out, const char (&literal)[N]) {
  std::memcpy(out, literal, N - 1);
  return out + (N - 1);
}

char *PutHex(char *out, const unsigned char *bytes, size_t size) {
  for (size_t i = 0; i < size; ++i, out += 2)
    std::memcpy(out, &kHexPairs[2 * size_t{bytes[i]}], 2);
  return out;
}

template <class Number>
Number SlotNumber(const unsigned char *slot) {
  Number number;
  std::memcpy(&number, slot, sizeof number);
  return number;
}

constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;

// The high bit of each of eight bytes that is below 0x20, '"' or '\\' (exact for the first such
// byte in memory order; bytes after it may be marked too).
uint64_t EscapeMask(uint64_t word) {
  const auto zeroIn = [](uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  const uint64_t below = (word - kOnes * 0x20) & ~word & kHigh;
  return below | zeroIn(word ^ (kOnes * '"')) | zeroIn(word ^ (kOnes * '\\'));
}

// Writes byte c of a string: itself, or its escape.
char *PutStringByte(char *out, unsigned char c) {
  const char escape = kEscapes[c];
  if (escape == 0) {
    *out = static_cast<char>(c);
    return out + 1;
  }
  out[0] = '\\';
  out[1] = escape;
  if (escape != 'u') return out + 2;
  out[2] = '0';
  out[3] = '0';
  out[4] = kHexDigits[c >> 4];
  out[5] = kHexDigits[c & 15];
  return out + 6;
}

// The string's bytes between the quotes; at most 6 bytes for each byte.
char *PutStringBytes(char *out, std::string_view bytes) {
  size_t at = 0;
  for (uint64_t word; bytes.size() - at >= 8;) {
    std::memcpy(&word, bytes.data() + at, 8);
    if (EscapeMask(word) != 0) break;
    std::memcpy(out, &word, 8);
    out += 8;
    at += 8;
  }
  for (; at < bytes.size(); ++at)
    out = PutStringByte(out, static_cast<unsigned char>(bytes[at]));
  return out;
}

char *PutString(char *out, std::string_view bytes) {
  *out++ = '"';
  out = PutStringBytes(out, bytes);
  *out++ = '"';
  return out;
}

// Where a text's plain run of bytes stops among the 16 (or 8) from slot + at, which are copied
// to out: a bit for each byte below 0x20 (the NUL that ends it too), '"', '\\' or from 0x80 on,
// and for the slot's end when it lies there. The lowest bit set marks the first such byte; a bit
// per byte for blocks of 16, the high bit of each for 8.
#if defined(__SSE2__)
constexpr size_t kBlock = 16;
uint64_t StopBits(const unsigned char *bytes, char *out, size_t left) {
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), block);
  const __m128i stop = _mm_or_si128(  // signed: the bytes from 0x80 on are below 0x20 too
      _mm_cmplt_epi8(block, _mm_set1_epi8(0x20)),
      _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('"')),
                   _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'))));
  uint64_t bits = static_cast<unsigned>(_mm_movemask_epi8(stop));
  if (left < kBlock) bits |= uint64_t{1} << left;
  return bits;
}
#else
constexpr size_t kBlock = 8;
uint64_t StopBits(const unsigned char *bytes, char *out, size_t left) {
  uint64_t word;
  std::memcpy(&word, bytes, 8);
  std::memcpy(out, &word, 8);
  uint64_t bits = EscapeMask(word) | (word & kHigh);
  if (left < 8) bits |= uint64_t{0x80} << (8 * left);
  return bits;  // byte i in bits 8i to 8i+7: the port is little-endian (port.h)
}
#endif

// A text slot: its bytes up to the first NUL (or all size of them) as a string when they are
// UTF-8, else as {"hex": "..."}. ASCII goes a block of bytes at a time, also past the slot's end
// as long as readable bytes from slot lie in the record; a text with other bytes is written
// again by the general rule once one is met.
char *PutText(char *out, const unsigned char *slot, size_t size, size_t readable) {
  char *const start = out;
  *out++ = '"';
  size_t at = 0;
  for (;;) {
    if (readable - at >= kBlock) {
      const uint64_t stop = StopBits(slot + at, out, size - at);
      if (stop == 0) {
        out += kBlock;
        at += kBlock;
        continue;
      }
      // The bytes before the first stop are written already.
      const auto plain = static_cast<size_t>(std::countr_zero(stop)) / (kBlock == 8 ? 8 : 1);
      out += plain;
      at += plain;
    }
    if (at == size) break;
    const unsigned char c = slot[at];
    if (c == 0) break;
    if (c >= 0x80) {
      const auto text = reinterpret_cast<const char *>(slot);
      const std::string_view bytes(text, strnlen(text, size));
      if (!IsUtf8(bytes)) {
        out = Put(start, "{\"hex\":\"");
        out = PutHex(out, slot, bytes.size());
        return Put(out, "\"}");
      }
      out = PutStringBytes(out, bytes.substr(at));
      break;
    }
    out = PutStringByte(out, c);
    ++at;
  }
  *out++ = '"';
  return out;
}

// What a field's value is written by, and the most bytes it can take.
struct FieldShape {
  FieldClass Class;
  uint16_t Offset, Size, Width;
  uint16_t Readable;  // bytes from the slot's first to the record's end
};
constexpr std::array<FieldShape, kSlotCount> kShapes = [] {
  std::array<FieldShape, kSlotCount> shapes{};
  for (int field = 0; field < kSlotCount; ++field)
    shapes[field] = {ClassOf(field), SlotLayouts[field].Offset, SlotLayouts[field].Size,
                     static_cast<uint16_t>(FieldTable[field].MaxLen),
                     static_cast<uint16_t>(sizeof(MsgRecord) - SlotLayouts[field].Offset)};
  return shapes;
}();

constexpr size_t ValueBound(const FieldShape &shape) {
  switch (shape.Class) {
    case FieldClass::Raw:
      return 2u * shape.Width + 2;
    case FieldClass::Integer:
    case FieldClass::Amount:
      return kJsonNumberBound;
    default:
      // Every byte escaped as \u00XX, and a block written ahead of where the text ends.
      return 6u * shape.Size + 2 + 16;
  }
}

char *PutField(char *out, const unsigned char *record, int field) {
  const FieldShape &shape = kShapes[field];
  const unsigned char *slot = record + shape.Offset;
  switch (shape.Class) {
    case FieldClass::Raw:
      *out++ = '"';
      out = PutHex(out, slot, shape.Width);
      *out++ = '"';
      return out;
    case FieldClass::Integer:
      return WriteJsonInteger(out, SlotNumber<int32_t>(slot));
    case FieldClass::Amount:
      return WriteJsonAmount(out, SlotNumber<double>(slot));
    default:
      return PutText(out, slot, shape.Size, shape.Readable);
  }
}

// ,"Fld05": for each field with a slot, made once; kKeyBound bytes are copied whatever its size.
constexpr size_t kKeyBound = 16;
struct MemberKey {
  char Text[kKeyBound];
  size_t Size;
};
const std::array<MemberKey, kSlotCount> &MemberKeys() {
  static const std::array<MemberKey, kSlotCount> keys = [] {
    std::array<MemberKey, kSlotCount> made{};
    for (int field = 0; field < kSlotCount; ++field) {
      const std::string key = ",\"" + MemberName(field) + "\":";
      std::memcpy(made[field].Text, key.data(), key.size());
      made[field].Size = key.size();
    }
    return made;
  }();
  return keys;
}

constexpr size_t kRecordFrame = sizeof "{\"MsgType\":}" - 1;

constexpr size_t kWholeRecordBound = [] {
  size_t bound = kRecordFrame + ValueBound(kShapes[0]);
  for (int field = 1; field < kSlotCount; ++field)
    bound += kKeyBound + ValueBound(kShapes[field]);
  return bound;
}();

// Writes what fits in bound bytes through write(char *) -> char * at the end of out.
template <class Write>
void AppendWritten(std::string &out, size_t bound, Write write) {
  const size_t old = out.size();
  out.resize(old + bound);
  char *const begin = out.data() + old;
  out.resize(old + static_cast<size_t>(write(begin) - begin));
}

}  // namespace

void AppendJsonString(std::string &out, std::string_view bytes) {
  AppendWritten(out, 6 * bytes.size() + 2 + 8, [&](char *at) { return PutString(at, bytes); });
}

void AppendFieldJson(std::string &out, const MsgRecord &rec, int field) {
  AppendWritten(out, ValueBound(kShapes[field]), [&](char *at) {
    return PutField(at, reinterpret_cast<const unsigned char *>(&rec), field);
  });
}

std::string FieldJson(const MsgRecord &rec, int field) {
  std::string out;
  AppendFieldJson(out, rec, field);
  return out;
}

size_t RecordJsonBound(FieldBits announced) {
  size_t bound = kRecordFrame + ValueBound(kShapes[0]);
  ForEachField(announced & kSlottedFields,
               [&](int field) { bound += kKeyBound + ValueBound(kShapes[field]); });
  return bound;
}

const size_t kRecordJsonBound = kWholeRecordBound;

char *WriteRecordJson(char *out, const MsgRecord &rec, FieldBits announced) {
  const auto record = reinterpret_cast<const unsigned char *>(&rec);
  out = Put(out, "{\"MsgType\":");
  out = PutField(out, record, 0);
  const auto &keys = MemberKeys();
  ForEachField(announced & kSlottedFields, [&](int field) {
    std::memcpy(out, keys[field].Text, kKeyBound);
    out += keys[field].Size;
    out = PutField(out, record, field);
  });
  *out++ = '}';
  return out;
}

void AppendRecordJson(std::string &out, const MsgRecord &rec, FieldBits announced) {
  AppendWritten(out, RecordJsonBound(announced),
                [&](char *at) { return WriteRecordJson(at, rec, announced); });
}

std::string RecordJson(const MsgRecord &rec, FieldBits announced) {
  std::string out;
  AppendRecordJson(out, rec, announced);
  return out;
}

}  // namespace msgframe::shared
