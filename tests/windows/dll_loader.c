/* A host that loads msgframe.dll at run time: finds every export by its plain name (the list of
 * msgframe_exports.h, made from src/exports.txt) and none by a decorated one, passes the
 * record to Pack by value and reads the message back with UnPack, in the calling convention the
 * header states for this build. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "msgframe.h"
#include "msgframe_exports.h"

typedef int32_t(MSGFRAME_CALL *PackFunction)(char *out, MsgRecord rec);
typedef int32_t(MSGFRAME_CALL *UnPackFunction)(const char *msg, MsgRecord *rec);
typedef int32_t(MSGFRAME_CALL *CheckFunction)(const MsgRecord *rec, MsgFrameFinding *findings,
                                              int32_t capacity);
typedef const char *(MSGFRAME_CALL *VersionFunction)(void);

/* 2100/01 announces fields 1, 5, 7, 10 and 11. */
static const char kExpected[] =
    "2100\x8a\x60\0\0\0\0\0\0"
    "01"
    "000042"
    "-00007"
    "LOADER              "
    "PLAIN       ";
enum { kExpectedLength = 58, kCalls = 1000 };

static int failures;

static void Check(int ok, const char *what) {
  if (ok) return;
  fprintf(stderr, "dll_loader: %s\n", what);
  ++failures;
}

/* GetProcAddress returns a generic function pointer; the void (*)(void) step tells the compiler
 * that the cast to the real type is intended. */
static void (*Find(HMODULE dll, const char *name))(void) {
  return (void (*)(void))GetProcAddress(dll, name);
}

static MsgRecord SampleRecord(void) {
  MsgRecord rec;
  memset(&rec, 0, sizeof rec);
  memcpy(rec.MsgType, "2100", 5);
  memcpy(rec.GroupCode, "01", 3);
  rec.Fld05 = 42;
  rec.Fld07 = -7;
  memcpy(rec.Fld10, "LOADER", 7);
  memcpy(rec.Fld11, "PLAIN", 6);
  rec.Fld53[0] = 'x'; /* not announced: never sent */
  return rec;
}

static void CheckRoundTrip(PackFunction pack, UnPackFunction unpack) {
  static char out[MSGFRAME_MAX_PACKED];
  MsgRecord back;
  /* A convention that does not match the DLL's leaves the stack off by the record's 5920 bytes
   * at every call, which a thousand calls in a row do not survive. */
  for (int call = 0; call < kCalls && !failures; ++call) {
    memset(out, 0x5A, sizeof out);
    Check(pack(out, SampleRecord()) == kExpectedLength, "Pack does not return 58");
    Check(memcmp(out, kExpected, kExpectedLength) == 0, "Pack writes other bytes");
    Check(out[kExpectedLength] == 0x5A, "Pack writes past the message");
    Check(unpack(out, &back) == kExpectedLength, "UnPack does not consume 58 bytes");
    Check(strcmp(back.MsgType, "2100") == 0 && strcmp(back.GroupCode, "01") == 0,
          "UnPack reads another type or group");
    Check(back.Fld05 == 42 && back.Fld07 == -7, "UnPack reads other integers");
    Check(strcmp(back.Fld10, "LOADER              ") == 0, "UnPack reads another field 10");
    Check(back.Fld53[0] == '\0', "UnPack leaves an unannounced slot set");
  }
}

/* 1234567 in field 5 (width 6) travels cut; a thousand calls through the pointer hold the stack
 * to the convention as above. */
static void CheckFindings(CheckFunction check) {
  MsgRecord rec = SampleRecord();
  rec.Fld05 = 1234567;
  for (int call = 0; call < kCalls && !failures; ++call) {
    MsgFrameFinding findings[2];
    Check(check(&rec, findings, 2) == 1, "MsgFrameCheck does not count one finding");
    Check(findings[0].Field == 5 && findings[0].Kind == MSGFRAME_FINDING_CUT,
          "MsgFrameCheck does not find field 5 cut");
  }
}

int main(void) {
  HMODULE dll = LoadLibraryA("msgframe.dll");
  if (!dll) {
    fprintf(stderr, "dll_loader: cannot load msgframe.dll (error %lu)\n", GetLastError());
    return 1;
  }
  const char *plain[] = {MSGFRAME_EXPORT_NAMES};
  for (size_t i = 0; i < sizeof plain / sizeof *plain; ++i)
    Check(Find(dll, plain[i]) != NULL, "an export is missing under its plain name");
  /* Neither the __stdcall decorations nor a leading underscore reach the export table. */
  const char *decorated[] = {MSGFRAME_STDCALL_NAMES, "_Pack", "_Pack@5924", "_UnPack"};
  for (size_t i = 0; i < sizeof decorated / sizeof *decorated; ++i)
    Check(Find(dll, decorated[i]) == NULL, "an export is found under a decorated name");
  if (!failures)
    CheckRoundTrip((PackFunction)Find(dll, "Pack"), (UnPackFunction)Find(dll, "UnPack"));
  if (!failures) CheckFindings((CheckFunction)Find(dll, "MsgFrameCheck"));
  if (!failures) {
    const char *version = ((VersionFunction)Find(dll, "MsgFrameVersion"))();
    char expected[32];
    snprintf(expected, sizeof expected, "%d.%d.%d", MSGFRAME_VERSION_MAJOR, MSGFRAME_VERSION_MINOR,
             MSGFRAME_VERSION_PATCH);
    Check(strcmp(version, expected) == 0, "MsgFrameVersion is not the header's version");
  }
  FreeLibrary(dll);
  if (failures) return 1;
  printf("dll_loader: Pack, UnPack and MsgFrameCheck by their plain names, %d calls: passed\n",
         kCalls);
  return 0;
}
