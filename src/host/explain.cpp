/*
 * Turns a message into a readable account of how the decoder takes it. Read does the work: it
 * traces the message, compares its bitmap with the catalogue's definition and collects a note for
 * each field that was read leniently or cut. QuietReadings hands out just those notes, while
 * ExplainMessage lays the same Reading out as header lines, a table of fields and an end or fault
 * line. Nothing is kept between calls.
 */
#include "host/explain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <sstream>

#include "codec/number_read.h"
#include "host/bytes.h"
#include "host/decode_trace.h"
#include "host/fields.h"
#include "host/json_text.h"
#include "host/table.h"
#include "tables/catalog.h"

namespace msgframe::host {
namespace {

// One space between bytes and none at the ends: the bytes 1F 02 give "1f 02".
std::string SpacedHex(std::string_view bytes) {
  std::string hex;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) hex += ' ';
    hex += ToHex(bytes.substr(i, 1));
  }
  return hex;
}

// Fields without a slot appear in the full list and again in the brackets, so the list still
// matches the bitmap bit for bit.
std::string FieldList(FieldBits bits) {
  if (bits == 0) return "no fields";
  std::string list = "fields " + NumberList(AllFields(bits));
  if (const FieldBits unslotted = bits & ~kSlottedFields)
    list += " (" + NumberList(AllFields(unslotted)) + " have no slot: no bytes are read for them)";
  return list;
}

// A pair as a person reads it: 2100/01, escaped where a byte is not plain.
std::string PairText(const MsgRecord &rec) {
  const auto plain = [](std::string_view text) {
    const std::string escaped = Escaped(text);
    // A backslash in the escaped form means some byte was not plain, a double quote included. A
    // space or slash would blur the "type/group" form and an empty text would vanish from it, so
    // these are quoted too.
    const bool quotesNeeded = escaped.find('\\') != std::string::npos ||
                              text.find_first_of(" /") != std::string::npos || text.empty();
    return quotesNeeded ? escaped : std::string(text);
  };
  return plain(rec.MsgType) + "/" + plain(rec.GroupCode);
}

struct Verdict {
  std::string Note;
  bool Matches = false;  // the message announces exactly the definition's fields
};

// How the message compares with the catalogue's definition of its pair; the decoder itself
// never looks, but a peer that checks the pair and bitmap would.
Verdict CatalogueVerdict(const MsgRecord &rec, FieldBits bits) {
  // Without field 1 the message supplies no GroupCode, so there is no pair to look up.
  if (!Announces(bits, 1))
    return {"no group code (field 1 is not announced), so no definition applies"};
  const std::string pair = PairText(rec);
  unsigned char bitmap[8];
  if (FindBitmap(rec.MsgType, rec.GroupCode, bitmap) < 0) return {"no definition holds " + pair};
  const FieldBits defined = LoadBitmap(bitmap);
  if (defined == bits) return {"the definition of " + pair + " announces the same fields", true};
  std::string note = "the definition of " + pair + " announces " + FieldList(defined);
  // The two differences are told apart by which side is masked: with 1, 2 and 5 defined and 1, 2
  // and 7 announced, the message also carries 7 and lacks 5.
  if (const FieldBits extra = bits & ~defined)
    note += "; this message also carries " + NumberList(AllFields(extra));
  if (const FieldBits missing = defined & ~bits)
    note += "; this message lacks " + NumberList(AllFields(missing));
  return {note};
}

// Digits alone after the white space and one sign: the only number text read as it stands.
bool PlainNumberText(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && IsSpace(static_cast<unsigned char>(text[at])))
    ++at;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  if (at == text.size()) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(),
                     [](char c) { return IsDigit(static_cast<unsigned char>(c)); });
}

// Meant for Amount fields only, as it copies a double's worth of bytes from the slot.
double AmountIn(const MsgRecord &rec, int field) {
  ConstSlotTable slots;
  BindSlots(slots, rec);
  double amount;
  std::memcpy(&amount, slots[field], sizeof amount);
  return amount;
}

