/* msgframe: converts one fixed 5920-byte record to and from a compact, bitmap-framed message.
 *
 * The record layout and the exports below are the whole interface. The library keeps no state,
 * takes no heap memory, reads no locale and never calls back. No export checks its pointers: each
 * must be valid for the bytes stated beside the export, and only those bytes are read or written.
 * A negative capacity or length counts as 0. Every export states each result it can return.
 *
 * Threads: every export may be called from any number of threads at once, each call with its own
 * record and output buffer; any number of calls may read the same input bytes (a message, a
 * record, a text) at the same time. Nothing is shared between calls, so no call waits for another.
 *
 * Floating point: no export raises a floating-point exception into its host, whatever the host's
 * x87 control word and MXCSR. A host that runs with invalid, divide-by-zero and overflow unmasked
 * (the default of Delphi and Free Pascal programs) gets exactly the results it gets with them
 * masked: the result codes are the only way out. No export changes the control word or MXCSR;
 * their status flags of inexact, underflow and denormal operands may be set, as any arithmetic on
 * doubles sets them. The results are stated for the default rounding, to nearest.
 *
 * The bitmap: 8 bytes, one bit per field 1 to 64; field 1 is the most significant bit of byte 0,
 * field 8 its least significant, field 9 the most significant bit of byte 1, and so on. Fields 54
 * to 64 have no slot: no catalogue row announces them, and a message that does is read as if
 * it did not (they take no bytes).
 *
 * The record for hosts in other languages: MsgRecord is 5920 bytes, its members in field order at
 * the offsets checked at the end of this header. Its alignment is the platform's for a double: 4
 * on i686 Linux, 8 elsewhere (Windows, x86-64). The offsets are the same under either, since every
 * double sits at a multiple of 8 and every integer at one of 4, so the fill before each is the
 * same; a declaration packed to 1 byte (#pragma pack(1), C#'s Pack = 1, a Delphi packed record
 * without fill members) moves 50 of the 54 members and is wrong. A char is one byte of the host's
 * own character set, never translated (C#'s char is two bytes: use byte there). MsgFrameMember
 * gives every member's name, offset, size and class, for a binding to compare with its own
 * declaration at start-up.
 *
 * The header compiles as C89 and later and as C++98 and later. It includes msgframe_version.h,
 * which the build makes from the project's version (and for a __stdcall DLL its convention) and
 * installs beside it.
 */
#ifndef MSGFRAME_H
#define MSGFRAME_H

#include <stddef.h>
#include <stdint.h>

#include "msgframe_version.h"

/* Calling convention: the platform's default C convention (cdecl on 32-bit Windows, the x64
 * convention on 64-bit Windows, the System V ABI on Linux). A 32-bit Windows DLL built with the
 * CMake option MSGFRAME_STDCALL uses __stdcall instead; its exports keep the same plain,
 * undecorated names, and the msgframe_version.h installed with it (in the zip
 * msgframe-VERSION-win32-stdcall.zip) defines MSGFRAME_STDCALL, so that this header declares the
 * exports __stdcall by itself. 64-bit Windows has one convention only, so there the setting
 * changes nothing. MsgFrameBuild tells a host at run time which convention the loaded library
 * has. */
enum {
  MSGFRAME_CONVENTION_C = 0,      /* the platform's default C convention (cdecl on 32-bit x86) */
  MSGFRAME_CONVENTION_STDCALL = 1 /* __stdcall: a 32-bit Windows DLL built with MSGFRAME_STDCALL */
};
#if defined(_WIN32) && !defined(_WIN64) && defined(MSGFRAME_STDCALL)
#define MSGFRAME_CALL __stdcall
#define MSGFRAME_CONVENTION MSGFRAME_CONVENTION_STDCALL
#else
#define MSGFRAME_CALL
#define MSGFRAME_CONVENTION MSGFRAME_CONVENTION_C
#endif

