// The quiet readings of any bytes: the walk that finds them measures the message as UnPackN reads
// it, every reading lies inside the message in message order, the first is the one the bulk paths
// stop at, each can be put in words, a message has a lenient prefix exactly when the codec's walk
// for plain messages will not take it, and a text has a NUL reading exactly when its bytes hold a
// NUL. The units of its amounts (amounts="units") are refused exactly for the amounts with a
// quiet reading, and the others are the record's amounts before the division back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "codec/decoder.h"
#include "fuzz_support.h"
#include "msgframe.h"
#include "shared/bytes.h"
#include "shared/quiet_readings.h"
#include "shared/units.h"

namespace {

using namespace msgframe;
using namespace msgframe::shared;

bool AllDigits(std::string_view text) {
  for (char c : text)
    if (!IsDigit(static_cast<unsigned char>(c))) return false;
  return true;
}

MsgRecord rec, unitsRec;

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

  MessageUnits units;
  FUZZ_CHECK(UnpackUnits(bytes, unitsRec, units) == result);
  FUZZ_CHECK(std::memcmp(&rec, &unitsRec, sizeof rec) == 0);

  const size_t end = result >= 0 ? static_cast<size_t>(result) : size;
  bool lenientPrefix = false;
  FieldBits quietAmounts = 0;
  size_t previous = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    const QuietReading &reading = all[i];
    FUZZ_CHECK(reading.Offset >= previous);
    previous = reading.Offset;
    FUZZ_CHECK(reading.BytesOffset >= reading.Offset);
    FUZZ_CHECK(reading.BytesOffset + reading.BytesLength <= end);
    if (reading.Kind == QuietKind::OtherBitmap) {
      FUZZ_CHECK(reading.Field == -1 && reading.Offset == 4 && reading.BytesLength == 8);
      FUZZ_CHECK(i == 0 || (i == 1 && all[0].Field == 0));
    } else if (reading.Field == 0) {
      FUZZ_CHECK(i == 0 && reading.Kind == QuietKind::TextNul && reading.Offset == 0 &&
                 reading.BytesLength == 4);
    } else {
      FUZZ_CHECK(reading.Field >= 1 && reading.Field < kSlotCount);
    }
    if (reading.Kind == QuietKind::TextNul) {
      FUZZ_CHECK(HasByte(reading.Bytes(bytes), '\0'));
      FUZZ_CHECK(reading.Field == 0 || ClassOf(reading.Field) == FieldClass::Text);
    }
    if (reading.Kind == QuietKind::LenientNumber || reading.Kind == QuietKind::InfiniteAmount)
      if (ClassOf(reading.Field) == FieldClass::Amount) quietAmounts |= FieldBit(reading.Field);
    if (reading.Kind == QuietKind::LenientPrefix) {
      lenientPrefix = true;
      FUZZ_CHECK(reading.BytesOffset == reading.Offset);
      FUZZ_CHECK(static_cast<int>(reading.BytesLength) == FieldTable[reading.Field].LenDigits);
      FUZZ_CHECK(!AllDigits(reading.Bytes(bytes)));
    }
    FUZZ_CHECK(!DescribeQuietReading(reading, bytes).empty());
  }
  // A text without a NUL reading holds none (when read whole: a fault may stop before its value).
  if (result >= 0 && size >= MSGFRAME_HEADER_SIZE)
    FUZZ_CHECK(HasByte(bytes.substr(0, 4), '\0') == (!all.empty() && all[0].Field == 0));
  FUZZ_CHECK(units.Refused == quietAmounts);
  if (result >= 0) {
    ForEachField(units.Read, [&](int field) {
      double amount;
      std::memcpy(&amount, reinterpret_cast<const char *>(&rec) + SlotLayouts[field].Offset,
                  sizeof amount);
      const double travelled = static_cast<double>(units.Values[static_cast<size_t>(field)]);
      FUZZ_CHECK(travelled / AmountFactor(field) == amount);  // -0.0 == 0.0: "-0" is 0 units
    });
    const int64_t plain =
        MeasurePlainMessage(reinterpret_cast<const unsigned char *>(copy.get()), size);
    FUZZ_CHECK(lenientPrefix ? plain < 0 : plain == result);
  }
  return 0;
}
