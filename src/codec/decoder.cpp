#include "codec/decoder.h"

#include "msgframe.h"

namespace msgframe {
namespace {

// A text with a NUL among its bytes, which only a peer that writes one sends.
[[gnu::noinline]] void StoreTextBeforeNul(unsigned char *slot, const unsigned char *value,
                                          size_t count) {
  slot[CopyUntilNul(slot, value, count)] = 0;
}

}  // namespace

void StoreTextUpTo(unsigned char *slot, const unsigned char *value, size_t count) {
  if (count <= kShortRun && CopyWithoutNul(slot, value, count)) {
    slot[count] = 0;
    return;
  }
  StoreTextBeforeNul(slot, value, count);
}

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