// The quiet reading of one field read whole, if any.
std::optional<std::string> FieldNote(const FieldExtent &extent, std::string_view message,
                                     const MsgRecord &rec) {
  const int field = extent.Field;
  const std::string_view value =
      message.substr(extent.ValueOffset, static_cast<size_t>(extent.Length));
  const FieldClass kind = ClassOf(field);
  if (kind == FieldClass::Integer || kind == FieldClass::Amount) {
    if (!PlainNumberText(value))
      return Escaped(value) + " is not all digits after its sign: it reads as " +
             FieldJson(rec, field);
    // Text such as "1e999" was already caught above, so what gets here is a run of digits too long
    // for a double.
    if (kind == FieldClass::Amount && std::isinf(AmountIn(rec, field)))
      return Escaped(value) + " reads as an infinite amount, which no record can send back";
    return std::nullopt;
  }
  // Raw values are left out; for text, the bytes in the message are measured against the room the
  // record has for them.
  if (kind != FieldClass::Raw && value.size() > TextRoom(field))
    return "carries " + ByteCount(value.size()) + " where the record keeps " +
           std::to_string(TextRoom(field)) + ": it reads as " + FieldJson(rec, field);
  return std::nullopt;
}

// Notes runs parallel to Traced.Trace.Fields, with nullopt where a field has nothing to tell, so
// that ExplainMessage can use one index for both.
struct Reading {
  TracedMessage Traced;
  std::optional<Verdict> Catalogue;  // when the group code could be read
  std::vector<QuietReading> Quiet;
  std::vector<std::optional<std::string>> Notes;  // one per field read
};

Reading Read(std::string_view message) {
  Reading reading{TraceMessage(message), std::nullopt, {}, {}};
  TracedMessage &traced = reading.Traced;
  if (traced.Result < 0) UnscaleAmounts(traced.Record);  // show amounts as a whole read would
  // Too short to hold a bitmap, so the load at offset 4 below would run past the end; Catalogue,
  // Quiet and Notes stay empty.
  if (message.size() < MSGFRAME_HEADER_SIZE) return reading;
  const FieldBits bits = LoadBitmap(reinterpret_cast<const unsigned char *>(message.data()) + 4);
  // The verdict needs the GroupCode. It is skipped when field 1 is announced but the walk failed
  // before any field was read, since the record then holds no group code to look up.
  if (traced.Result >= 0 || !traced.Trace.Fields.empty() || !Announces(bits, 1)) {
    reading.Catalogue = CatalogueVerdict(traced.Record, bits);
    // Pushed before the fields' notes, which keeps Quiet in message order. The -1 marks the bitmap
    // and 4 is its offset.
    if (!reading.Catalogue->Matches) reading.Quiet.push_back({-1, 4, reading.Catalogue->Note});
  }
  for (const FieldExtent &extent : traced.Trace.Fields) {
    reading.Notes.push_back(FieldNote(extent, message, traced.Record));
    if (reading.Notes.back())
      reading.Quiet.push_back({extent.Field, extent.Offset, *reading.Notes.back()});
  }
  return reading;
}

// A length prefix is quoted apart from its value, as in "03" "abc"; a field without LenDigits
// shows the value alone. Both ends are clamped to the message, because substr throws when its
// start lies past the end.
std::string WireBytes(const FieldExtent &extent, std::string_view message, size_t end) {
  const size_t valueAt = std::min(extent.ValueOffset, message.size());
  std::string bytes;
  if (FieldTable[extent.Field].LenDigits != 0)
    bytes = Escaped(message.substr(extent.Offset, valueAt - extent.Offset)) + " ";
  return bytes + Escaped(message.substr(valueAt, std::min(end, message.size()) - valueAt));
}

std::vector<std::string> FieldRow(const FieldExtent &extent, std::string_view message,
                                  const MsgRecord &rec) {
  // The length column covers prefix and value together, as it is counted from Offset and not from
  // ValueOffset.
  const size_t end = extent.ValueOffset + static_cast<size_t>(extent.Length);
  return {std::to_string(extent.Field),
          MemberName(extent.Field),
          ClassName(extent.Field),
          std::to_string(extent.Offset),
          std::to_string(end - extent.Offset),
          WireBytes(extent, message, end),
          FieldJson(rec, extent.Field)};
}