/* On Windows the exports are imported from msgframe.dll. A MinGW host that links the static
 * library (libmsgframe.a, with -static) defines MSGFRAME_STATIC; pkg-config --static and the
 * CMake target msgframe::msgframe_static do it. The static library is for MinGW hosts only:
 * MSVC and clang-cl hosts link the DLL through msgframe.lib and never define it. */
#if defined(_WIN32)
#if defined(MSGFRAME_BUILDING_DLL)
#define MSGFRAME_API __declspec(dllexport)
#elif defined(MSGFRAME_STATIC)
#define MSGFRAME_API
#else
#define MSGFRAME_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define MSGFRAME_API __attribute__((visibility("default")))
#else
#define MSGFRAME_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Sizes of the format. */
enum {
  MSGFRAME_RECORD_SIZE = 5920, /* sizeof(MsgRecord) */
  MSGFRAME_HEADER_SIZE = 12,   /* message type (4 bytes) and bitmap (8 bytes) */
  MSGFRAME_MAX_MESSAGE = 5916, /* the most UnPack can consume: every field at its largest */
  MSGFRAME_MAX_PACKED = 5048   /* the largest message Pack writes (9100/99, five full texts) */
};

/* Results. A non-negative result of Pack, PackN, MsgFramePackedSize, UnPack, UnPackN and
 * MsgFrameMeasure is a byte count. Codes that share a value name the same failure as each export
 * meets it; MsgFrameResultText gives the encoding and decoding exports' codes a short text. */
enum {
  MSGFRAME_NOT_FOUND = -1,     /* MsgFrameFind, MsgFrameDefinition, MsgFrameMember: none such */
  MSGFRAME_NO_DEFINITION = -1, /* Pack: no catalogue row holds the record's (MsgType, GroupCode) */
  MSGFRAME_NO_SLOT = -2,       /* Pack: the bitmap announces a field without a slot (no row of
                                * the built-in catalogue does, so Pack never returns it) */
  MSGFRAME_BAD_LENGTH = -2,    /* UnPack: a length prefix is not a number from 0 to the maximum */
  MSGFRAME_NOT_FINITE = -3,    /* Pack: an announced amount is NaN or infinite after scaling */
  MSGFRAME_NO_ROOM = -4,       /* PackN: the message does not fit in capacity bytes */
  MSGFRAME_TRUNCATED = -4      /* UnPackN, MsgFrameMeasure: the message ends before its fields do */
};

/* Framing a stream. MSGFRAME_TRUNCATED from UnPackN or MsgFrameMeasure never says that the bytes
 * are wrong, only that they end too soon: it means "more bytes are needed". It is the result on
 * every proper prefix of a message (its first 0 to n - 1 bytes), and nothing else is. A reader
 * that gets it reads more and calls again, until the result is a length (a whole message) or
 * MSGFRAME_BAD_LENGTH (a length prefix, whole, that is not one). With MSGFRAME_MAX_MESSAGE bytes
 * or more at hand it never comes. */

/* One slot per field number 0 to 53, in field order, naturally aligned. Texts are NUL-terminated;
 * raw slots hold exactly their field's bytes with no terminator. The offset of each member is
 * part of the interface and is checked below. */
