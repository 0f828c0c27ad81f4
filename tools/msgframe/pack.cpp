// msgframe pack: JSON records into messages, through PackN.
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <string>

#include "host/bytes.h"
#include "codec/number_write.h"
#include "commands.h"
#include "host/decode_trace.h"
#include "host/fields.h"
#include "input.h"
#include "json_form.h"
#include "tables/catalog.h"

namespace msgframe::tool {
namespace {

std::string PairName(const MsgRecord &rec) {
  return "MsgType " + FieldJson(rec, 0) + " with GroupCode " + FieldJson(rec, 1);
}

FieldBits DefinitionBits(const MsgRecord &rec) {
  unsigned char bitmap[8] = {};
  FindBitmap(rec.MsgType, rec.GroupCode, bitmap);
  return LoadBitmap(bitmap);
}

template <class Number>
Number NumberIn(const MsgRecord &rec, int field) {
  ConstSlotTable slots;
  BindSlots(slots, rec);
  Number number;
  std::memcpy(&number, slots[field], sizeof number);
  return number;
}

double AmountIn(const MsgRecord &rec, int field) {
  return NumberIn<double>(rec, field);
}

// Minus zero equals zero here: the sign of a zero amount is no value.
bool SameNumber(const MsgRecord &a, const MsgRecord &b, int field) {
  if (ClassOf(field) == FieldClass::Amount) return AmountIn(a, field) == AmountIn(b, field);
  return NumberIn<int32_t>(a, field) == NumberIn<int32_t>(b, field);
}

// PackN refused an amount; only scaling can make a finite JSON number infinite.
std::string NotFiniteReason(const MsgRecord &rec) {
  for (int field : SlottedFields(DefinitionBits(rec) & kAmountFields)) {
    const double amount = AmountIn(rec, field);
    if (!std::isfinite(amount * AmountFactor(field)))
      return MemberLabel(field) + ": " + FieldJson(rec, field) + " is too large: in " +
             ScaleName(field) + " it is no finite number";
  }
  return "an amount is not finite";
}

// Members the definition does not announce: the message would drop them.
void RefuseUncarried(const JsonRecord &record, FieldBits bits) {
  for (int field : record.Members)
    if (field != 0 && !Announces(bits, field))
      throw RecordError(MemberLabel(field) + ": not carried by " + PairName(record.Record) +
                        ", so the message would drop it");
}

std::string WhyChanged(const MsgRecord &rec, int field) {
  const FieldSpec &spec = FieldTable[field];
  const std::string width = "the " + std::to_string(spec.MaxLen) + " character" +
                            (spec.MaxLen == 1 ? "" : "s") + " of field " + std::to_string(field);
  if (ClassOf(field) == FieldClass::Integer) return "does not fit " + width;
  const double amount = AmountIn(rec, field) * AmountFactor(field);
  const std::string unit = ScaleName(field).empty() ? "whole numbers" : "whole " + ScaleName(field);
  if (PlainLength(AmountNumber(amount)) > static_cast<size_t>(spec.MaxLen))
    return "does not fit " + width + " in " + unit;
  return "has more decimals than field " + std::to_string(field) + " carries (" + unit + ")";
}

// Numbers that the message would cut or round: what the decoder reads back differs.
void RefuseChangedNumbers(const MsgRecord &rec, std::string_view message) {
  const TracedMessage back = TraceMessage(message);
  for (const FieldExtent &extent : back.Trace.Fields) {
    const int field = extent.Field;
    const FieldClass kind = ClassOf(field);
    if (kind != FieldClass::Integer && kind != FieldClass::Amount) continue;
    if (SameNumber(rec, back.Record, field)) continue;
    const auto length = static_cast<size_t>(extent.Length);
    throw RecordError(MemberLabel(field) + ": " + FieldJson(rec, field) + " " +
                      WhyChanged(rec, field) + ": it travels as " +
                      Escaped(message.substr(extent.ValueOffset, length)) + " and reads back as " +
                      FieldJson(back.Record, field));
  }
}

std::string PackRecord(const JsonRecord &record, bool strict) {
  if (!record.Fault.empty()) throw RecordError(record.Fault);
  const MsgRecord &rec = record.Record;
  std::string message(MSGFRAME_MAX_PACKED, '\0');
  const int32_t result = PackN(message.data(), MSGFRAME_MAX_PACKED, &rec);
  if (result == MSGFRAME_NO_DEFINITION)
    throw RecordError("no definition holds " + PairName(rec) + " (msgframe catalog lists them)");
  if (result == MSGFRAME_NOT_FINITE) throw RecordError(NotFiniteReason(rec));
  if (result < 0) throw RecordError("PackN failed with " + std::to_string(result));
  message.resize(static_cast<size_t>(result));
  if (strict) {
    RefuseUncarried(record, DefinitionBits(rec));
    RefuseChangedNumbers(rec, message);
  }
  return message;
}

int PackFile(const std::string &file, const PackOptions &options) {
  const Source source = ReadSource(file);
  int status = kSuccess;
  size_t number = 0;
  for (const JsonRecord &record : ReadRecords(source.Bytes)) {
    const std::string where =
        source.Name + ":" + std::to_string(record.Line) + ": record " + std::to_string(++number);
    try {
      const std::string message = PackRecord(record, options.Strict);
      if (options.Hex)
        std::cout << ToHex(message) << '\n';
      else
        std::cout.write(message.data(), static_cast<std::streamsize>(message.size()));
    } catch (const RecordError &error) {
      Complain("pack", where + ": " + error.what());
      status = kFailure;
    }
  }
  return status;
}

}  // namespace

int RunPack(const PackOptions &options) {
  if (!options.Hex && isatty(STDOUT_FILENO)) {
    Complain("pack", "binary messages are not written to a terminal; redirect them or use --hex");
    return kUsageError;
  }
  const int status =
      ForEachFile(options.Files, [&](const std::string &file) { return PackFile(file, options); });
  return Finish("pack", status);
}

}  // namespace msgframe::tool
