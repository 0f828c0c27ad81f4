{ msgframe for Free Pascal and Delphi: the record, the library's exports and VerifyLayout.

  uses SysUtils, msgframe;
  ...
  VerifyLayout;  (at start-up, before anything else: raises EMsgFrameLibrary for a library of
                  another major version, an older one or another build, EMsgFrameLayout
                  naming the first member that differs)

  The library. On Windows the unit imports msgframe.dll, found beside the program first. On
  Linux it links libmsgframe: fpc needs libmsgframe.so from libmsgframe-dev to link (fpc
  -Fl/usr/lib/<triplet>, or where the library is), and the program then needs only the runtime
  package's libmsgframe.so.1.

  Calling convention. The exports are declared cdecl, the library's convention on every
  platform. For the 32-bit __stdcall DLL (msgframe-*-win32-stdcall.zip, built with
  -DMSGFRAME_STDCALL=ON) define MSGFRAME_STDCALL (fpc -dMSGFRAME_STDCALL, or the project's
  conditional defines in Delphi), which declares them stdcall. A convention that does not match
  the DLL's corrupts the stack on the first call; VerifyLayout finds it first, through
  MsgFrameBuild, which takes no arguments and so is safe to call in either.

  The record. TMsgRecord is a packed record whose fill bytes are members of their own (Fill03
  ...), so its offsets are the C declaration's whatever the compiler's alignment settings. Texts
  are arrays of AnsiChar: one byte per character of the host's own code page, never translated
  (Delphi's Char is two bytes since Delphi 2009; never use Char or string members here). Integers
  are Int32, amounts Double. }
unit msgframe;

{$IFDEF FPC}
{$MODE DELPHI}
{$ENDIF}

interface

uses
  SysUtils;

const
{$IFDEF MSWINDOWS}
  MsgFrameLibrary = 'msgframe.dll';
{$ELSE}
  MsgFrameLibrary = 'msgframe';
{$ENDIF}

  { The library version this unit was written for, as msgframe_version.h states it. VerifyLayout
    refuses another major version and an older minor one. }
  MSGFRAME_VERSION_MAJOR = 1;
  MSGFRAME_VERSION_MINOR = 3;
  MSGFRAME_VERSION_PATCH = 0;

  MSGFRAME_RECORD_SIZE = 5920;
  MSGFRAME_HEADER_SIZE = 12;
  MSGFRAME_MAX_MESSAGE = 5916;  { the most UnPack can consume }
  MSGFRAME_MAX_PACKED = 5048;   { the largest message Pack writes }

  MSGFRAME_NOT_FOUND = -1;      { MsgFrameFind, MsgFrameDefinition, MsgFrameMember }
  MSGFRAME_NO_DEFINITION = -1;
  MSGFRAME_NO_SLOT = -2;
  MSGFRAME_BAD_LENGTH = -2;
  MSGFRAME_NOT_FINITE = -3;
  MSGFRAME_NO_ROOM = -4;
  MSGFRAME_TRUNCATED = -4;      { the message ends too soon: more bytes are needed }

  MSGFRAME_FINDING_CUT = 1;
  MSGFRAME_FINDING_ROUNDED = 2;
  MSGFRAME_FINDING_TEXT_CUT = 3;

  MSGFRAME_KIND_TEXT = 0;
  MSGFRAME_KIND_INTEGER = 1;
  MSGFRAME_KIND_LONG = 2;
  MSGFRAME_KIND_AMOUNT = 3;

  MSGFRAME_CONVENTION_C = 0;
  MSGFRAME_CONVENTION_STDCALL = 1;

type
  { The 5920-byte record of msgframe.h, one member per field 0 to 53 in field order. }
  TMsgRecord = packed record
    MsgType: array[0..4] of AnsiChar;      {    0  field  0: fixed text, 4 }
    GroupCode: array[0..2] of AnsiChar;    {    5  field  1: fixed text, 2 }
    Fld02: array[0..2] of AnsiChar;        {    8  field  2: fixed text, 2 }
    Fld03: array[0..50] of AnsiChar;       {   11  field  3: text up to 50, 2-digit length }
    Fill03: array[0..1] of Byte;           {   62  fill }
    Fld04: Double;                         {   64  field  4: amount, width 14, unscaled }
    Fld05: Int32;                          {   72  field  5: integer, width 6 }
    Fld06: array[0..14] of AnsiChar;       {   76  field  6: fixed text, 14 }
    Fill06: array[0..0] of Byte;           {   91  fill }
    Fld07: Int32;                          {   92  field  7: integer, width 6 }
    Fld08: Double;                         {   96  field  8: amount, width 12, in hundredths }
    Fld09: Int32;                          {  104  field  9: integer, width 2 }
    Fld10: array[0..20] of AnsiChar;       {  108  field 10: fixed text, 20 }
    Fld11: array[0..12] of AnsiChar;       {  129  field 11: fixed text, 12 }
    Fill11: array[0..1] of Byte;           {  142  fill }
    Fld12: Double;                         {  144  field 12: amount, width 12, in hundredths }
    Fld13: array[0..20] of AnsiChar;       {  152  field 13: fixed text, 20 }
    Fill13: array[0..2] of Byte;           {  173  fill }
    Fld14: Int32;                          {  176  field 14: integer, width 1 }
    Fld15: array[0..20] of AnsiChar;       {  180  field 15: text up to 20, 2-digit length }
    Fld16: array[0..6] of AnsiChar;        {  201  field 16: fixed text, 6 }
    Fld17: array[0..20] of AnsiChar;       {  208  field 17: text up to 20, 2-digit length }
    Fld18: array[0..80] of AnsiChar;       {  229  field 18: text up to 80, 2-digit length }
    Fld19: array[0..6] of AnsiChar;        {  310  field 19: text up to 10, 2-digit length }
    Fld20: array[0..8] of AnsiChar;        {  317  field 20: fixed text, 8 }
    Fill20: array[0..1] of Byte;           {  326  fill }
    Fld21: Int32;                          {  328  field 21: integer, width 1 }
    Fld22: array[0..8] of AnsiChar;        {  332  field 22: raw, 8 bytes }
    Fld23: array[0..2] of AnsiChar;        {  341  field 23: raw, 2 bytes }
    Fld24: array[0..4] of AnsiChar;        {  344  field 24: raw, 4 bytes }
    Fill24: array[0..2] of Byte;           {  349  fill }
    Fld25: Double;                         {  352  field 25: amount, width 12, in hundredths }
    Fld26: array[0..4] of AnsiChar;        {  360  field 26: raw, 4 bytes }
    Fld27: array[0..40] of AnsiChar;       {  365  field 27: fixed text, 40 }
    Fld28: array[0..20] of AnsiChar;       {  406  field 28: fixed text, 20 }
    Fld29: array[0..3] of AnsiChar;        {  427  field 29: fixed text, 3 }
    Fill29: array[0..0] of Byte;           {  431  fill }
    Fld30: Int32;                          {  432  field 30: integer, width 4 }
    Fld31: Int32;                          {  436  field 31: integer, width 1 }
    Fld32: Double;                         {  440  field 32: amount, width 4, in ten-thousandths }
    Fld33: Int32;                          {  448  field 33: integer, width 1 }
    Fld34: array[0..8] of AnsiChar;        {  452  field 34: raw, 8 bytes }
    Fill34: array[0..2] of Byte;           {  461  fill }
    Fld35: Int32;                          {  464  field 35: integer, width 1 }
    Fld36: array[0..5] of AnsiChar;        {  468  field 36: raw, 5 bytes }
    Fld37: array[0..255] of AnsiChar;      {  474  field 37: text up to 255, 3-digit length }
    Fld38: array[0..999] of AnsiChar;      {  730  field 38: text up to 999, 3-digit length }
    Fld39: array[0..40] of AnsiChar;       { 1730  field 39: text up to 40, 2-digit length }
    Fld40: array[0..20] of AnsiChar;       { 1771  field 40: text up to 20, 2-digit length }
    Fld41: array[0..30] of AnsiChar;       { 1792  field 41: text up to 30, 2-digit length }
    Fld42: array[0..25] of AnsiChar;       { 1823  field 42: text up to 25, 2-digit length }
    Fill42: array[0..2] of Byte;           { 1849  fill }
    Fld43: Int32;                          { 1852  field 43: integer, width 1 }
    Fld44: Int32;                          { 1856  field 44: integer, width 6 }
    Fld45: array[0..15] of AnsiChar;       { 1860  field 45: text up to 15, 2-digit length }
    Fld46: Int32;                          { 1876  field 46: integer, width 2 }
    Fld47: array[0..20] of AnsiChar;       { 1880  field 47: text up to 20, 2-digit length }
    Fill47: array[0..2] of Byte;           { 1901  fill }
    Fld48: Double;                         { 1904  field 48: amount, width 12, in hundredths }
    Fld49: Double;                         { 1912  field 49: amount, width 8, in hundredths }
    Fld50: array[0..999] of AnsiChar;      { 1920  field 50: text up to 999, 3-digit length }
    Fld51: array[0..999] of AnsiChar;      { 2920  field 51: text up to 999, 3-digit length }
    Fld52: array[0..999] of AnsiChar;      { 3920  field 52: text up to 999, 3-digit length }
    Fld53: array[0..999] of AnsiChar;      { 4920  field 53: text up to 999, 3-digit length }
  end;
  PMsgRecord = ^TMsgRecord;

  TMsgFrameFinding = packed record
    Field: Int32;
    Kind: Int32;  { MSGFRAME_FINDING_CUT, _ROUNDED or _TEXT_CUT }
  end;
  PMsgFrameFinding = ^TMsgFrameFinding;

  TMsgFrameMemberInfo = packed record
    Name: array[0..11] of AnsiChar;  { 'MsgType', 'GroupCode', 'Fld02' ... 'Fld53', NUL-terminated }
    Field: Int32;
    Offset: Int32;
    Size: Int32;
    Kind: Int32;  { MSGFRAME_KIND_* }
    IsRaw: Int32;
    MaxLen: Int32;
    LenDigits: Int32;
  end;

  EMsgFrameLayout = class(Exception)
  public
    Member: string;  { '' when the record's size or the library differs }
  end;

  { The library that was loaded is not one this unit can call: another major version, an older
    one, or a build of another calling convention, pointer size or record size. }
  EMsgFrameLibrary = class(EMsgFrameLayout);

  { The offset and size of member index (0 to 53) in a declaration of the record, Offset -1 for
    a member it lacks: MemberLayout for TMsgRecord. }
  TMemberLayout = procedure(index: Int32; out Offset, Size: Int32);

{ The exports, as msgframe.h declares them. Pack takes the record by value (5920 bytes copied at
  each call); PackN takes it by address. }
function Pack(output: PAnsiChar; rec: TMsgRecord): Int32;
  {$IFDEF MSGFRAME_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external MsgFrameLibrary name 'Pack';
function PackN(output: PAnsiChar; capacity: Int32; rec: PMsgRecord): Int32;
  {$IFDEF MSGFRAME_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external MsgFrameLibrary name 'PackN';
function UnPack(msg: PAnsiChar; rec: PMsgRecord): Int32;
  {$IFDEF MSGFRAME_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external MsgFrameLibrary name 'UnPack';
function UnPackN(msg: PAnsiChar; length: Int32; rec: PMsgRecord): Int32;
  {$IFDEF MSGFRAME_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external MsgFrameLibrary name 'UnPackN';
function MsgFrameMeasure(data: PAnsiChar; length: Int32): Int32;
  {$IFDEF MSGFRAME_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external MsgFrameLibrary
  name 'MsgFrameMeasure';
function MsgFrameCheck(rec: PMsgRecord; findings: PMsgFrameFinding; capacity: Int32): Int32;
  {$IFDEF MSGFRAME_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external MsgFrameLibrary
  name 'MsgFrameCheck';
function MsgFramePackedSize(rec: PMsgRecord): Int32;
  {$IFDEF MSGFRAME_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external MsgFrameLibrary
  name 'MsgFramePackedSize';
function MsgFrameFind(msgType, groupCode: PAnsiChar; bitmap: PByte): Int32;
  {$IFDEF MSGFRAME_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external MsgFrameLibrary
  name 'MsgFrameFind';
function MsgFrameDefinitionCount: Int32;
  {$IFDEF MSGFRAME_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external MsgFrameLibrary
  name 'MsgFrameDefinitionCount';
function MsgFrameDefinition(index: Int32; msgType, groupCode: PAnsiChar; bitmap: PByte): Int32;
  {$IFDEF MSGFRAME_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external MsgFrameLibrary
  name 'MsgFrameDefinition';
function MsgFrameRecordSize: Int32;
  {$IFDEF MSGFRAME_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external MsgFrameLibrary
  name 'MsgFrameRecordSize';
function MsgFrameMember(index: Int32; var info: TMsgFrameMemberInfo): Int32;
  {$IFDEF MSGFRAME_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external MsgFrameLibrary
  name 'MsgFrameMember';
function MsgFrameResultText(result, decoding: Int32): PAnsiChar;
  {$IFDEF MSGFRAME_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external MsgFrameLibrary
  name 'MsgFrameResultText';
function MsgFrameVersion: PAnsiChar;
  {$IFDEF MSGFRAME_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external MsgFrameLibrary
  name 'MsgFrameVersion';
{ The convention, pointer size and record size of the loaded library in one number: record size
  * 65536 + pointer size * 256 + convention (MSGFRAME_CONVENTION_*). It takes no arguments, so it
  is safe to call whatever the library's convention. }
function MsgFrameBuild: Int32;
  {$IFDEF MSGFRAME_STDCALL}stdcall{$ELSE}cdecl{$ENDIF}; external MsgFrameLibrary
  name 'MsgFrameBuild';

{ What MsgFrameBuild gives for the library this unit was compiled for, in this program. }
function MsgFrameExpectedBuild: Int32;

{ Checks the library that was loaded, then compares TMsgRecord with its layout. The library must
  be of this unit's major version and at least its minor one, and of the calling convention,
  pointer size and record size this unit was compiled for (MsgFrameBuild): else EMsgFrameLibrary,
  before any call that could corrupt the stack. Then every member must be at its offset and of
  its size, and the whole as large: else EMsgFrameLayout naming the first member that differs,
  or that the record lacks. }
procedure VerifyLayout; overload;

{ The same checks for a declaration of the record of the host's own: layout gives its members'
  places (as MemberLayout does TMsgRecord's), recordSize its SizeOf, recordName its name for the
  messages. }
procedure VerifyLayout(layout: TMemberLayout; recordSize: Int32; const recordName: string);
  overload;

{ The offset and size of member index (0 to 53) of TMsgRecord as this unit declares it. }
procedure MemberLayout(index: Int32; out Offset, Size: Int32);

implementation

var
  Probe: TMsgRecord;  { only its members' addresses are taken }

procedure MemberLayout(index: Int32; out Offset, Size: Int32);

  procedure Place(member: Pointer; bytes: Int32);
  begin
    Offset := Int32(NativeUInt(member) - NativeUInt(@Probe));
    Size := bytes;
  end;

begin
  case index of
    0: Place(@Probe.MsgType, SizeOf(Probe.MsgType));
    1: Place(@Probe.GroupCode, SizeOf(Probe.GroupCode));
    2: Place(@Probe.Fld02, SizeOf(Probe.Fld02));
    3: Place(@Probe.Fld03, SizeOf(Probe.Fld03));
    4: Place(@Probe.Fld04, SizeOf(Probe.Fld04));
    5: Place(@Probe.Fld05, SizeOf(Probe.Fld05));
    6: Place(@Probe.Fld06, SizeOf(Probe.Fld06));
    7: Place(@Probe.Fld07, SizeOf(Probe.Fld07));
    8: Place(@Probe.Fld08, SizeOf(Probe.Fld08));
    9: Place(@Probe.Fld09, SizeOf(Probe.Fld09));
    10: Place(@Probe.Fld10, SizeOf(Probe.Fld10));
    11: Place(@Probe.Fld11, SizeOf(Probe.Fld11));
    12: Place(@Probe.Fld12, SizeOf(Probe.Fld12));
    13: Place(@Probe.Fld13, SizeOf(Probe.Fld13));
    14: Place(@Probe.Fld14, SizeOf(Probe.Fld14));
    15: Place(@Probe.Fld15, SizeOf(Probe.Fld15));
    16: Place(@Probe.Fld16, SizeOf(Probe.Fld16));
    17: Place(@Probe.Fld17, SizeOf(Probe.Fld17));
    18: Place(@Probe.Fld18, SizeOf(Probe.Fld18));
    19: Place(@Probe.Fld19, SizeOf(Probe.Fld19));
    20: Place(@Probe.Fld20, SizeOf(Probe.Fld20));
    21: Place(@Probe.Fld21, SizeOf(Probe.Fld21));
    22: Place(@Probe.Fld22, SizeOf(Probe.Fld22));
    23: Place(@Probe.Fld23, SizeOf(Probe.Fld23));
    24: Place(@Probe.Fld24, SizeOf(Probe.Fld24));
    25: Place(@Probe.Fld25, SizeOf(Probe.Fld25));
    26: Place(@Probe.Fld26, SizeOf(Probe.Fld26));
    27: Place(@Probe.Fld27, SizeOf(Probe.Fld27));
    28: Place(@Probe.Fld28, SizeOf(Probe.Fld28));
    29: Place(@Probe.Fld29, SizeOf(Probe.Fld29));
    30: Place(@Probe.Fld30, SizeOf(Probe.Fld30));
    31: Place(@Probe.Fld31, SizeOf(Probe.Fld31));
    32: Place(@Probe.Fld32, SizeOf(Probe.Fld32));
    33: Place(@Probe.Fld33, SizeOf(Probe.Fld33));
    34: Place(@Probe.Fld34, SizeOf(Probe.Fld34));
    35: Place(@Probe.Fld35, SizeOf(Probe.Fld35));
    36: Place(@Probe.Fld36, SizeOf(Probe.Fld36));
    37: Place(@Probe.Fld37, SizeOf(Probe.Fld37));
    38: Place(@Probe.Fld38, SizeOf(Probe.Fld38));
    39: Place(@Probe.Fld39, SizeOf(Probe.Fld39));
    40: Place(@Probe.Fld40, SizeOf(Probe.Fld40));
    41: Place(@Probe.Fld41, SizeOf(Probe.Fld41));
    42: Place(@Probe.Fld42, SizeOf(Probe.Fld42));
    43: Place(@Probe.Fld43, SizeOf(Probe.Fld43));
    44: Place(@Probe.Fld44, SizeOf(Probe.Fld44));
    45: Place(@Probe.Fld45, SizeOf(Probe.Fld45));
    46: Place(@Probe.Fld46, SizeOf(Probe.Fld46));
    47: Place(@Probe.Fld47, SizeOf(Probe.Fld47));
    48: Place(@Probe.Fld48, SizeOf(Probe.Fld48));
    49: Place(@Probe.Fld49, SizeOf(Probe.Fld49));
    50: Place(@Probe.Fld50, SizeOf(Probe.Fld50));
    51: Place(@Probe.Fld51, SizeOf(Probe.Fld51));
    52: Place(@Probe.Fld52, SizeOf(Probe.Fld52));
    53: Place(@Probe.Fld53, SizeOf(Probe.Fld53));
  else
    begin
      Offset := -1;
      Size := 0;
    end;
  end;
end;

procedure Refuse(const member, text: string);
var
  error: EMsgFrameLayout;
begin
  error := EMsgFrameLayout.Create(text);
  error.Member := member;
  raise error;
end;

function MsgFrameExpectedBuild: Int32;
var
  convention: Int32;
begin
  { 64-bit Windows has one convention only; MSGFRAME_STDCALL changes nothing there. }
  convention := MSGFRAME_CONVENTION_C;
{$IFDEF MSGFRAME_STDCALL}
  if SizeOf(Pointer) = 4 then convention := MSGFRAME_CONVENTION_STDCALL;
{$ENDIF}
  Result := SizeOf(TMsgRecord) * 65536 + SizeOf(Pointer) * 256 + convention;
end;

function BuildText(build: Int32): string;
var
  convention: string;
begin
  case build and $FF of
    MSGFRAME_CONVENTION_C: convention := 'C (cdecl)';
    MSGFRAME_CONVENTION_STDCALL: convention := '__stdcall';
  else
    convention := 'unknown';
  end;
  Result := Format('%d-byte pointers, the %s convention and a %d-byte record',
    [(build shr 8) and $FF, convention, (build shr 16) and $FFFF]);
end;

{ The library's version and build against this unit's. }
procedure VerifyLibrary;
var
  version, wanted, rest: string;
  major, minor, dot: Int32;
begin
  version := string(AnsiString(MsgFrameVersion));
  wanted := Format('%d.%d.%d', [MSGFRAME_VERSION_MAJOR, MSGFRAME_VERSION_MINOR,
    MSGFRAME_VERSION_PATCH]);
  dot := Pos('.', version);
  major := StrToIntDef(Copy(version, 1, dot - 1), -1);
  rest := Copy(version, dot + 1, Length(version));
  minor := StrToIntDef(Copy(rest, 1, Pos('.', rest) - 1), -1);
  if (dot = 0) or (major < 0) or (minor < 0) then
    raise EMsgFrameLibrary.Create(Format('the library''s version is ''%s''', [version]));
  if major <> MSGFRAME_VERSION_MAJOR then
    raise EMsgFrameLibrary.Create(Format('the library is msgframe %s, another major version ' +
      'than the %s this unit was written for', [version, wanted]));
  if minor < MSGFRAME_VERSION_MINOR then
    raise EMsgFrameLibrary.Create(Format('the library is msgframe %s, older than the %s this ' +
      'unit was written for', [version, wanted]));
  if MsgFrameBuild <> MsgFrameExpectedBuild then
    raise EMsgFrameLibrary.Create(Format('the library is built for %s, this program for %s',
      [BuildText(MsgFrameBuild), BuildText(MsgFrameExpectedBuild)]));
end;

procedure VerifyLayout;
begin
  VerifyLayout(MemberLayout, SizeOf(TMsgRecord), 'TMsgRecord');
end;

procedure VerifyLayout(layout: TMemberLayout; recordSize: Int32; const recordName: string);
var
  info: TMsgFrameMemberInfo;
  index, offset, size: Int32;
  name: string;
begin
  VerifyLibrary;
  { Every member the library describes: 0 to 53, and any it had beyond them. }
  index := 0;
  while MsgFrameMember(index, info) = 0 do
  begin
    name := string(AnsiString(PAnsiChar(@info.Name[0])));
    layout(index, offset, size);
    if offset < 0 then
      Refuse(name, Format('%s has no member %s', [recordName, name]));
    if offset <> info.Offset then
      Refuse(name, Format('%s.%s is at offset %d, the library''s at %d',
        [recordName, name, offset, info.Offset]));
    if size <> info.Size then
      Refuse(name, Format('%s.%s takes %d bytes, the library''s %d',
        [recordName, name, size, info.Size]));
    Inc(index);
  end;
  if index <> 54 then
    Refuse('', Format('the library describes %d members, not 54', [index]));
  if recordSize <> MsgFrameRecordSize then
    Refuse('', Format('%s takes %d bytes, the library''s record %d',
      [recordName, recordSize, MsgFrameRecordSize]));
end;

end.
