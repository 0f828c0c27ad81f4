// One message read by the library's decoder, with the extent of every field and the fault that
// stopped it, as the decoder's observer hook reports them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/field_read.h"
#include "msgframe.h"

namespace msgframe::shared {

struct Fault {
  FieldExtent Extent;
  ReadFault Reason;
};

struct DecodeTrace {
  std::vector<FieldExtent> Fields;
  std::optional<Fault> Stop;

  void OnField(const FieldExtent &extent) { Fields.push_back(extent); }
  void OnFault(const FieldExtent &extent, ReadFault reason) { Stop = Fault{extent, reason}; }
};

struct TracedMessage {
  MsgRecord Record;
  int32_t Result;  // what UnPackN returns for the same bytes
  DecodeTrace Trace;
};

TracedMessage TraceMessage(std::string_view message);

// TraceMessage with the amounts in the record's unit even after a fault, as a whole read gives
// them (after a fault UnPackN leaves the amounts read before it as they travel).
TracedMessage TraceInRecordUnits(std::string_view message);

// A sentence that names the fault: the field, where it starts and what is wrong, e.g. "field 18
// at offset 57 announces 81 bytes where at most 80 are allowed". base is added to the offsets
// shown (where the message starts in the data offsets are counted from).
std::string DescribeFault(const Fault &fault, std::string_view message, size_t base = 0);

// The fault of bytes left over where exactly one message should be, e.g. "20 bytes after the
// end of the message at byte 100": extra bytes beyond a message of end bytes.
std::string BytesAfterMessage(size_t extra, size_t end);

}  // namespace msgframe::shared
