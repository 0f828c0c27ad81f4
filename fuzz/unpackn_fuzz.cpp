// UnPackN over any bytes: it reads none at or past length, writes nothing outside the record,
// consumes no more than it was given and leaves every text terminated; MsgFrameMeasure gives the
// same result for the same bytes without a record, and the generic walk the same result and
// record bytes, whether the bitmap took the planned walk or not.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "codec/decoder.h"
#include "fuzz_support.h"
#include "msgframe.h"

namespace {

msgframe::fuzz::GuardedRecord guarded;
MsgRecord whole, generic;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > INT32_MAX) return 0;
  // An exactly sized heap copy: AddressSanitizer stops a read of message[size].
  const auto message = std::make_unique<char[]>(size);
  if (size) std::memcpy(message.get(), data, size);
  const auto length = static_cast<int32_t>(size);

  MsgRecord &rec = guarded.Marked();
  const int32_t consumed = UnPackN(message.get(), length, &rec);
  guarded.CheckGuards();
  msgframe::fuzz::CheckTextsTerminated(rec);
  std::memset(&generic, msgframe::fuzz::kRecordMark, sizeof generic);
  FUZZ_CHECK(msgframe::DecodeByGenericWalk(reinterpret_cast<const unsigned char *>(message.get()),
                                           size, generic) == consumed);
  FUZZ_CHECK(std::memcmp(&generic, &rec, sizeof rec) == 0);
  FUZZ_CHECK(MsgFrameMeasure(message.get(), length) == consumed);
  FUZZ_CHECK(
      consumed == MSGFRAME_BAD_LENGTH || consumed == MSGFRAME_TRUNCATED ||
      (consumed >= MSGFRAME_HEADER_SIZE && consumed <= length && consumed <= MSGFRAME_MAX_MESSAGE));
  if (consumed < 0) return 0;

  // The message is its first consumed bytes: what follows changes nothing, one byte less cuts it.
  std::memcpy(&whole, &rec, sizeof whole);
  FUZZ_CHECK(UnPackN(message.get(), consumed, &guarded.Marked()) == consumed);
  FUZZ_CHECK(std::memcmp(&whole, &guarded.Record(), sizeof whole) == 0);
  FUZZ_CHECK(UnPackN(message.get(), consumed - 1, &guarded.Marked()) == MSGFRAME_TRUNCATED);
  FUZZ_CHECK(MsgFrameMeasure(message.get(), consumed - 1) == MSGFRAME_TRUNCATED);
  guarded.CheckGuards();
  return 0;
}
