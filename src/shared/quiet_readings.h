// The readings the decoder makes without a word: a message it reads whole, yet not as its bytes
// say, or not as a peer that checks the pair's definition would read it. This is the one list
// every front end reports: explain marks each reading under its field, unpack --strict and
// explain --strict refuse the message, the Python package's strict= raises DecodeError on it.
//
// Finding the readings takes no heap and makes no text, so it can run on every message of a bulk
// read; the texts are made only for the readings a caller reports:
//
//   if (const auto quiet = FirstQuietReading(message))
//     Refuse(quiet->Field, quiet->Offset, DescribeQuietReading(*quiet, message));
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "msgframe.h"
#include "shared/units.h"
#include "tables/field_table.h"

namespace msgframe::shared {

// One entry per kind of quiet reading.
enum class QuietKind : uint8_t {
  // The bitmap is not the one the catalogue defines for the message's pair, no definition holds
  // the pair, or field 1 (the group code) is not announced.
  OtherBitmap,
  // A length prefix that is not all digits (" 9", "9 ", "+9", "1x", "-0"): it reads as the
  // number before its first byte that is not a digit, after white space and one sign.
  LenientPrefix,
  // An integer or amount field whose bytes are not all digits after its white space and sign:
  // it reads as the number they begin with ("00A042" reads as 0, "12ab34" as 12).
  LenientNumber,
  // An amount whose bytes read as a number too large for a double ("0000000001e400").
  InfiniteAmount,
  // A text longer than its slot keeps: field 19 carries up to 10 bytes, its slot holds 6.
  TextCut,
  // A text (the message type among them) holding a NUL byte: the record's text ends at it, so the
  // bytes after it are not read ("AB\x00DEF" reads as "AB"). Raw fields keep every byte.
  TextNul,
};
inline constexpr int kQuietKinds = 6;

// "other_bitmap", "lenient_prefix", "lenient_number", "infinite_amount", "text_cut", "text_nul":
// the names the Python package gives them (DecodeError.reading).
const char *QuietKindName(QuietKind kind);

struct QuietReading {
  QuietKind Kind = QuietKind::OtherBitmap;
  int Field = -1;          // 1 to 53; 0 for the message type; -1 for the bitmap
  size_t Offset = 0;       // where the field starts in the message, its prefix included; 0 for
                           // the message type, 4 for the bitmap
  size_t BytesOffset = 0;  // the bytes read quietly: the prefix, the value or the bitmap's 8
  size_t BytesLength = 0;

  std::string_view Bytes(std::string_view message) const {
    return message.substr(BytesOffset, BytesLength);
  }
  bool operator==(const QuietReading &) const = default;
};

// The measuring walk of the message at the start of bytes, and its first quiet reading: what a
// bulk read that refuses quiet readings needs of each message, in one pass.
struct QuietScan {
  int64_t Length = 0;  // the bytes the message takes, or UnPackN's negative result for them
  std::optional<QuietReading> First;  // among the fields read before a fault, when there is one
};
QuietScan ScanMessage(std::string_view bytes);

// The first quiet reading of the message at the start of bytes, or nullopt.
std::optional<QuietReading> FirstQuietReading(std::string_view bytes);

// Every quiet reading of the message at the start of bytes, in message order: the message
// type's, the bitmap's, then by field, a field's prefix before its value (a text's NUL before its
// cut). Only the fields read before a fault count; the message type counts once the header is
// whole, the bitmap once the group code is read (or is not announced).
std::vector<QuietReading> QuietReadings(std::string_view bytes);

// ScanMessage that appends every reading (as QuietReadings finds them) to readings: the measuring
// walk's result.
int64_t ScanReadings(std::string_view bytes, std::vector<QuietReading> &readings);

// UnPackN of the message at the start of bytes into rec, its result, with every quiet reading
// appended to readings in the same walk; with units, also the units of its amounts, as
// UnpackUnits reads them (shared/units.h).
int32_t DecodeScanning(std::string_view bytes, MsgRecord &rec, std::vector<QuietReading> &readings,
                       MessageUnits *units = nullptr);

// What the reading changes, naming the bytes read quietly (the bitmap's words name its fields):
// "the length \"1x\" is not all digits: it reads as 1", "\"00A042\" is not all digits after its
// sign: it reads as 0", "\"QWERTYUIOP\" is 10 bytes, where the record keeps 6: it reads as
// \"QWERTY\""; message is the bytes the reading was found in.
std::string QuietNote(const QuietReading &reading, std::string_view message);

// The reading in a sentence, naming its field and offset: "field 3 (Fld03) at offset 16: ",
// "the message type at offset 0: " or "the bitmap at offset 4 is not the definition's: ", then
// QuietNote. base is added to the offset
// shown (where the message starts in the data offsets are counted from).
std::string DescribeQuietReading(const QuietReading &reading, std::string_view message,
                                 size_t base = 0);

// Every quiet reading of the message at the start of bytes, each described as above, joined by
// "; " (empty when there is none): the text strict= refuses a message with, after its title.
std::string DescribeQuietReadings(std::string_view bytes, size_t base = 0);

// How the message's bitmap compares with the catalogue's definition of its pair (the decoder
// itself never looks), once its group code is read or known to be missing: nullopt before.
struct DefinitionVerdict {
  std::string Note;  // "the definition of 2100/01 announces fields 1 5 7 10 11; this message ..."
  bool Matches = false;
};
std::optional<DefinitionVerdict> CompareWithDefinition(std::string_view message);

}  // namespace msgframe::shared
