#include "codec/decoder.h"

#include "msgframe.h"

namespace {

int32_t Decode(const char *msg, size_t length, MsgRecord *rec) {
  msgframe::IgnoreFields observer;
  return msgframe::DecodeMessage(reinterpret_cast<const unsigned char *>(msg), length, *rec,
                                 observer);
}

}  // namespace

// No message is longer than every field at its largest, so that many bytes bound every read.
extern "C" int32_t MSGFRAME_CALL UnPack(const char *msg, MsgRecord *rec) {
  return Decode(msg, MSGFRAME_MAX_MESSAGE, rec);
}

extern "C" int32_t MSGFRAME_CALL UnPackN(const char *msg, int32_t length, MsgRecord *rec) {
  return Decode(msg, length > 0 ? static_cast<size_t>(length) : 0, rec);
}
