/* A stand-in for libmsgframe.so.1 that is not the library a binding was written for: its version
 * is OTHER_VERSION and its build OTHER_BUILD (a MSGFRAME_BUILD_OF expression), and every other
 * export aborts (other_library_stubs.c), so that a VerifyLayout that calls one before refusing
 * the library fails its test. */
#include "msgframe.h"

const char *MSGFRAME_CALL MsgFrameVersion(void) {
  return OTHER_VERSION;
}

int32_t MSGFRAME_CALL MsgFrameBuild(void) {
  return OTHER_BUILD;
}