typedef struct MsgRecord {
  char MsgType[5];   /*    0  field  0: fixed text, 4 */
  char GroupCode[3]; /*    5  field  1: fixed text, 2 */
  char Fld02[3];     /*    8  field  2: fixed text, 2 */
  char Fld03[51];    /*   11  field  3: text up to 50, 2-digit length */
  double Fld04;      /*   64  field  4: amount, width 14, unscaled */
  int32_t Fld05;     /*   72  field  5: integer, width 6 */
  char Fld06[15];    /*   76  field  6: fixed text, 14 */
  int32_t Fld07;     /*   92  field  7: integer, width 6 */
  double Fld08;      /*   96  field  8: amount, width 12, travels in hundredths */
  int32_t Fld09;     /*  104  field  9: integer, width 2 */
  char Fld10[21];    /*  108  field 10: fixed text, 20 */
  char Fld11[13];    /*  129  field 11: fixed text, 12 */
  double Fld12;      /*  144  field 12: amount, width 12, travels in hundredths */
  char Fld13[21];    /*  152  field 13: fixed text, 20 */
  int32_t Fld14;     /*  176  field 14: integer, width 1 */
  char Fld15[21];    /*  180  field 15: text up to 20, 2-digit length */
  char Fld16[7];     /*  201  field 16: fixed text, 6 */
  char Fld17[21];    /*  208  field 17: text up to 20, 2-digit length */
  char Fld18[81];    /*  229  field 18: text up to 80, 2-digit length */
  char Fld19[7];     /*  310  field 19: text up to 10, 2-digit length */
  char Fld20[9];     /*  317  field 20: fixed text, 8 */
  int32_t Fld21;     /*  328  field 21: integer, width 1 */
  char Fld22[9];     /*  332  field 22: raw, 8 bytes */
  char Fld23[3];     /*  341  field 23: raw, 2 bytes */
  char Fld24[5];     /*  344  field 24: raw, 4 bytes */
  double Fld25;      /*  352  field 25: amount, width 12, travels in hundredths */
  char Fld26[5];     /*  360  field 26: raw, 4 bytes */
  char Fld27[41];    /*  365  field 27: fixed text, 40 */
  char Fld28[21];    /*  406  field 28: fixed text, 20 */
  char Fld29[4];     /*  427  field 29: fixed text, 3 */
  int32_t Fld30;     /*  432  field 30: integer, width 4 */
  int32_t Fld31;     /*  436  field 31: integer, width 1 */
  double Fld32;      /*  440  field 32: amount, width 4, travels in ten-thousandths */
  int32_t Fld33;     /*  448  field 33: integer, width 1 */
  char Fld34[9];     /*  452  field 34: raw, 8 bytes */
  int32_t Fld35;     /*  464  field 35: integer, width 1 */
  char Fld36[6];     /*  468  field 36: raw, 5 bytes */
  char Fld37[256];   /*  474  field 37: text up to 255, 3-digit length */
  char Fld38[1000];  /*  730  field 38: text up to 999, 3-digit length */
  char Fld39[41];    /* 1730  field 39: text up to 40, 2-digit length */
  char Fld40[21];    /* 1771  field 40: text up to 20, 2-digit length */
  char Fld41[31];    /* 1792  field 41: text up to 30, 2-digit length */
  char Fld42[26];    /* 1823  field 42: text up to 25, 2-digit length */
  int32_t Fld43;     /* 1852  field 43: integer, width 1 */
  int32_t Fld44;     /* 1856  field 44: integer, width 6 */
  char Fld45[16];    /* 1860  field 45: text up to 15, 2-digit length */
  int32_t Fld46;     /* 1876  field 46: integer, width 2 */
  char Fld47[21];    /* 1880  field 47: text up to 20, 2-digit length */
  double Fld48;      /* 1904  field 48: amount, width 12, travels in hundredths */
  double Fld49;      /* 1912  field 49: amount, width 8, travels in hundredths */
  char Fld50[1000];  /* 1920  field 50: text up to 999, 3-digit length */
  char Fld51[1000];  /* 2920  field 51: text up to 999, 3-digit length */
  char Fld52[1000];  /* 3920  field 52: text up to 999, 3-digit length */
  char Fld53[1000];  /* 4920  field 53: text up to 999, 3-digit length */
} MsgRecord;

