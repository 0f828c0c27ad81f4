#include "codec/decoder.h"

#include "msgframe.h"

namespace {

template <bool Bounded>
int32_t Decode(const char *msg, size_t length, MsgRecord *rec) {
  msgframe::IgnoreFields observer;
  return msgframe::DecodeMessage<Bounded>(reinterpret_cast<const unsigned char *>(msg), length,
                                          *rec, observer);
}

}  // namespace

// The caller vouches for a whole message, and no message is longer than every field at its
// largest: nothing is read beyond what the message announces.
extern "C" int32_t MSGFRAME_CALL UnPack(const char *msg, MsgRecord *rec) {
  return Decode<false>(msg, MSGFRAME_MAX_MESSAGE, rec);
}

extern "C" int32_t MSGFRAME_CALL UnPackN(const char *msg, int32_t length, MsgRecord *rec) {
  return Decode<true>(msg, length > 0 ? static_cast<size_t>(length) : 0, rec);
}
