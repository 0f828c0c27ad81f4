{ The Pascal unit of bindings/pascal against the Linux library, with fpc: the library and layout
  checks, and every catalogue definition packed and read back exactly as the C exports do it
  (bindings_reference writes what they give).
    msgframe_test REFERENCE_DIR VERSION
    msgframe_test --refused TEXT   (against another library: VerifyLayout refuses it, saying
                                    TEXT) }
program msgframe_test;

{$MODE DELPHI}

uses
  SysUtils, Classes, msgframe;

var
  failures: Integer = 0;

procedure Expect(ok: Boolean; const what: string);
begin
  if ok then Exit;
  WriteLn(StdErr, 'msgframe_test: ', what);
  Inc(failures);
end;

function ReadFile(const path: string): TBytes;
var
  stream: TFileStream;
begin
  Result := nil;
  stream := TFileStream.Create(path, fmOpenRead);
  try
    SetLength(Result, stream.Size);
    if stream.Size > 0 then stream.ReadBuffer(Result[0], stream.Size);
  finally
    stream.Free;
  end;
end;

{ TMsgRecord's layout without Fld53, as a declaration that lacks it gives it. }
procedure LayoutWithoutFld53(index: Int32; out Offset, Size: Int32);
begin
  MemberLayout(index, Offset, Size);
  if index = 53 then Offset := -1;
end;

procedure Layout;
var
  info: TMsgFrameMemberInfo;
  offset, size: Int32;
begin
  VerifyLayout;
  Expect(MsgFrameBuild = MsgFrameExpectedBuild, 'MsgFrameBuild is not this build');
  Expect(MsgFrameExpectedBuild = 5920 * 65536 + SizeOf(Pointer) * 256,
    'the expected build is not a C build');
  try
    VerifyLayout(LayoutWithoutFld53, SizeOf(TMsgRecord), 'THostRecord');
    Expect(False, 'VerifyLayout accepts a record without Fld53');
  except
    on e: EMsgFrameLayout do
      Expect((e.Member = 'Fld53') and (e.Message = 'THostRecord has no member Fld53'),
        'a record without Fld53: ' + e.Message);
  end;
  Expect(SizeOf(TMsgRecord) = 5920, 'TMsgRecord is not 5920 bytes');
  MemberLayout(4, offset, size);
  Expect((offset = 64) and (size = 8), 'Fld04 is not 8 bytes at 64');
  Expect((MsgFrameMember(37, info) = 0) and (StrPas(PAnsiChar(@info.Name[0])) = 'Fld37') and
    (info.Offset = 474) and (info.MaxLen = 255) and (info.LenDigits = 3),
    'MsgFrameMember(37) is not Fld37');
  Expect(MsgFrameMember(-1, info) = MSGFRAME_NOT_FOUND, 'MsgFrameMember(-1) is not -1');
end;

procedure RoundTrips(const dir: string);
var
  records, messages, unpacked: TBytes;
  output: array[0..MSGFRAME_MAX_PACKED - 1] of AnsiChar;
  rec, back: TMsgRecord;
  index, offset, length, count: Int32;
  pair: string;
begin
  records := ReadFile(dir + '/records.bin');
  messages := ReadFile(dir + '/messages.bin');
  unpacked := ReadFile(dir + '/unpacked.bin');
  count := MsgFrameDefinitionCount;
  Expect((count = 246) and (System.Length(records) = count * 5920), 'not 246 definitions');
  offset := 0;
  for index := 0 to count - 1 do
  begin
    Move(records[index * 5920], rec, SizeOf(rec));
    pair := StrPas(PAnsiChar(@rec.MsgType[0])) + '/' + StrPas(PAnsiChar(@rec.GroupCode[0]));
    length := MsgFrameMeasure(PAnsiChar(@messages[offset]), System.Length(messages) - offset);
    Expect(length = MsgFramePackedSize(@rec), pair + ': the message is not as long as C''s');
    Expect((Pack(@output[0], rec) = length) and CompareMem(@output[0], @messages[offset], length),
      pair + ': Pack differs from C');
    FillChar(output, SizeOf(output), 0);
    Expect((PackN(@output[0], length, @rec) = length) and
      CompareMem(@output[0], @messages[offset], length), pair + ': PackN differs from C');
    Expect(PackN(@output[0], length - 1, @rec) = MSGFRAME_NO_ROOM,
      pair + ': PackN does not refuse one byte less');
    FillChar(back, SizeOf(back), 0);
    Expect(UnPackN(PAnsiChar(@messages[offset]), System.Length(messages) - offset, @back) = length,
      pair + ': UnPackN does not take the message''s length');
    Expect(CompareMem(@back, @unpacked[index * 5920], SizeOf(back)),
      pair + ': the record read back differs from C''s');
    Inc(offset, length);
  end;
  Expect(offset = System.Length(messages), 'the messages do not end where the last one does');
end;

procedure Example;
var
  rec, back: TMsgRecord;
  output: array[0..MSGFRAME_MAX_PACKED - 1] of AnsiChar;
  finding: TMsgFrameFinding;
  length: Int32;
begin
  FillChar(rec, SizeOf(rec), 0);
  StrPCopy(@rec.MsgType[0], '2100');
  StrPCopy(@rec.GroupCode[0], '01');
  rec.Fld05 := 42;
  rec.Fld07 := 1234567;
  Expect((MsgFrameCheck(@rec, @finding, 1) = 1) and (finding.Field = 7) and
    (finding.Kind = MSGFRAME_FINDING_CUT), 'MsgFrameCheck does not find field 7 cut');
  rec.Fld07 := 7;
  length := PackN(@output[0], SizeOf(output), @rec);
  Expect(length = 58, '2100/01 is not 58 bytes');
  Expect(MsgFrameMeasure(@output[0], length - 1) = MSGFRAME_TRUNCATED,
    '57 bytes are not truncated');
  Expect((UnPackN(@output[0], length, @back) = 58) and (back.Fld05 = 42) and (back.Fld07 = 7),
    '2100/01 does not read back');
  Expect(StrPas(MsgFrameResultText(MSGFRAME_TRUNCATED, 1)) =
    'truncated: the message ends before its fields do', 'the result text differs');
end;

{ Against a library that is not this unit's: VerifyLayout refuses it with text. }
procedure Refused(const text: string);
begin
  try
    VerifyLayout;
    WriteLn(StdErr, 'msgframe_test: VerifyLayout accepts the library');
  except
    on e: EMsgFrameLibrary do
    begin
      WriteLn('msgframe_test: refused: ', e.Message);
      if Pos(text, e.Message) > 0 then Halt(0);
      WriteLn(StdErr, 'msgframe_test: the refusal does not say ''', text, '''');
    end;
  end;
  Halt(1);
end;

begin
  if ParamStr(1) = '--refused' then Refused(ParamStr(2));
  Expect(StrPas(MsgFrameVersion) = ParamStr(2), 'the library is ' + StrPas(MsgFrameVersion));
  Expect(Format('%d.%d.%d', [MSGFRAME_VERSION_MAJOR, MSGFRAME_VERSION_MINOR,
    MSGFRAME_VERSION_PATCH]) = ParamStr(2), 'the unit was written for another version');
  Layout;
  RoundTrips(ParamStr(1));
  Example;
  if failures <> 0 then Halt(1);
  WriteLn('msgframe_test: layout, 246 definitions and the example through msgframe.pas: passed');
end.
