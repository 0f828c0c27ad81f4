/*
 * Runs the decoder over one message with a DecodeTrace as its observer, then turns the fault that
 * trace recorded into a sentence. The faulted path goes from TraceMessage to Trace.Stop to
 * DescribeFault, which needs the same message bytes again because it quotes from them. Offsets in
 * an extent count from the message's start; base only shifts the numbers shown and never indexes
 * the message.
 */
#include "shared/decode_trace.h"

#include "codec/decoder.h"
#include "shared/bytes.h"
#include "shared/fields.h"

namespace msgframe::shared {
namespace {

std::string FieldAt(const FieldExtent &extent, size_t base) {
  return "field " + std::to_string(extent.Field) + " (" + MemberName(extent.Field) +
         ") at offset " + std::to_string(base + extent.Offset);
}

std::string EndsAt(std::string_view message, size_t base) {
  return "the message ends at byte " + std::to_string(base + message.size());
}

// Offset is where the length prefix starts, ahead of ValueOffset. The digits are escaped because a
// faulty prefix can hold any bytes.
std::string PrefixText(const FieldExtent &extent, std::string_view message) {
  const auto digits = static_cast<size_t>(FieldTable[extent.Field].LenDigits);
  return Escaped(message.substr(extent.Offset, digits));
}

}  // namespace

TracedMessage TraceMessage(std::string_view message) {
  TracedMessage traced;
  traced.Result = DecodeMessage<true>(reinterpret_cast<const unsigned char *>(message.data()),
                                      message.size(), traced.Record, traced.Trace);
  return traced;
}

TracedMessage TraceInRecordUnits(std::string_view message) {
  TracedMessage traced = TraceMessage(message);
  // A whole read has its amounts scaled already, so converting here without the test would scale
  // them twice.
  if (traced.Result < 0) UnscaleAmounts(traced.Record);
  return traced;
}

std::string BytesAfterMessage(size_t extra, size_t end) {
  return ByteCount(extra) + " after the end of the message at byte " + std::to_string(end);
}

std::string DescribeFault(const Fault &fault, std::string_view message, size_t base) {
  const FieldExtent &extent = fault.Extent;
  // Looked up before the switch, so even a HeaderCut extent needs a Field that indexes the table.
  const FieldSpec &spec = FieldTable[extent.Field];
  switch (fault.Reason) {
    case ReadFault::HeaderCut:
      return EndsAt(message, base) + " inside its 12-byte header (4 type bytes, 8 bitmap bytes)";
    case ReadFault::PrefixCut:
      return EndsAt(message, base) + " inside the " + std::to_string(spec.LenDigits) +
             "-digit length of " + FieldAt(extent, base);
    case ReadFault::PrefixNotNumber:
      return FieldAt(extent, base) + " has the length " + PrefixText(extent, message) +
             ", which is not a number";
    case ReadFault::PrefixNegative:
      return FieldAt(extent, base) + " announces a negative length (" +
             PrefixText(extent, message) + ")";
    case ReadFault::PrefixTooLong:
      return FieldAt(extent, base) + " announces " + std::to_string(extent.Length) +
             " bytes where at most " + std::to_string(spec.MaxLen) + " are allowed";
    // With base 100, a 40-byte message, ValueOffset 20 and Length 30, this says the message ends
    // at byte 140 and the value runs from offset 120 up to byte 150.
    case ReadFault::ValueCut:
      return EndsAt(message, base) + " inside " + FieldAt(extent, base) + ": its value takes " +
             std::to_string(extent.Length) + " bytes from offset " +
             std::to_string(base + extent.ValueOffset) + " up to byte " +
             std::to_string(base + extent.ValueOffset + static_cast<size_t>(extent.Length));
  }
  return "unknown fault";
}

}  // namespace msgframe::shared
