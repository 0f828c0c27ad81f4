/* Reads msgframe.dll's version resource back as Windows does (GetFileVersionInfo, VerQueryValue)
 * and compares it with the build's version and file name. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <string.h>

/* Counted instead of returned at once, so one run names every string and number that differs; main
   turns the count into the exit status at its end. */
static int failures;

/* got is the text found in the resource; NULL prints as "nothing", which the numeric checks pass
   since they have no text to show. */
static void Check(int ok, const char *what, const char *got) {
  if (ok) return;
  fprintf(stderr, "dll_version: %s (found \"%s\")\n", what, got ? got : "nothing");
  ++failures;
}

/* A value of the resource's first string table, or NULL. */
static const char *Text(void *info, const char *name) {
  /* One entry of the translation block: two 16-bit words, the language first. */
  struct Translation {
    WORD Language, CodePage;
  } * translation;
  UINT size = 0;
  if (!VerQueryValueA(info, "\\VarFileInfo\\Translation", (void **)&translation, &size) ||
      size < sizeof *translation)
    return NULL;
  char path[128];
  /* Each word becomes four hex digits, padded with zeros: language 0x0409 and code page 0x04B0
     with FileVersion give \StringFileInfo\040904b0\FileVersion. */
  snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\%s", translation->Language,
           translation->CodePage, name);
  char *value = NULL;
  /* value points into info and is not a copy, so it is readable only as long as the caller's
     buffer. */
  if (!VerQueryValueA(info, path, (void **)&value, &size) || size == 0) return NULL;
  return value;
}

int main(void) {
  static char info[16384];
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(MSGFRAME_DLL, &handle);
  if (size == 0 || size > sizeof info || !GetFileVersionInfoA(MSGFRAME_DLL, 0, size, info)) {
    fprintf(stderr, "dll_version: %s has no version resource (error %lu)\n", MSGFRAME_DLL,
            GetLastError());
    return 1;
  }
  VS_FIXEDFILEINFO *fixed = NULL;
  UINT length = 0;
  if (!VerQueryValueA(info, "\\", (void **)&fixed, &length) || length < sizeof *fixed ||
      fixed->dwSignature != 0xFEEF04BD) {
    fprintf(stderr, "dll_version: no fixed file information\n");
    return 1;
  }
  /* Two 16-bit numbers share each 32-bit word, so 1.2.3 must read 0x00010002 and 0x00030000; the
     fourth number has to be zero. */
  const DWORD major_minor = (DWORD)MSGFRAME_MAJOR << 16 | MSGFRAME_MINOR;
  const DWORD patch = (DWORD)MSGFRAME_PATCH << 16;
  Check(fixed->dwFileVersionMS == major_minor && fixed->dwFileVersionLS == patch,
        "the binary file version is not the project's", NULL);
  Check(fixed->dwProductVersionMS == major_minor && fixed->dwProductVersionLS == patch,
        "the binary product version is not the project's", NULL);
  Check(fixed->dwFileType == VFT_DLL, "the file type is not a DLL", NULL);

  const char *value = Text(info, "FileVersion");
  Check(value && strcmp(value, MSGFRAME_VERSION) == 0, "FileVersion is not " MSGFRAME_VERSION,
        value);
  value = Text(info, "ProductVersion");
  Check(value && strcmp(value, MSGFRAME_VERSION) == 0, "ProductVersion is not " MSGFRAME_VERSION,
        value);
  value = Text(info, "OriginalFilename");
  Check(value && strcmp(value, MSGFRAME_DLL) == 0, "OriginalFilename is not " MSGFRAME_DLL, value);
  value = Text(info, "ProductName");
  Check(value && strcmp(value, "msgframe") == 0, "ProductName is not msgframe", value);
  value = Text(info, "FileDescription");
  /* Only the length is tested: a description of eight characters or fewer counts as missing. */
  Check(value && strlen(value) > 8, "FileDescription is missing", value);
  if (failures) return 1;
  /* value is still the FileDescription here, and not NULL, because a missing one has already led
     to the return above. */
  printf("dll_version: %s %s, \"%s\"\n", MSGFRAME_DLL, MSGFRAME_VERSION, value);
  return 0;
}
