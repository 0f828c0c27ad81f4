// msgframe explain: a message field by field, as the decoder's own walk reads it.
#include <iostream>
#include <sstream>
#include <string>
#include <utility>

#include "host/bytes.h"
#include "commands.h"
#include "host/decode_trace.h"
#include "host/fields.h"
#include "input.h"
#include "json_form.h"
#include "table.h"
#include "tables/catalog.h"

namespace msgframe::tool {
namespace {

std::string SpacedHex(std::string_view bytes) {
  std::string hex;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) hex += ' ';
    hex += ToHex(bytes.substr(i, 1));
  }
  return hex;
}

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
    const bool quotesNeeded = escaped.find('\\') != std::string::npos ||
                              text.find_first_of(" /") != std::string::npos || text.empty();
    return quotesNeeded ? escaped : std::string(text);
  };
  return plain(rec.MsgType) + "/" + plain(rec.GroupCode);
}

// How the message compares with the catalogue's definition of its pair; the decoder itself
// never looks, but a peer that checks the pair and bitmap would.
std::string CatalogueNote(const MsgRecord &rec, FieldBits bits) {
  if (!Announces(bits, 1))
    return "no group code (field 1 is not announced), so no definition applies";
  const std::string pair = PairText(rec);
  unsigned char bitmap[8];
  if (FindBitmap(rec.MsgType, rec.GroupCode, bitmap) < 0) return "no definition holds " + pair;
  const FieldBits defined = LoadBitmap(bitmap);
  if (defined == bits) return "the definition of " + pair + " announces the same fields";
  std::string note = "the definition of " + pair + " announces " + FieldList(defined);
  if (const FieldBits extra = bits & ~defined)
    note += "; this message also carries " + NumberList(AllFields(extra));
  if (const FieldBits missing = defined & ~bits)
    note += "; this message lacks " + NumberList(AllFields(missing));
  return note;
}

std::string WireBytes(const FieldExtent &extent, std::string_view message, size_t end) {
  const size_t valueAt = std::min(extent.ValueOffset, message.size());
  std::string bytes;
  if (FieldTable[extent.Field].LenDigits != 0)
    bytes = Escaped(message.substr(extent.Offset, valueAt - extent.Offset)) + " ";
  return bytes + Escaped(message.substr(valueAt, std::min(end, message.size()) - valueAt));
}

std::vector<std::string> FieldRow(const FieldExtent &extent, std::string_view message,
                                  const MsgRecord &rec) {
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

struct Explained {
  std::string View;
  std::string Fault;  // empty when the message reads whole
  size_t Length = 0;  // the bytes it takes, when whole
};

Explained Explain(std::string_view message) {
  TracedMessage traced = TraceMessage(message);
  if (traced.Result < 0) UnscaleAmounts(traced.Record);  // show amounts as a whole read would
  std::ostringstream view;
  Explained explained;
  if (message.size() < MSGFRAME_HEADER_SIZE) {
    view << "header   " << Escaped(message) << "\n";
  } else {
    const FieldBits bits = LoadBitmap(reinterpret_cast<const unsigned char *>(message.data()) + 4);
    view << "type     " << Escaped(message.substr(0, 4)) << " at offset 0\n"
         << "bitmap   " << SpacedHex(message.substr(4, 8)) << " at offset 4: " << FieldList(bits)
         << "\n";
    const bool groupRead = !traced.Trace.Fields.empty() || !Announces(bits, 1);
    if (traced.Result >= 0 || groupRead)
      view << "catalog  " << CatalogueNote(traced.Record, bits) << "\n";
    Table table({"field>", "member", "class", "offset>", "length>", "bytes", "value"});
    for (const FieldExtent &extent : traced.Trace.Fields)
      table.Add(FieldRow(extent, message, traced.Record));
    if (traced.Trace.Stop) table.Add(FaultRow(*traced.Trace.Stop, message));
    view << "\n";
    table.Print(view);
  }
  if (traced.Result < 0) {
    explained.Fault = DescribeFault(*traced.Trace.Stop, message);
  } else {
    explained.Length = static_cast<size_t>(traced.Result);
    view << "\nend at byte " << explained.Length << "\n";
  }
  explained.View = view.str();
  return explained;
}

// Shows one message; returns the bytes it takes, or 0 after reporting its fault.
size_t ShowMessage(const std::string &title, const std::string &where, std::string_view message,
                   bool wholeInput) {
  Explained explained = Explain(message);
  if (explained.Fault.empty() && wholeInput && explained.Length < message.size())
    explained.Fault = ByteCount(message.size() - explained.Length) +
                      " after the end of the message at byte " + std::to_string(explained.Length);
  std::cout << title << "\n" << explained.View;
  if (explained.Fault.empty()) return explained.Length;
  std::cout << "fault: " << explained.Fault << "\n";
  Complain("explain", where + ": " + explained.Fault);
  return 0;
}

// "message 2 (from byte 58)", naming the file when it is not standard input.
std::string Title(const Source &source, size_t number, const std::string &place) {
  const std::string file = source.Name == "<stdin>" ? "" : source.Name + ", ";
  return "message " + std::to_string(number) + " (" + file + place + ")";
}

int ExplainStream(const Source &source) {
  const std::string_view bytes = source.Bytes;
  size_t number = 0;
  for (size_t at = 0; at < bytes.size();) {
    const std::string_view rest = bytes.substr(at, MSGFRAME_MAX_MESSAGE);
    const std::string from = "from byte " + std::to_string(at);
    const std::string where =
        source.Name + ": message " + std::to_string(++number) + " (" + from + ")";
    if (number > 1) std::cout << "\n";
    const size_t taken = ShowMessage(Title(source, number, from), where, rest, false);
    if (taken == 0) return kFailure;
    at += taken;
  }
  return kSuccess;
}

int ExplainHexLines(const Source &source) {
  int status = kSuccess;
  size_t number = 0;
  for (const TextLine &line : FilledLines(source.Bytes)) {
    const std::string name = "message " + std::to_string(++number);
    const std::string where = source.Name + ":" + std::to_string(line.Number) + ": " + name;
    std::string fault;
    const std::optional<std::string> bytes = FromHex(line.Text, &fault);
    if (number > 1) std::cout << "\n";
    if (!bytes) {
      Complain("explain", where + ": " + fault);
      status = kFailure;
    } else if (ShowMessage(Title(source, number, "line " + std::to_string(line.Number)), where,
                           *bytes, true) == 0) {
      status = kFailure;
    }
  }
  return status;
}

int ExplainFile(const std::string &file, bool hex) {
  const Source source = ReadSource(file);
  return hex ? ExplainHexLines(source) : ExplainStream(source);
}

}  // namespace

int RunExplain(const ReadOptions &options) {
  bool first = true;
  const int status = ForEachFile(options.Files, [&](const std::string &file) {
    if (!std::exchange(first, false)) std::cout << "\n";
    return ExplainFile(file, options.Hex);
  });
  return Finish("explain", status);
}

}  // namespace msgframe::tool
