/* A host built the way MSVC builds one: compiled with clang-cl, linked with lld-link against
 * lib\msgframe.lib, the zip's import library in Microsoft's format, with no MinGW header or
 * library at all. Its calls go through the import library's entries (__imp__Pack, or
 * __imp__Pack@5924 for a __stdcall DLL) in the convention the header states for the build;
 * it prints through msvcrt.dll, the C runtime every Windows has, declared here. */
#include "msgframe.h"

int __cdecl printf(const char *format, ...);
void *__cdecl memset(void *to, int byte, size_t count);
void *__cdecl memcpy(void *to, const void *from, size_t count);
int __cdecl memcmp(const void *a, const void *b, size_t count);
int __cdecl strcmp(const char *a, const char *b);
void __cdecl exit(int status);

/* What MSVC's runtime defines for a program that uses floating point. */
int _fltused;

#define MSVC_HOST_TEXT_OF(x) #x
#define MSVC_HOST_TEXT(x) MSVC_HOST_TEXT_OF(x)

static const char kHost[] = "msvc_host";
#include "round_trip.h"

static MsgRecord rec, back;
static char out[MSGFRAME_MAX_PACKED];

static int Run(void) {
  const char *version = MSVC_HOST_TEXT(MSGFRAME_VERSION_MAJOR) "." MSVC_HOST_TEXT(
      MSGFRAME_VERSION_MINOR) "." MSVC_HOST_TEXT(MSGFRAME_VERSION_PATCH);
  MsgFrameMemberInfo member;
  Check(MsgFrameBuild() == MSGFRAME_BUILD, "MsgFrameBuild is not what the header expects");
  Check(strcmp(MsgFrameVersion(), version) == 0, "MsgFrameVersion is not the header's version");
  Check(MsgFrameRecordSize() == (int32_t)sizeof(MsgRecord), "the record's size differs");
  Check(MsgFrameMember(4, &member) == 0 && strcmp(member.Name, "Fld04") == 0 &&
            member.Offset == 64 && member.Kind == MSGFRAME_KIND_AMOUNT,
        "MsgFrameMember(4) is not Fld04");

  CheckRoundTrip(Pack, UnPack);
  rec = SampleRecord();
  Check(PackN(out, (int32_t)sizeof out, &rec) == kExpectedLength, "PackN does not write 58 bytes");
  Check(PackN(out, kExpectedLength - 1, &rec) == MSGFRAME_NO_ROOM, "PackN fits 58 bytes in 57");
  Check(MsgFrameMeasure(out, kExpectedLength - 1) == MSGFRAME_TRUNCATED,
        "MsgFrameMeasure does not find 57 bytes cut");
  Check(MsgFrameMeasure(out, kExpectedLength) == kExpectedLength, "MsgFrameMeasure is not 58");
  Check(UnPackN(out, kExpectedLength, &back) == kExpectedLength, "UnPackN does not take 58");
  Check(back.Fld05 == 42 && back.Fld07 == -7 && strcmp(back.GroupCode, "01") == 0,
        "UnPackN reads other values");
  if (failures) return 1;
  printf("msvc_host: msgframe %s through msgframe.lib, %d calls of Pack by value: passed\n",
         MsgFrameVersion(), kCalls);
  return 0;
}

/* The entry point lld-link is given: there is no C runtime start-up to call main. */
void __cdecl HostStart(void);
void __cdecl HostStart(void) {
  exit(Run());
}
