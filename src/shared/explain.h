// A message field by field, as the decoder's own walk reads it, with a note under every quiet
// reading (shared/quiet_readings.h): what msgframe explain prints.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "shared/quiet_readings.h"

namespace msgframe::shared {

struct Explanation {
  // The header, the catalogue's verdict, the table of fields with a note line under each quiet
  // reading, then "end at byte N" or "fault: ..."; every line ends in '\n'.
  std::string Text;
  std::string Fault;                // empty when the message reads whole
  size_t Length = 0;                // the bytes the message takes, when whole
  std::vector<QuietReading> Quiet;  // as QuietReadings(bytes) finds them: describe them in bytes
};

// Explains the message at the start of bytes. With whole, bytes after the message are a fault
// (a hex line holds one message); otherwise they belong to the next one.
Explanation ExplainMessage(std::string_view bytes, bool whole);

}  // namespace msgframe::shared
