/* The round trip both Windows hosts make, dll_loader through GetProcAddress and msvc_host through
 * msgframe.lib: the 2100/01 record packed by value a thousand times and read back. The includer
 * defines kHost (its name, for the messages) and declares printf, memset, memcmp and strcmp. */
#ifndef MSGFRAME_TESTS_ROUND_TRIP_H
#define MSGFRAME_TESTS_ROUND_TRIP_H

#include "msgframe.h"

typedef int32_t(MSGFRAME_CALL *PackFunction)(char *out, MsgRecord rec);
typedef int32_t(MSGFRAME_CALL *UnPackFunction)(const char *msg, MsgRecord *rec);

/* 2100/01 announces fields 1, 5, 7, 10 and 11. */
static const char kExpected[] =
    "2100\x8a\x60\0\0\0\0\0\0"
    "01"
    "000042"
    "-00007"
    "WINDOWS HOST        "
    "PLAIN       ";
enum { kExpectedLength = 58, kCalls = 1000 };

static int failures;

static void Check(int ok, const char *what) {
  if (ok) return;
  printf("%s: %s\n", kHost, what);
  ++failures;
}

static MsgRecord SampleRecord(void) {
  MsgRecord rec;
  memset(&rec, 0, sizeof rec);
  memcpy(rec.MsgType, "2100", 5);
  memcpy(rec.GroupCode, "01", 3);
  rec.Fld05 = 42;
  rec.Fld07 = -7;
  memcpy(rec.Fld10, "WINDOWS HOST", 13);
  memcpy(rec.Fld11, "PLAIN", 6);
  rec.Fld08 = 12.34;  /* not announced: never sent */
  rec.Fld53[0] = 'x'; /* neither */
  return rec;
}

static void CheckRoundTrip(PackFunction pack, UnPackFunction unpack) {
  static char out[MSGFRAME_MAX_PACKED];
  static MsgRecord back;
  int call;
  /* A convention that does not match the DLL's leaves the stack off by the record's 5920 bytes
   * at every call, which a thousand calls in a row do not survive. */
  for (call = 0; call < kCalls && !failures; ++call) {
    memset(out, 0x5A, sizeof out);
    Check(pack(out, SampleRecord()) == kExpectedLength, "Pack does not return 58");
    Check(memcmp(out, kExpected, kExpectedLength) == 0, "Pack writes other bytes");
    Check(out[kExpectedLength] == 0x5A, "Pack writes past the message");
    Check(unpack(out, &back) == kExpectedLength, "UnPack does not consume 58 bytes");
    Check(strcmp(back.MsgType, "2100") == 0 && strcmp(back.GroupCode, "01") == 0,
          "UnPack reads another type or group");
    Check(back.Fld05 == 42 && back.Fld07 == -7, "UnPack reads other integers");
    Check(strcmp(back.Fld10, "WINDOWS HOST        ") == 0, "UnPack reads another field 10");
    Check(back.Fld53[0] == '\0', "UnPack leaves an unannounced slot set");
  }
}

#endif /* MSGFRAME_TESTS_ROUND_TRIP_H */
