// A message field by field, as the decoder's own walk reads it, with every reading the format
// makes without a word: what msgframe explain prints and what unpack --strict refuses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace msgframe::host {

// A value the decoder reads leniently or not whole: a number field whose bytes are not all
// digits after its white space and sign, a field 19 cut to the 6 bytes its slot holds, an
// amount read as infinite, a bitmap other than the definition's (or no definition at all).
struct QuietReading {
  int Field = -1;     // the field, or -1 for the bitmap
  size_t Offset = 0;  // where the field (or the bitmap) starts in the message
  std::string Note;   // e.g. "\"00A042\" is not all digits after its sign: it reads as 0"
};

// Every quiet reading of the fields read before the end or the fault, in message order (the
// bitmap's first). "field 5 (Fld05) at offset 14: " + Note names one in a sentence.
std::vector<QuietReading> QuietReadings(std::string_view message);
std::string DescribeQuietReading(const QuietReading &reading);

struct Explanation {
  // The header, the catalogue's verdict, the table of fields with a note line under each quiet
  // reading, then "end at byte N" or "fault: ..."; every line ends in '\n'.
  std::string Text;
  std::string Fault;  // empty when the message reads whole
  size_t Length = 0;  // the bytes the message takes, when whole
  std::vector<QuietReading> Quiet;
};

// Explains the message at the start of bytes. With whole, bytes after the message are a fault
// (a hex line holds one message); otherwise they belong to the next one.
Explanation ExplainMessage(std::string_view bytes, bool whole);

}  // namespace msgframe::host
