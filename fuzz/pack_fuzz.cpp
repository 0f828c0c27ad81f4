// Pack and PackN over any record bytes: PackN never writes past capacity, neither writes
// anything on failure or past the length it reports, they agree on every byte, and neither
// reads outside the record or changes it; the generic walk writes the same bytes and sizes, and
// refuses alike, as the planned walk the exports take.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "codec/encoder.h"
#include "fuzz_support.h"
#include "msgframe.h"

namespace {

constexpr unsigned char kOutMark = 0x5A;

msgframe::fuzz::GuardedRecord guarded;
MsgRecord original;
// Exactly the bytes Pack may write, on the heap: AddressSanitizer stops a write past them.
char *const full = new char[MSGFRAME_MAX_PACKED];
char generic[MSGFRAME_MAX_PACKED];

bool Untouched(const char *bytes, size_t count) {
  return msgframe::fuzz::AllBytesAre(bytes, count, kOutMark);
}

// PackN into a heap buffer of exactly capacity bytes, checked against Pack's answer.
void CheckPackN(const MsgRecord &rec, int32_t capacity, int32_t packed) {
  const size_t room = capacity > 0 ? static_cast<size_t>(capacity) : 0;
  const auto out = std::make_unique<char[]>(room);
  std::memset(out.get(), kOutMark, room);
  const int32_t result = PackN(out.get(), capacity, &rec);
  guarded.CheckGuards();
  FUZZ_CHECK(std::memcmp(&rec, &original, sizeof rec) == 0);
  if (packed < 0) {
    FUZZ_CHECK(result == packed);  // a refused record is refused before its size matters
  } else if (packed <= capacity) {
    FUZZ_CHECK(result == packed);
    FUZZ_CHECK(std::memcmp(out.get(), full, static_cast<size_t>(packed)) == 0);
    FUZZ_CHECK(Untouched(out.get() + packed, room - static_cast<size_t>(packed)));
    return;
  } else {
    FUZZ_CHECK(result == MSGFRAME_NO_ROOM);
  }
  FUZZ_CHECK(Untouched(out.get(), room));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  MsgRecord &rec = guarded.Record();
  const msgframe::fuzz::RecordInput input = msgframe::fuzz::ReadRecordInput(data, size, rec, false);
  std::memcpy(&original, &rec, sizeof original);

  std::memset(full, kOutMark, MSGFRAME_MAX_PACKED);
  const int32_t packed = Pack(full, rec);
  guarded.CheckGuards();
  FUZZ_CHECK(std::memcmp(&rec, &original, sizeof rec) == 0);
  FUZZ_CHECK(packed == MSGFRAME_NO_DEFINITION || packed == MSGFRAME_NOT_FINITE ||
             (packed >= MSGFRAME_HEADER_SIZE && packed <= MSGFRAME_MAX_PACKED));
  if (input.Row) FUZZ_CHECK(packed != MSGFRAME_NO_DEFINITION);
  const size_t written = packed > 0 ? static_cast<size_t>(packed) : 0;
  FUZZ_CHECK(Untouched(full + written, MSGFRAME_MAX_PACKED - written));
  std::memset(generic, kOutMark, sizeof generic);
  FUZZ_CHECK(msgframe::EncodeByGenericWalk(generic, MSGFRAME_MAX_PACKED, rec) == packed);
  FUZZ_CHECK(std::memcmp(generic, full, MSGFRAME_MAX_PACKED) == 0);
  FUZZ_CHECK(msgframe::SizeByGenericWalk(rec) == packed);
  FUZZ_CHECK(MsgFramePackedSize(&rec) == packed);
  unsigned char bitmap[8];
  const bool catalogued = msgframe::FindBitmap(rec.MsgType, rec.GroupCode, bitmap) == 0;
  FUZZ_CHECK(catalogued == (packed != MSGFRAME_NO_DEFINITION));
  if (packed >= 0) {
    FUZZ_CHECK(std::memcmp(full, rec.MsgType, 4) == 0);
    FUZZ_CHECK(std::memcmp(full + 4, bitmap, 8) == 0);
  }

  CheckPackN(rec, input.Capacity, packed);
  // The edge itself, whatever capacity the input asked for.
  if (packed >= 0) {
    CheckPackN(rec, packed, packed);
    CheckPackN(rec, packed - 1, packed);
  }
  return 0;
}