// What stands of the field that failed: its prefix, and as much of its value as there is.
std::vector<std::string> FaultRow(const Fault &fault, std::string_view message) {
  const FieldExtent &extent = fault.Extent;
  // Only a cut value has a prefix that was read, so only then is ValueOffset used and the rest of
  // the message shown. Otherwise the row stops at the prefix: with 1 byte left of a 3-digit
  // prefix, it shows 1.
  const bool prefixRead = fault.Reason == ReadFault::ValueCut;
  const size_t prefix = static_cast<size_t>(FieldTable[extent.Field].LenDigits);
  const size_t shown = prefixRead ? message.size() - extent.Offset
                                  : std::min(message.size() - extent.Offset, prefix);
  const std::string bytes = prefixRead ? WireBytes(extent, message, message.size())
                                       : Escaped(message.substr(extent.Offset, shown));
  return {std::to_string(extent.Field),
          MemberName(extent.Field),
          ClassName(extent.Field),
          std::to_string(extent.Offset),
          std::to_string(shown),
          bytes,
          "(fault)"};
}

// Keeps the walk and its notes within the longest possible message when bytes holds several in a
// row.
std::string_view FirstMessage(std::string_view bytes) {
  return bytes.substr(0, std::min<size_t>(bytes.size(), MSGFRAME_MAX_MESSAGE));
}

}  // namespace

std::vector<QuietReading> QuietReadings(std::string_view message) {
  return Read(FirstMessage(message)).Quiet;
}

std::string DescribeQuietReading(const QuietReading &reading) {
  if (reading.Field < 0) return "the bitmap at offset 4 is not the definition's: " + reading.Note;
  return "field " + std::to_string(reading.Field) + " (" + MemberName(reading.Field) +
         ") at offset " + std::to_string(reading.Offset) + ": " + reading.Note;
}

Explanation ExplainMessage(std::string_view bytes, bool whole) {
  // With whole, nothing is clipped, so that every byte left over after the message can be counted
  // below.
  const std::string_view message = whole ? bytes : FirstMessage(bytes);
  Reading reading = Read(message);
  const TracedMessage &traced = reading.Traced;
  std::ostringstream view;
  Explanation explained;
  if (message.size() < MSGFRAME_HEADER_SIZE) {
    view << "header   " << Escaped(message) << "\n";
  } else {
    const FieldBits bits = LoadBitmap(reinterpret_cast<const unsigned char *>(message.data()) + 4);
    view << "type     " << Escaped(message.substr(0, 4)) << " at offset 0\n"
         << "bitmap   " << SpacedHex(message.substr(4, 8)) << " at offset 4: " << FieldList(bits)
         << "\n";
    if (reading.Catalogue) {
      view << "catalog  " << reading.Catalogue->Note << "\n";
      if (!reading.Catalogue->Matches)
        view << "note     the decoder reads the message by its own bitmap without a word\n";
    }
    Table table({"field>", "member", "class", "offset>", "length>", "bytes", "value"});
    for (size_t i = 0; i < traced.Trace.Fields.size(); ++i) {
      table.Add(FieldRow(traced.Trace.Fields[i], message, traced.Record));
      if (reading.Notes[i]) table.AddNote("       note: " + *reading.Notes[i]);
    }
    // The walk ends at the fault, so its row comes last, after the fields that were read.
    if (traced.Trace.Stop) table.Add(FaultRow(*traced.Trace.Stop, message));
    view << "\n";
    table.Print(view);
  }
  if (traced.Result < 0) {
    // A negative Result has to come with Trace.Stop set, as it is dereferenced here without a
    // test.
    explained.Fault = DescribeFault(*traced.Trace.Stop, message);
  } else {
    explained.Length = static_cast<size_t>(traced.Result);
    view << "\nend at byte " << explained.Length << "\n";
    // Leftover bytes are a fault, yet Length stays set and the end line is still printed: 60 bytes
    // with a message of 52 give "end at byte 52" and a fault naming 8 bytes.
    if (whole && explained.Length < message.size())
      explained.Fault = ByteCount(message.size() - explained.Length) +
                        " after the end of the message at byte " + std::to_string(explained.Length);
  }
  if (!explained.Fault.empty()) view << "fault: " << explained.Fault << "\n";
  explained.Text = view.str();
  // Moved out last, when the table and the verdict no longer need reading.
  explained.Quiet = std::move(reading.Quiet);
  return explained;
}

}  // namespace msgframe::host