/* Encoding. The record's (MsgType, GroupCode) selects its catalogue row, whose bitmap says which
 * fields the message carries; members the definition does not carry are neither read nor sent.
 * MsgType and GroupCode match a row only as exactly 4 and 2 characters followed by their
 * terminator; no byte past their 5 and 3 byte slots is read. The fields travel so:
 * - a fixed text: exactly its width, space-padded; a longer text is cut to the width. A text ends
 *   at its terminator; a slot with no terminator at all is cut to its size less one byte (its
 *   last byte is not sent). Field 19 may carry 10 bytes but its slot holds 6.
 * - a variable text: its length as 2 or 3 zero-filled digits, then its bytes.
 * - a raw slot: exactly its width of bytes as stored, NUL bytes included.
 * - an integer: its field's width of characters, zero-filled after the sign; a wider number is
 *   cut to its leftmost characters (1234567 in width 6 travels as "123456", -5 in width 1 as a
 *   lone "-").
 * - an amount: its value times the field's factor (100 for fields 8, 12, 25, 48 and 49, 10000
 *   for field 32, 1 for field 4) in double precision, rounded half away from zero to a whole
 *   number (from 1e17 up: 17 significant digits, then zeros), then written as an integer: cut to
 *   the leftmost characters of its field when wider (1e12 in field 8 travels as "100000000000"
 *   and reads back as 1000000000.00). A negative amount that rounds to 0 travels as -0.
 * Pack reports no cut and no rounding: MsgFrameCheck finds them before the message is sent.
 * Failures are decided in this order: MSGFRAME_NO_DEFINITION, MSGFRAME_NOT_FINITE (an announced
 * amount NaN or infinite after scaling), MSGFRAME_NO_ROOM; nothing is written on any failure. */

/* Builds the message for rec into out and returns its length (32 to MSGFRAME_MAX_PACKED), or
 * MSGFRAME_NO_DEFINITION, MSGFRAME_NOT_FINITE (or MSGFRAME_NO_SLOT, see above). out must hold
 * MSGFRAME_MAX_PACKED bytes (MsgFramePackedSize gives the exact count); no byte past the returned
 * length is written. */
MSGFRAME_API int32_t MSGFRAME_CALL Pack(char *out, MsgRecord rec);

/* Pack with a bounded output and the record by address: writes exactly what Pack writes for *rec
 * and returns what Pack returns, or returns MSGFRAME_NO_ROOM, writing nothing, when the message
 * needs more than capacity bytes. *rec is never modified. */
MSGFRAME_API int32_t MSGFRAME_CALL PackN(char *out, int32_t capacity, const MsgRecord *rec);

/* The number of bytes Pack would write for *rec, or the negative result it would give
 * (MSGFRAME_NO_DEFINITION, MSGFRAME_NOT_FINITE, or MSGFRAME_NO_SLOT). Writes nothing; *rec is
 * only read. */
MSGFRAME_API int32_t MSGFRAME_CALL MsgFramePackedSize(const MsgRecord *rec);

/* What MsgFrameCheck finds in one field. */
typedef struct MsgFrameFinding {
  int32_t Field; /* the field number, 1 to 53 */
  int32_t Kind;  /* MSGFRAME_FINDING_CUT, _ROUNDED or _TEXT_CUT */
} MsgFrameFinding;

enum {
  /* The message would carry other digits than the value's own: the integer or amount (after
   * scaling and rounding) is wider than its field and travels cut to its leftmost characters. */
  MSGFRAME_FINDING_CUT = 1,
  /* An amount has more decimals than its field's unit carries (hundredths, ten-thousandths, whole
   * units for field 4), so the message carries it rounded. */
  MSGFRAME_FINDING_ROUNDED = 2,
  /* A text slot (not a raw one) holds no terminator at all, so its last byte is not sent. */
  MSGFRAME_FINDING_TEXT_CUT = 3
};

/* Checks *rec against the message Pack would write for it, before it is sent. A field has a
 * finding exactly when UnPack of that message would not give the field's value back: for an
 * integer, the same number; for an amount, the same double after the division back by its factor
 * (-0.0 and +0.0 count as the same; 0.29, whose scaled double is 28.999999999999996, travels as
 * 29 hundredths and has no finding); for a text, the text up to its terminator (fixed texts come
 * back space-padded and field 19 holds 6 bytes: neither is a finding). A number wider than its
 * field is a cut, before any rounding; a field has at most one finding. Only the fields the
 * definition announces are checked, in field order; raw slots always travel whole.
 * Returns the number of findings (0 to 53), of which the first capacity are written to findings
 * (findings may be NULL when capacity is 0 or less), or MSGFRAME_NO_DEFINITION,
 * MSGFRAME_NOT_FINITE exactly as Pack decides them. *rec is only read, and only within its
 * slots. */
