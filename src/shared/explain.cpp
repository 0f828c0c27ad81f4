/*
 * Turns one message into printed lines: its type, bitmap and catalogue verdict, a table with a row
 * per field read, and where it ends or what stopped it. ExplainMessage picks the bytes, Read
 * examines that one view in three ways, and the row builders turn the decoder's extents into table
 * cells. One cursor over the quiet readings advances alongside the printing and never goes back,
 * so a note appears only if the readings come in the order of the lines they belong to.
 */
#include "shared/explain.h"

#include <algorithm>
#include <optional>
#include <sstream>

#include "shared/bytes.h"
#include "shared/decode_trace.h"
#include "shared/fields.h"
#include "shared/json_text.h"
#include "shared/table.h"

namespace msgframe::shared {
namespace {

struct Reading {
  TracedMessage Traced;
  std::optional<DefinitionVerdict> Catalogue;  // once the group code is read, or not announced
  std::vector<QuietReading> Quiet;
};

Reading Read(std::string_view message) {
  // The braces fill Reading by position, so the three calls must stay in the order of its members.
  return {TraceInRecordUnits(message), CompareWithDefinition(message), QuietReadings(message)};
}

std::string WireBytes(const FieldExtent &extent, std::string_view message, size_t end) {
  // A value can be due to start past the end of a cut message; substr throws on such a start, so
  // it is clamped. As end is at least ValueOffset in both callers, the subtraction below can't
  // wrap.
  const size_t valueAt = std::min(extent.ValueOffset, message.size());
  std::string bytes;
  if (FieldTable[extent.Field].LenDigits != 0)
    bytes = Escaped(message.substr(extent.Offset, valueAt - extent.Offset)) + " ";
  return bytes + Escaped(message.substr(valueAt, std::min(end, message.size()) - valueAt));
}

std::vector<std::string> FieldRow(const FieldExtent &extent, std::string_view message,
                                  const MsgRecord &rec) {
  // Length counts the value alone, while the row's length takes in the prefix: Offset 20,
  // ValueOffset 22 and Length 5 give end 27 and a length of 7.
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
  const bool prefixRead = fault.Reason == ReadFault::ValueCut;
  const size_t prefix = static_cast<size_t>(FieldTable[extent.Field].LenDigits);
  // After ValueCut all that is left belongs to this field. For other faults only the prefix digits
  // are shown: with 3 digits due at offset 28 of a 30-byte message, 2.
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

std::string_view FirstMessage(std::string_view bytes) {
  return bytes.substr(0, std::min<size_t>(bytes.size(), MSGFRAME_MAX_MESSAGE));
}

}  // namespace

Explanation ExplainMessage(std::string_view bytes, bool whole) {
  const std::string_view message = whole ? bytes : FirstMessage(bytes);
  Reading reading = Read(message);
  const TracedMessage &traced = reading.Traced;
  std::ostringstream view;
  Explanation explained;
  // MessageBitmap reads bytes 4 to 11 without a length check, so a short header must not reach the
  // branch below.
  if (message.size() < MSGFRAME_HEADER_SIZE) {
    view << "header   " << Escaped(message) << "\n";
  } else {
    const FieldBits bits = MessageBitmap(message);
    auto quiet = reading.Quiet.begin();
    view << "type     " << Escaped(message.substr(0, 4)) << " at offset 0\n";
    for (; quiet != reading.Quiet.end() && quiet->Field == 0; ++quiet)
      view << "note     " << QuietNote(*quiet, message) << "\n";
    view << "bitmap   " << SpacedHex(message.substr(4, 8))
         << " at offset 4: " << FieldListText(bits) << "\n";
    if (reading.Catalogue) {
      view << "catalog  " << reading.Catalogue->Note << "\n";
      if (!reading.Catalogue->Matches)
        view << "note     the decoder reads the message by its own bitmap without a word\n";
    }
    Table table({"field>", "member", "class", "offset>", "length>", "bytes", "value"});
    if (quiet != reading.Quiet.end() && quiet->Field < 0) ++quiet;  // the catalog line says it
    for (const FieldExtent &extent : traced.Trace.Fields) {
      table.Add(FieldRow(extent, message, traced.Record));
      // A reading whose Field is not this row's holds the cursor, and the ones after it wait too.
      for (; quiet != reading.Quiet.end() && quiet->Field == extent.Field; ++quiet)
        table.AddNote("       note: " + QuietNote(*quiet, message));
    }
    if (traced.Trace.Stop) table.Add(FaultRow(*traced.Trace.Stop, message));
    view << "\n";
    table.Print(view);
  }
  // A negative Result has to come with Stop set, since it is dereferenced here unchecked.
  if (traced.Result < 0) {
    explained.Fault = DescribeFault(*traced.Trace.Stop, message);
  } else {
    explained.Length = static_cast<size_t>(traced.Result);
    view << "\nend at byte " << explained.Length << "\n";
    // Length stays set beside this fault: 64 bytes holding a 60-byte message print "end at byte
    // 60", then a fault for the 4 left over.
    if (whole && explained.Length < message.size())
      explained.Fault = BytesAfterMessage(message.size() - explained.Length, explained.Length);
  }
  if (!explained.Fault.empty()) view << "fault: " << explained.Fault << "\n";
  explained.Text = view.str();
  // Moved only now, because the cursor and the notes above read from this vector.
  explained.Quiet = std::move(reading.Quiet);
  return explained;
}

}  // namespace msgframe::shared
