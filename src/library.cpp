// What the library says about itself: the meaning of each result and its own version.
#include <cstdint>

#include "msgframe.h"

#define MSGFRAME_TEXT_OF(x) #x
#define MSGFRAME_TEXT(x) MSGFRAME_TEXT_OF(x)

extern "C" const char *MSGFRAME_CALL MsgFrameResultText(int32_t result, int32_t decoding) {
  if (result >= 0) return "success";
  if (decoding) {
    switch (result) {
      case MSGFRAME_BAD_LENGTH:
        return "bad length: a length prefix is not a number from 0 to the field's maximum";
      case MSGFRAME_TRUNCATED:
        return "truncated: the message ends before its fields do";
      default:
        return "unknown result";
    }
  }
  switch (result) {
    case MSGFRAME_NO_DEFINITION:
      return "no definition: no catalogue row holds the record's message type and group code";
    case MSGFRAME_NO_SLOT:
      return "no slot: the bitmap announces a field without a slot";
    case MSGFRAME_NOT_FINITE:
      return "not finite: an announced amount is NaN or infinite after scaling";
    case MSGFRAME_NO_ROOM:
      return "no room: the message needs more bytes than the capacity";
    default:
      return "unknown result";
  }
}

extern "C" const char *MSGFRAME_CALL MsgFrameVersion(void) {
  return MSGFRAME_TEXT(MSGFRAME_VERSION_MAJOR) "." MSGFRAME_TEXT(
      MSGFRAME_VERSION_MINOR) "." MSGFRAME_TEXT(MSGFRAME_VERSION_PATCH);
}
