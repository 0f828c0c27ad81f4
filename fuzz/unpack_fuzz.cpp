// UnPack over any bytes, padded to the MSGFRAME_MAX_MESSAGE bytes it may read: it writes nothing
// outside the record, never reports a cut message and agrees with UnPackN on every byte.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "msgframe.h"

namespace {

msgframe::fuzz::GuardedRecord guarded;
MsgRecord bounded;
// Exactly the bytes UnPack may read, on the heap: AddressSanitizer stops a read past them.
char *const padded = new char[MSGFRAME_MAX_MESSAGE];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Zero digits after the input keep long messages whole: their length prefixes read as 00.
  const size_t kept = size < MSGFRAME_MAX_MESSAGE ? size : MSGFRAME_MAX_MESSAGE;
  if (kept) std::memcpy(padded, data, kept);
  std::memset(padded + kept, '0', MSGFRAME_MAX_MESSAGE - kept);

  MsgRecord &rec = guarded.Marked();
  const int32_t consumed = UnPack(padded, &rec);
  guarded.CheckGuards();
  msgframe::fuzz::CheckTextsTerminated(rec);
  // No message runs past the largest one, so UnPack never meets its end.
  FUZZ_CHECK(consumed == MSGFRAME_BAD_LENGTH ||
             (consumed >= MSGFRAME_HEADER_SIZE && consumed <= MSGFRAME_MAX_MESSAGE));

  std::memset(&bounded, msgframe::fuzz::kRecordMark, sizeof bounded);
  FUZZ_CHECK(UnPackN(padded, MSGFRAME_MAX_MESSAGE, &bounded) == consumed);
  FUZZ_CHECK(std::memcmp(&bounded, &rec, sizeof rec) == 0);
  return 0;
}