MSGFRAME_API int32_t MSGFRAME_CALL MsgFrameCheck(const MsgRecord *rec, MsgFrameFinding *findings,
                                                 int32_t capacity);

/* Decoding. The message's own bitmap says which fields it holds (the catalogue is not consulted);
 * *rec is reset first (a NUL in the first byte of every text and raw slot, zero in every number,
 * no other byte touched), then the message type and every announced field are read into their
 * slots. Fields are read leniently:
 * - an integer or amount: leading white space, one sign, then digits up to the first byte that is
 *   not one; the rest of the field is ignored and a field without a digit reads as 0 ("00A042"
 *   reads as 0, "  -042" as -42). An amount may also have a fraction and an exponent and becomes
 *   the nearest double, divided back by its factor; one too large becomes infinite ("1e400" reads
 *   as +infinity and UnPack succeeds).
 * - a text: its bytes up to the first NUL among them, cut to its slot less the terminator (field
 *   19 arriving with 7 to 10 bytes keeps its first 6); a fixed text keeps its padding.
 * - a raw slot: exactly its width of bytes, with no terminator after them.
 * - a length prefix: read like an integer; MSGFRAME_BAD_LENGTH unless it is 0 to the field's
 *   maximum.
 * After a failure *rec holds the reset values, the message type and the fields before the failing
 * one, with their amounts still in travelling units (not divided back). */

/* Resets *rec, reads one message into it and returns the bytes consumed (12 to
 * MSGFRAME_MAX_MESSAGE), or MSGFRAME_BAD_LENGTH. msg must hold the whole message;
 * MSGFRAME_MAX_MESSAGE readable bytes always suffice. */
MSGFRAME_API int32_t MSGFRAME_CALL UnPack(const char *msg, MsgRecord *rec);

/* UnPack that never reads msg[length] or beyond: returns what UnPack returns, or
 * MSGFRAME_TRUNCATED when the message ends before its fields do. Bytes after the message are left
 * alone, so back-to-back messages can be split by calling it repeatedly. */
MSGFRAME_API int32_t MSGFRAME_CALL UnPackN(const char *msg, int32_t length, MsgRecord *rec);

/* The length of the message at data from its header and length prefixes alone, as UnPackN would
 * consume it, without a record and without reading the values: 12 to MSGFRAME_MAX_MESSAGE bytes,
 * MSGFRAME_TRUNCATED when data ends before the message does (more bytes are needed, see "Framing
 * a stream" above), or MSGFRAME_BAD_LENGTH for a length prefix UnPackN refuses. The result is
 * always the one UnPackN gives for the same bytes. Never reads data[length] or beyond. */
MSGFRAME_API int32_t MSGFRAME_CALL MsgFrameMeasure(const char *data, int32_t length);

/* The catalogue: 246 definitions, each a message type, a group code and the bitmap of the fields
 * its message carries. */

/* Looks up the definition of (msgType, groupCode): returns 0 and writes its 8 bitmap bytes to
 * bitmap, or returns MSGFRAME_NOT_FOUND (-1) and writes nothing. Reads at most 5 bytes of msgType
 * and 3 of groupCode, like the record's slots: a match is exactly 4 and 2 characters, each
 * followed by a NUL. */
MSGFRAME_API int32_t MSGFRAME_CALL MsgFrameFind(const char *msgType, const char *groupCode,
                                                unsigned char *bitmap);

/* The number of definitions (246). */
MSGFRAME_API int32_t MSGFRAME_CALL MsgFrameDefinitionCount(void);

