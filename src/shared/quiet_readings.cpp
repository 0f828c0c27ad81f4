#include "shared/quiet_readings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "codec/decoder.h"
#include "codec/number_read.h"
#include "shared/bytes.h"
#include "shared/decode_trace.h"
#include "shared/fields.h"
#include "shared/json_text.h"
#include "shared/units.h"
#include "tables/catalog.h"

namespace msgframe::shared {
namespace {

const unsigned char *BytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char *>(text.data());
}

// A text slot's bytes as the decoder leaves them: up to the first NUL, at most room of them (a
// few: the pair's).
std::string_view SlotText(std::string_view bytes, size_t room) {
  bytes = bytes.substr(0, room);
  size_t length = 0;
  while (length < bytes.size() && bytes[length] != '\0')
    ++length;
  return bytes.substr(0, length);
}

// The message type and group code as the record holds them after decoding.
struct Pair {
  std::string_view MsgType, GroupCode;
};

Pair PairOf(std::string_view message) {
  return {SlotText(message.substr(0, 4), 4), SlotText(message.substr(MSGFRAME_HEADER_SIZE), 2)};
}

// The definition's bitmap of the pair, or nullopt when no definition holds it.
std::optional<FieldBits> DefinedBits(const Pair &pair) {
  char type[5] = {}, group[3] = {};
  std::memcpy(type, pair.MsgType.data(), pair.MsgType.size());
  std::memcpy(group, pair.GroupCode.data(), pair.GroupCode.size());
  const unsigned char *bitmap = DefinitionBitmap(type, group);
  if (bitmap == nullptr) return std::nullopt;
  return LoadBitmap(bitmap);
}

// Field 1 is announced and its two bytes are there, or it is not announced: the bitmap can be
// compared with the definition.
bool PairKnown(std::string_view message, FieldBits bits) {
  return !Announces(bits, 1) || message.size() >= MSGFRAME_HEADER_SIZE + 2u;
}

// A pair as a person reads it: 2100/01, escaped where a byte is not plain.
std::string PairText(const Pair &pair) {
  const auto plain = [](std::string_view text) {
    const std::string escaped = Escaped(text);
    const bool quotesNeeded = escaped.find('\\') != std::string::npos ||
                              text.find_first_of(" /") != std::string::npos || text.empty();
    return quotesNeeded ? escaped : std::string(text);
  };
  return plain(pair.MsgType) + "/" + plain(pair.GroupCode);
}

bool AllDigitText(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return IsDigit(static_cast<unsigned char>(c)); });
}

// The decoder's observer that finds the readings of each field it reads; found(reading) returns
// false once it wants no more.
template <class Found>
struct QuietFinder {
  std::string_view Message;
  Found &OnFound;
  bool Done = false;

  void Report(const QuietReading &reading) {
    if (!Done) Done = !OnFound(reading);
  }

  // Inlined into each field's instance of the walk, where the field and its class are constants.
  MSGFRAME_INLINE void OnField(const FieldExtent &extent) {
    if (Done) return;
    const int field = extent.Field;
    const auto digits = static_cast<size_t>(FieldTable[field].LenDigits);
    if (digits != 0 && !AllDigitText(Message.substr(extent.Offset, digits)))
      Report({QuietKind::LenientPrefix, field, extent.Offset, extent.Offset, digits});
    const auto length = static_cast<size_t>(extent.Length);
    const std::string_view value = Message.substr(extent.ValueOffset, length);
    QuietReading reading{QuietKind::LenientNumber, field, extent.Offset, extent.ValueOffset,
                         length};
    switch (ClassOf(field)) {
      case FieldClass::Integer:
        if (!PlainNumberText(value)) Report(reading);
        return;
      case FieldClass::Amount:
        if (PlainNumberText(value)) return;  // at most 14 digits: never infinite
        if (double amount; ReadAmount(value.data(), value.size(), amount) && std::isinf(amount))
          reading.Kind = QuietKind::InfiniteAmount;
        Report(reading);
        return;
      case FieldClass::Raw:
        return;
      default:
        if (HasByte(value, '\0')) {
          reading.Kind = QuietKind::TextNul;
          Report(reading);
        }
        if (value.size() > TextRoom(field)) {
          reading.Kind = QuietKind::TextCut;
          Report(reading);
        }
        return;
    }
  }
  void OnFault(const FieldExtent &, ReadFault) {}
};

