/* A host that loads msgframe.dll at run time: finds every export by its plain name (the list of
 * msgframe_exports.h, made from src/exports.txt) and none by a decorated one, compares
 * MsgFrameBuild with the header's MSGFRAME_BUILD, passes the record to Pack by value and reads the
 * message back with UnPack, in the calling convention the build's header selects by itself. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "msgframe.h"
#include "msgframe_exports.h"

static const char kHost[] = "dll_loader";
#include "round_trip.h"

typedef int32_t(MSGFRAME_CALL *CheckFunction)(const MsgRecord *rec, MsgFrameFinding *findings,
                                              int32_t capacity);
typedef const char *(MSGFRAME_CALL *VersionFunction)(void);
typedef int32_t(MSGFRAME_CALL *BuildFunction)(void);

/* GetProcAddress returns a generic function pointer; the void (*)(void) step tells the compiler
 * that the cast to the real type is intended. */
static void (*Find(HMODULE dll, const char *name))(void) {
  return (void (*)(void))GetProcAddress(dll, name);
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
  /* The build, asked first: the convention this program's header chose by itself (no define on
   * the command line) is the DLL's. */
  if (!failures)
    Check(((BuildFunction)Find(dll, "MsgFrameBuild"))() == MSGFRAME_BUILD,
          "MsgFrameBuild is not what the header expects");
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