/* Definition index (0 to MsgFrameDefinitionCount() - 1, in the catalogue's order): returns 0 and
 * writes its message type (5 bytes: 4 digits and a NUL), group code (3 bytes: 2 digits and a NUL)
 * and bitmap (8 bytes), or returns MSGFRAME_NOT_FOUND (-1) and writes nothing for an index
 * outside the range. */
MSGFRAME_API int32_t MSGFRAME_CALL MsgFrameDefinition(int32_t index, char *msgType, char *groupCode,
                                                      unsigned char *bitmap);

/* The record's layout, as the library was built with it. */

/* The class of a member (the field table's kind). */
enum {
  MSGFRAME_KIND_TEXT = 0,    /* a char array: text, or with IsRaw 1 exactly MaxLen raw bytes */
  MSGFRAME_KIND_INTEGER = 1, /* int32_t */
  MSGFRAME_KIND_LONG = 2,    /* int32_t read and written as a long; no field has it */
  MSGFRAME_KIND_AMOUNT = 3   /* double */
};

/* One member of MsgRecord: 40 bytes, no fill. */
typedef struct MsgFrameMemberInfo {
  char Name[12];     /* "MsgType", "GroupCode", "Fld02" ... "Fld53", NUL-terminated */
  int32_t Field;     /* 0 to 53 */
  int32_t Offset;    /* byte offset in MsgRecord */
  int32_t Size;      /* bytes of the slot */
  int32_t Kind;      /* MSGFRAME_KIND_TEXT, _INTEGER, _LONG or _AMOUNT */
  int32_t IsRaw;     /* 1: a text slot's bytes travel as they are, exactly MaxLen of them */
  int32_t MaxLen;    /* the field's width, or with LenDigits the most bytes its value has */
  int32_t LenDigits; /* 0: fixed width; 2 or 3: the digits of its length prefix */
} MsgFrameMemberInfo;

/* sizeof(MsgRecord) in the library: 5920. */
MSGFRAME_API int32_t MSGFRAME_CALL MsgFrameRecordSize(void);

/* Member index (0 to 53, the field number, in the record's order): returns 0 and writes *info,
 * or returns MSGFRAME_NOT_FOUND (-1) and writes nothing for an index outside the range. The
 * members follow one
 * another in index order; the bytes between one member's end and the next one's offset are fill.
 * Field 0 (MsgType) travels ahead of the bitmap as 4 bytes; its MaxLen is 4. */
MSGFRAME_API int32_t MSGFRAME_CALL MsgFrameMember(int32_t index, MsgFrameMemberInfo *info);

/* A short English text for result: of an encoding export (Pack, PackN, MsgFramePackedSize,
 * MsgFrameCheck) when decoding is 0, of a decoding one (UnPack, UnPackN, MsgFrameMeasure)
 * otherwise. Any non-negative result is "success"; a code the export does not return is "unknown
 * result". A static string, never NULL. */
MSGFRAME_API const char *MSGFRAME_CALL MsgFrameResultText(int32_t result, int32_t decoding);

/* The loaded library's version, "MAJOR.MINOR.PATCH" (a static string, never NULL): compare it
 * with MSGFRAME_VERSION_MAJOR, _MINOR and _PATCH of the header a host was built with. A library
 * of the same major version and at least the header's minor version has every export the header
 * declares. */
MSGFRAME_API const char *MSGFRAME_CALL MsgFrameVersion(void);

/* How the loaded library was built, in one number: MSGFRAME_BUILD_OF(convention, pointer size,
 * record size), the convention MSGFRAME_CONVENTION_C or _STDCALL. It takes no arguments, so a
 * host may call it in either convention without harm, and a host should, at start-up and before
 * any other export: a result other than MSGFRAME_BUILD (what the header expects of the library a
 * host was compiled for) means a DLL of the other calling convention or pointer size, whose
 * first real call would corrupt the stack. MSGFRAME_BUILD_CONVENTION, _POINTER_SIZE and
 * _RECORD_SIZE take the number apart for a message. */
