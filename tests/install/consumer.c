/* A host program built against the installed package: packs the 2100/01 example and reads it
 * back through the installed header and library, checks a record, and compares the library's
 * version with the installed header's. */
#include <msgframe.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  if (MsgFrameBuild() != MSGFRAME_BUILD) {
    fprintf(stderr, "consumer: MsgFrameBuild is %d, the header expects %d\n", (int)MsgFrameBuild(),
            (int)MSGFRAME_BUILD);
    return 1;
  }
  MsgRecord rec;
  memset(&rec, 0, sizeof rec);
  memcpy(rec.MsgType, "2100", 5);
  memcpy(rec.GroupCode, "01", 3);
  rec.Fld05 = 42;
  char out[MSGFRAME_MAX_PACKED];
  const int32_t length = Pack(out, rec);
  if (length != 58 || memcmp(out + 12, "01000042", 8) != 0) {
    fprintf(stderr, "consumer: Pack returned %d\n", (int)length);
    return 1;
  }
  MsgRecord back;
  if (UnPackN(out, length, &back) != 58 || back.Fld05 != 42 || strcmp(back.GroupCode, "01") != 0) {
    fprintf(stderr, "consumer: UnPackN does not read the message back\n");
    return 1;
  }
  char version[32];
  snprintf(version, sizeof version, "%d.%d.%d", MSGFRAME_VERSION_MAJOR, MSGFRAME_VERSION_MINOR,
           MSGFRAME_VERSION_PATCH);
  if (strcmp(MsgFrameVersion(), version) != 0) {
    fprintf(stderr, "consumer: library %s, header %s\n", MsgFrameVersion(), version);
    return 1;
  }
  rec.Fld05 = 1234567; /* wider than field 5 */
  MsgFrameFinding finding;
  if (MsgFrameCheck(&rec, &finding, 1) != 1 || finding.Field != 5) {
    fprintf(stderr, "consumer: MsgFrameCheck does not find field 5 cut\n");
    return 1;
  }
  printf("consumer: passed\n");
  return 0;
}