// Calls found(reading) for each quiet reading of the message (at most the largest message's
// bytes), in message order, until it returns false; walk(finder) walks its fields with the
// finder as the observer, and what it returns is returned.
template <class Found, class Walk>
int64_t FindQuietReadingsWith(std::string_view message, Found found, Walk walk) {
  QuietFinder<Found> finder{message, found};
  if (message.size() >= MSGFRAME_HEADER_SIZE) {
    if (HasByte(message.substr(0, 4), '\0')) finder.Report({QuietKind::TextNul, 0, 0, 0, 4});
    const FieldBits bits = MessageBitmap(message);
    if (PairKnown(message, bits)) {
      const std::optional<FieldBits> defined =
          Announces(bits, 1) ? DefinedBits(PairOf(message)) : std::nullopt;
      if (defined != bits) finder.Report({QuietKind::OtherBitmap, -1, 4, 4, 8});
    }
  }
  return walk(finder);
}

// The quiet readings of the message at the start of bytes as the measuring walk finds them.
template <class Found>
int64_t FindQuietReadings(std::string_view bytes, Found found) {
  const std::string_view message = bytes.substr(0, MSGFRAME_MAX_MESSAGE);
  return FindQuietReadingsWith(message, found, [&](auto &finder) {
    return MeasureMessage(BytesOf(message), message.size(), finder);
  });
}

// The finder of quiet readings that also reads each amount's units (UnitsOfText) for the walk
// that decodes.
template <class Found>
struct UnitsFinder {
  QuietFinder<Found> &Quiet;
  std::string_view Message;
  MessageUnits *Units;

  MSGFRAME_INLINE void OnField(const FieldExtent &extent) {
    Quiet.OnField(extent);
    if (Units == nullptr || (kAmountFields & FieldBit(extent.Field)) == 0) return;
    const std::optional<int64_t> value =
        UnitsOfText(Message.substr(extent.ValueOffset, static_cast<size_t>(extent.Length)));
    if (value) {
      Units->Values[static_cast<size_t>(extent.Field)] = *value;
      Units->Read |= FieldBit(extent.Field);
    } else {
      Units->Refused |= FieldBit(extent.Field);
    }
  }
  void OnFault(const FieldExtent &extent, ReadFault fault) { Quiet.OnFault(extent, fault); }
};

// The record UnPackN makes of the message, its amounts in the record's unit even after a fault.
MsgRecord ReadBack(std::string_view message) {
  return TraceInRecordUnits(message.substr(0, MSGFRAME_MAX_MESSAGE)).Record;
}

}  // namespace

const char *QuietKindName(QuietKind kind) {
  switch (kind) {
    case QuietKind::OtherBitmap:
      return "other_bitmap";
    case QuietKind::LenientPrefix:
      return "lenient_prefix";
    case QuietKind::LenientNumber:
      return "lenient_number";
    case QuietKind::InfiniteAmount:
      return "infinite_amount";
    case QuietKind::TextCut:
      return "text_cut";
    case QuietKind::TextNul:
      break;
  }
  return "text_nul";
}

QuietScan ScanMessage(std::string_view bytes) {
  QuietScan scan;
  scan.Length = FindQuietReadings(bytes, [&](const QuietReading &reading) {
    scan.First = reading;
    return false;
  });
  return scan;
}

std::optional<QuietReading> FirstQuietReading(std::string_view bytes) {
  return ScanMessage(bytes).First;
}

int64_t ScanReadings(std::string_view bytes, std::vector<QuietReading> &readings) {
  return FindQuietReadings(bytes, [&](const QuietReading &reading) {
    readings.push_back(reading);
    return true;
  });
}

