/* A host program in C: fills a record, asks what its definition carries, checks it before
 * sending, packs it and reads the message back. Build it against the installed package with
 *   cc host.c $(pkg-config --cflags --libs msgframe)
 */
#include <msgframe.h>
#include <stdio.h>
#include <string.h>

static const char *KindName(int32_t kind) {
  switch (kind) {
    case MSGFRAME_FINDING_CUT:
      return "cut: the number is wider than its field";
    case MSGFRAME_FINDING_ROUNDED:
      return "rounded: more decimals than the field carries";
    case MSGFRAME_FINDING_TEXT_CUT:
      return "text cut: no terminator in the slot";
    default:
      return "?";
  }
}

/* Prints the findings; returns their number, or the failure Pack would report. */
static int32_t Check(const MsgRecord *rec) {
  MsgFrameFinding findings[8];
  const int32_t count = MsgFrameCheck(rec, findings, 8);
  if (count < 0) {
    printf("check: %s\n", MsgFrameResultText(count, 0));
    return count;
  }
  printf("check: %d finding(s)\n", (int)count);
  for (int32_t i = 0; i < count && i < 8; ++i)
    printf("  field %d: %s\n", (int)findings[i].Field, KindName(findings[i].Kind));
  return count;
}

int main(void) {
  /* First of all: is the loaded library the build this program was compiled for (calling
   * convention, pointer size, record size)? MsgFrameBuild takes no arguments, so calling it is
   * safe even when it is not. */
  if (MsgFrameBuild() != MSGFRAME_BUILD) {
    printf("msgframe: the library is built for another host (%d-byte pointers, convention %d)\n",
           (int)MSGFRAME_BUILD_POINTER_SIZE(MsgFrameBuild()),
           (int)MSGFRAME_BUILD_CONVENTION(MsgFrameBuild()));
    return 1;
  }
  printf("msgframe %s, header %d.%d.%d\n", MsgFrameVersion(), MSGFRAME_VERSION_MAJOR,
         MSGFRAME_VERSION_MINOR, MSGFRAME_VERSION_PATCH);

  MsgRecord rec;
  memset(&rec, 0, sizeof rec);
  memcpy(rec.MsgType, "2100", 5);
  memcpy(rec.GroupCode, "01", 3);
  rec.Fld05 = 42;
  rec.Fld07 = 1234567; /* field 7 has 6 digits: it would travel as 123456 */
  memcpy(rec.Fld10, "TERMINAL 7", 11);
  memcpy(rec.Fld11, "BRANCH-0042", 12);
  rec.Fld53[0] = 'x'; /* 2100/01 does not carry field 53: never sent */

  /* Which fields the definition carries: field 1 is the top bit of the first bitmap byte. */
  unsigned char bitmap[8];
  if (MsgFrameFind(rec.MsgType, rec.GroupCode, bitmap) != 0) {
    printf("no definition of %s/%s\n", rec.MsgType, rec.GroupCode);
    return 1;
  }
  printf("%s/%s carries fields", rec.MsgType, rec.GroupCode);
  for (int field = 1; field <= 64; ++field)
    if (bitmap[(field - 1) / 8] & (0x80 >> ((field - 1) % 8))) printf(" %d", field);
  printf("\n");

  if (Check(&rec) != 1) return 1;
  rec.Fld07 = 7; /* the host decides what to send instead */
  if (Check(&rec) != 0) return 1;

  char message[MSGFRAME_MAX_PACKED];
  const int32_t size = MsgFramePackedSize(&rec);
  const int32_t length = PackN(message, size, &rec); /* exactly the bytes it needs */
  if (length < 0) {
    printf("pack: %s\n", MsgFrameResultText(length, 0));
    return 1;
  }
  printf("packed %d bytes: \"%.4s\", the bitmap, \"%.*s\"\n", (int)length, message,
         (int)(length - MSGFRAME_HEADER_SIZE), message + MSGFRAME_HEADER_SIZE);

  MsgRecord back;
  const int32_t consumed = UnPackN(message, length, &back);
  if (consumed != length) {
    printf("unpack: %s\n", MsgFrameResultText(consumed, 1));
    return 1;
  }
  printf("read back: GroupCode \"%s\", Fld05 %d, Fld07 %d, Fld10 \"%s\", Fld11 \"%s\"\n",
         back.GroupCode, (int)back.Fld05, (int)back.Fld07, back.Fld10, back.Fld11);
  return 0;
}
