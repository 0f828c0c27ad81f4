/*
 * Runs the library's decoder over one message with tracing switched on, then puts the fault that
 * stopped it into words. The tracing functions hand back record, result and trace together, and
 * DescribeFault takes the fault from that trace along with the same message bytes, since it quotes
 * lengths and prefixes from them.
 */
#include "shared/decode_trace.h"

#include "codec/decoder.h"
#include "shared/bytes.h"
#include "shared/fields.h"

namespace msgframe::shared {
namespace {

std::string FieldAt(const FieldExtent &extent) {
  return "field " + std::to_string(extent.Field) + " (" + MemberName(extent.Field) +
         ") at offset " + std::to_string(extent.Offset);
}

std::string EndsAt(std::string_view message) {
  return "the message ends at byte " + std::to_string(message.size());
}

// The length digits as they stand in the message, escaped because they need not be digits at all.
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
  // Only a stopped read still holds amounts as they travel; unscaling after a whole read would
  // scale them twice.
  if (traced.Result < 0) UnscaleAmounts(traced.Record);
  return traced;
}

std::string BytesAfterMessage(size_t extra, size_t end) {
  return ByteCount(extra) + " after the end of the message at byte " + std::to_string(end);
}

std::string DescribeFault(const Fault &fault, std::string_view message) {
  const FieldExtent &extent = fault.Extent;
  // Looked up before the reason is known, so Field must index FieldTable even for HeaderCut.
  const FieldSpec &spec = FieldTable[extent.Field];
  switch (fault.Reason) {
    case ReadFault::HeaderCut:
      return EndsAt(message) + " inside its 12-byte header (4 type bytes, 8 bitmap bytes)";
    case ReadFault::PrefixCut:
      return EndsAt(message) + " inside the " + std::to_string(spec.LenDigits) +
             "-digit length of " + FieldAt(extent);
    case ReadFault::PrefixNotNumber:
      return FieldAt(extent) + " has the length " + PrefixText(extent, message) +
             ", which is not a number";
    case ReadFault::PrefixNegative:
      return FieldAt(extent) + " announces a negative length (" + PrefixText(extent, message) + ")";
    case ReadFault::PrefixTooLong:
      return FieldAt(extent) + " announces " + std::to_string(extent.Length) +
             " bytes where at most " + std::to_string(spec.MaxLen) + " are allowed";
    case ReadFault::ValueCut:
      // The last number is exclusive: a value of 20 bytes from offset 59 runs up to byte 79.
      return EndsAt(message) + " inside " + FieldAt(extent) + ": its value takes " +
             std::to_string(extent.Length) + " bytes from offset " +
             std::to_string(extent.ValueOffset) + " up to byte " +
             std::to_string(extent.ValueOffset + static_cast<size_t>(extent.Length));
  }
  return "unknown fault";
}

}  // namespace msgframe::shared