int32_t DecodeScanning(std::string_view bytes, MsgRecord &rec, std::vector<QuietReading> &readings,
                       MessageUnits *units) {
  const std::string_view message = bytes.substr(0, MSGFRAME_MAX_MESSAGE);
  if (units != nullptr) units->Read = units->Refused = 0;
  const auto found = [&](const QuietReading &reading) {
    readings.push_back(reading);
    return true;
  };
  return static_cast<int32_t>(FindQuietReadingsWith(message, found, [&](auto &finder) {
    UnitsFinder<std::remove_const_t<decltype(found)>> observer{finder, message, units};
    return DecodeMessage<true>(BytesOf(message), message.size(), rec, observer);
  }));
}

std::vector<QuietReading> QuietReadings(std::string_view bytes) {
  std::vector<QuietReading> readings;
  ScanReadings(bytes, readings);
  return readings;
}

std::optional<DefinitionVerdict> CompareWithDefinition(std::string_view message) {
  if (message.size() < MSGFRAME_HEADER_SIZE) return std::nullopt;
  const FieldBits bits = MessageBitmap(message);
  if (!PairKnown(message, bits)) return std::nullopt;
  if (!Announces(bits, 1))
    return DefinitionVerdict{"no group code (field 1 is not announced), so no definition applies"};
  const Pair pair = PairOf(message);
  const std::string name = PairText(pair);
  const std::optional<FieldBits> defined = DefinedBits(pair);
  if (!defined) return DefinitionVerdict{"no definition holds " + name};
  if (*defined == bits)
    return DefinitionVerdict{"the definition of " + name + " announces the same fields", true};
  std::string note = "the definition of " + name + " announces " + FieldListText(*defined);
  if (const FieldBits extra = bits & ~*defined)
    note += "; this message also carries " + NumberList(AllFields(extra));
  if (const FieldBits missing = *defined & ~bits)
    note += "; this message lacks " + NumberList(AllFields(missing));
  return DefinitionVerdict{note};
}

std::string QuietNote(const QuietReading &reading, std::string_view message) {
  const std::string bytes = Escaped(reading.Bytes(message));
  switch (reading.Kind) {
    case QuietKind::OtherBitmap: {
      const std::optional<DefinitionVerdict> verdict = CompareWithDefinition(message);
      return verdict ? verdict->Note : "";
    }
    case QuietKind::LenientPrefix: {
      int64_t length = 0;
      ReadInteger(reading.Bytes(message).data(), reading.BytesLength, length);
      return "the length " + bytes + " is not all digits: it reads as " + std::to_string(length);
    }
    case QuietKind::LenientNumber:
      return bytes + " is not all digits after its sign: it reads as " +
             FieldJson(ReadBack(message), reading.Field);
    case QuietKind::InfiniteAmount:
      return bytes + " reads as an infinite amount, which no record can send back";
    case QuietKind::TextNul:
      return bytes + " holds a NUL byte, where the record ends the text: it reads as " +
             FieldJson(ReadBack(message), reading.Field);
    case QuietKind::TextCut:
      break;
  }
  return bytes + " is " + ByteCount(reading.BytesLength) + ", where the record keeps " +
         std::to_string(TextRoom(reading.Field)) + ": it reads as " +
         FieldJson(ReadBack(message), reading.Field);
}

std::string DescribeQuietReading(const QuietReading &reading, std::string_view message,
                                 size_t base) {
  const std::string offset = std::to_string(base + reading.Offset);
  const std::string note = QuietNote(reading, message);
  if (reading.Field < 0)
    return "the bitmap at offset " + offset + " is not the definition's: " + note;
  if (reading.Field == 0) return "the message type at offset " + offset + ": " + note;
  return "field " + std::to_string(reading.Field) + " (" + MemberName(reading.Field) +
         ") at offset " + offset + ": " + note;
}

std::string DescribeQuietReadings(std::string_view bytes, size_t base) {
  std::string text;
  for (const QuietReading &reading : QuietReadings(bytes))
    text += (text.empty() ? "" : "; ") + DescribeQuietReading(reading, bytes, base);
  return text;
}

}  // namespace msgframe::shared
