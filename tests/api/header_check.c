/* The public header alone in a translation unit, compiled as every C and C++ standard a host may
 * use (C89, C99, C11, C++98, C++11, C++17): its declarations and its layout checks, nothing
 * linked. */
#include "msgframe.h"

typedef char msgframe_record_fits[sizeof(MsgRecord) == MSGFRAME_RECORD_SIZE ? 1 : -1];
typedef char
    msgframe_build_is_constant[MSGFRAME_BUILD_RECORD_SIZE(MSGFRAME_BUILD) == 5920 ? 1 : -1];
typedef char msgframe_not_found_is_minus_one[MSGFRAME_NOT_FOUND == -1 ? 1 : -1];

/* Every export declared as the header says: a table of their addresses. */
typedef int32_t(MSGFRAME_CALL *PackFunction)(char *out, MsgRecord rec);
typedef int32_t(MSGFRAME_CALL *MeasureFunction)(const char *data, int32_t length);
typedef int32_t(MSGFRAME_CALL *MemberFunction)(int32_t index, MsgFrameMemberInfo *info);
typedef int32_t(MSGFRAME_CALL *BuildFunction)(void);

int msgframe_header_check(void);

int msgframe_header_check(void) {
  PackFunction pack = Pack;
  MeasureFunction measure = MsgFrameMeasure;
  MemberFunction member = MsgFrameMember;
  BuildFunction build = MsgFrameBuild;
  return (pack != 0) + (measure != 0) + (member != 0) + (build != 0) + MSGFRAME_KIND_AMOUNT;
}
