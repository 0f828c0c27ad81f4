#include "codec/decoder.h"

#include "msgframe.h"

namespace msgframe {

// The caller vouches for a whole message, and no message is longer than every field at its
// largest: nothing is read beyond what the message announces.
int32_t DecodeWholeMessage(const char *message, MsgRecord &rec) {
  IgnoreFields observer;
  return DecodeMessage<false>(reinterpret_cast<const unsigned char *>(message),
                              MSGFRAME_MAX_MESSAGE, rec, observer);
}

int32_t DecodeBoundedMessage(const char *message, size_t length, MsgRecord &rec) {
  IgnoreFields observer;
  return DecodeMessage<true>(reinterpret_cast<const unsigned char *>(message), length, rec,
                             observer);
}

int32_t MeasureBoundedMessage(const char *message, size_t length) {
  IgnoreFields observer;
  return static_cast<int32_t>(
      MeasureMessage(reinterpret_cast<const unsigned char *>(message), length, observer));
}

}  // namespace msgframe