MSGFRAME_API int32_t MSGFRAME_CALL MsgFrameBuild(void);
#define MSGFRAME_BUILD_OF(convention, pointerSize, recordSize) \
  ((int32_t)(65536 * (recordSize) + 256 * (pointerSize) + (convention)))
#define MSGFRAME_BUILD MSGFRAME_BUILD_OF(MSGFRAME_CONVENTION, sizeof(void *), MSGFRAME_RECORD_SIZE)
#define MSGFRAME_BUILD_CONVENTION(build) (((int32_t)(build)) & 0xFF)
#define MSGFRAME_BUILD_POINTER_SIZE(build) ((((int32_t)(build)) >> 8) & 0xFF)
#define MSGFRAME_BUILD_RECORD_SIZE(build) ((((int32_t)(build)) >> 16) & 0xFFFF)

#ifdef __cplusplus
} /* extern "C" */
#endif

/* X(member, offset) for each member of MsgRecord, in field order: the layout the checks below
 * hold, for a host that lists the members itself. */
#define MSGFRAME_RECORD_MEMBERS(X)                                                                 \
  X(MsgType, 0)                                                                                    \
  X(GroupCode, 5)                                                                                  \
  X(Fld02, 8) X(Fld03, 11) X(Fld04, 64) X(Fld05, 72) X(Fld06, 76) X(Fld07, 92) X(Fld08, 96)        \
      X(Fld09, 104) X(Fld10, 108) X(Fld11, 129) X(Fld12, 144) X(Fld13, 152) X(Fld14, 176)          \
          X(Fld15, 180) X(Fld16, 201) X(Fld17, 208) X(Fld18, 229) X(Fld19, 310) X(Fld20, 317)      \
              X(Fld21, 328) X(Fld22, 332) X(Fld23, 341) X(Fld24, 344) X(Fld25, 352) X(Fld26, 360)  \
                  X(Fld27, 365) X(Fld28, 406) X(Fld29, 427) X(Fld30, 432) X(Fld31, 436)            \
                      X(Fld32, 440) X(Fld33, 448) X(Fld34, 452) X(Fld35, 464) X(Fld36, 468)        \
                          X(Fld37, 474) X(Fld38, 730) X(Fld39, 1730) X(Fld40, 1771) X(Fld41, 1792) \
                              X(Fld42, 1823) X(Fld43, 1852) X(Fld44, 1856) X(Fld45, 1860)          \
                                  X(Fld46, 1876) X(Fld47, 1880) X(Fld48, 1904) X(Fld49, 1912)      \
                                      X(Fld50, 1920) X(Fld51, 2920) X(Fld52, 3920) X(Fld53, 4920)

/* The layout is the interface: hold it on every compiler and target. C11 and C++11 have a static
 * assertion; before them an array of negative size stops the build, one typedef per check. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define MSGFRAME_STATIC_ASSERT(name, cond, msg) static_assert(cond, msg)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define MSGFRAME_STATIC_ASSERT(name, cond, msg) _Static_assert(cond, msg)
#else
#define MSGFRAME_STATIC_ASSERT(name, cond, msg) \
  typedef char msgframe_layout_check_##name[(cond) ? 1 : -1]
#endif
#define MSGFRAME_ASSERT_OFFSET(member, offset)                            \
  MSGFRAME_STATIC_ASSERT(member, offsetof(MsgRecord, member) == (offset), \
                         "MsgRecord." #member " offset");

MSGFRAME_STATIC_ASSERT(size, sizeof(MsgRecord) == MSGFRAME_RECORD_SIZE, "MsgRecord size");
MSGFRAME_STATIC_ASSERT(member_info_size, sizeof(MsgFrameMemberInfo) == 40,
                       "MsgFrameMemberInfo size");
MSGFRAME_RECORD_MEMBERS(MSGFRAME_ASSERT_OFFSET)

#undef MSGFRAME_ASSERT_OFFSET

#endif /* MSGFRAME_H */
