// The quiet readings of any bytes: the walk that finds them measures the message as UnPackN reads
// it, every reading lies inside the message in message order, the first is the one the bulk paths
// stop at, each can be put in words, and a message has a lenient prefix exactly when the codec's
// walk for plain messages will not take it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "codec/decoder.h"
#include "fuzz_support.h"
#include "shared/quiet_readings.h"
#include "msgframe.h"

namespace {

using namespace msgframe;
using namespace msgframe::shared;

bool AllDigits(std::string_view text) {
  for (char c : text)
    if (!IsDigit(static_cast<unsigned char>(c))) return false;
  return true;
}

MsgRecord rec;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > MSGFRAME_MAX_MESSAGE + 64) return 0;
  // An exactly sized heap copy: AddressSanitizer stops a read of bytes[size].
  const auto copy = std::make_unique<char[]>(size);
  if (size) std::memcpy(copy.get(), data, size);
  const std::string_view bytes(copy.get(), size);

  const QuietScan scan = ScanMessage(bytes);
  const int32_t result = UnPackN(copy.get(), static_cast<int32_t>(size), &rec);
  FUZZ_CHECK(scan.Length == result);
  const std::vector<QuietReading> all = QuietReadings(bytes);
  FUZZ_CHECK(all.empty() != scan.First.has_value());
  if (!all.empty()) FUZZ_CHECK(all.front() == *scan.First);
  FUZZ_CHECK(FirstQuietReading(bytes) == scan.First);

  const size_t end = result >= 0 ? static_cast<size_t>(result) : size;
  bool lenientPrefix = false;
  size_t previous = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    const QuietReading &reading = all[i];
    FUZZ_CHECK(reading.Offset >= previous);
    previous = reading.Offset;
    FUZZ_CHECK(reading.BytesOffset >= reading.Offset);
    FUZZ_CHECK(reading.BytesOffset + reading.BytesLength <= end);
    if (reading.Kind == QuietKind::OtherBitmap) {
      FUZZ_CHECK(i == 0 && reading.Field == -1 && reading.Offset == 4 && reading.BytesLength == 8);
    } else {
      FUZZ_CHECK(reading.Field >= 1 && reading.Field < kSlotCount);
    }
    if (reading.Kind == QuietKind::LenientPrefix) {
      lenientPrefix = true;
      FUZZ_CHECK(reading.BytesOffset == reading.Offset);
      FUZZ_CHECK(static_cast<int>(reading.BytesLength) == FieldTable[reading.Field].LenDigits);
      FUZZ_CHECK(!AllDigits(reading.Bytes(bytes)));
    }
    FUZZ_CHECK(!DescribeQuietReading(reading, bytes).empty());
  }
  if (result >= 0) {
    const int64_t plain =
        MeasurePlainMessage(reinterpret_cast<const unsigned char *>(copy.get()), size);
    FUZZ_CHECK(lenientPrefix ? plain < 0 : plain == result);
  }
  return 0;
}
