// The C# binding against the Linux library, with mono, through its assembly MsgFrame.Net.dll as
// a host references it: the library and layout checks, every catalogue definition packed and
// read back exactly as the C exports do it (bindings_reference writes what they give), the texts
// and the arrays the binding refuses.
//   mono MsgFrameTest.exe REFERENCE_DIR VERSION
//   mono MsgFrameTest.exe --refused TEXT   (against another library: VerifyLayout refuses it,
//                                           saying TEXT)
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using MsgFrame;

// The record as the issue that asked for VerifyLayout saw it declared: sequential and packed to
// one byte, so that every double and every integer after the first text moves.
[StructLayout(LayoutKind.Sequential, Pack = 1)]
unsafe struct PackedRecord {
  public fixed byte MsgType[5];
  public fixed byte GroupCode[3];
  public fixed byte Fld02[3];
  public fixed byte Fld03[51];
  public double Fld04;
  public int Fld05;
  public fixed byte Fld06[15];
  public int Fld07;
  public double Fld08;
  public int Fld09;
  public fixed byte Fld10[21];
  public fixed byte Fld11[13];
  public double Fld12;
  public fixed byte Fld13[21];
  public int Fld14;
  public fixed byte Fld15[21];
  public fixed byte Fld16[7];
  public fixed byte Fld17[21];
  public fixed byte Fld18[81];
  public fixed byte Fld19[7];
  public fixed byte Fld20[9];
  public int Fld21;
  public fixed byte Fld22[9];
  public fixed byte Fld23[3];
  public fixed byte Fld24[5];
  public double Fld25;
  public fixed byte Fld26[5];
  public fixed byte Fld27[41];
  public fixed byte Fld28[21];
  public fixed byte Fld29[4];
  public int Fld30;
  public int Fld31;
  public double Fld32;
  public int Fld33;
  public fixed byte Fld34[9];
  public int Fld35;
  public fixed byte Fld36[6];
  public fixed byte Fld37[256];
  public fixed byte Fld38[1000];
  public fixed byte Fld39[41];
  public fixed byte Fld40[21];
  public fixed byte Fld41[31];
  public fixed byte Fld42[26];
  public int Fld43;
  public int Fld44;
  public fixed byte Fld45[16];
  public int Fld46;
  public fixed byte Fld47[21];
  public double Fld48;
  public double Fld49;
  public fixed byte Fld50[1000];
  public fixed byte Fld51[1000];
  public fixed byte Fld52[1000];
  public fixed byte Fld53[1000];
}

// A text declared with C#'s two-byte char.
[StructLayout(LayoutKind.Sequential)]
unsafe struct WideRecord { public fixed char MsgType[5]; }

// A text declared as a string the runtime converts itself, and a member it cannot marshal.
[StructLayout(LayoutKind.Sequential)]
struct StringRecord {
  [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 5)] public string MsgType;
}

[StructLayout(LayoutKind.Sequential)]
unsafe struct ObjectRecord {
  public fixed byte MsgType[5];
  public object GroupCode;
}

static unsafe class MsgFrameTest {
  static int failures;

  static void Expect(bool ok, string what) {
    if (ok) return;
    Console.Error.WriteLine("MsgFrameTest: " + what);
    ++failures;
  }

  static bool Same(byte[] a, int aOffset, byte[] b, int bOffset, int count) {
    for (int i = 0; i < count; ++i)
      if (a[aOffset + i] != b[bOffset + i]) return false;
    return true;
  }

  static MsgRecord RecordAt(byte[] records, int index) {
    var rec = new MsgRecord();
    Marshal.Copy(records, index * 5920, (IntPtr)(&rec), 5920);
    return rec;
  }

  static byte[] BytesOf(MsgRecord rec) {
    var bytes = new byte[5920];
    Marshal.Copy((IntPtr)(&rec), bytes, 0, 5920);
    return bytes;
  }

  static void ExpectLayoutFault(Type record, string member) {
    try {
      Native.VerifyLayout(record);
      Expect(false, "VerifyLayout accepts " + record.Name);
    } catch (MsgFrameLayoutException e) {
      Expect(
          e.Member == member && e.Message.Contains(member),
          record.Name + ": VerifyLayout names " + e.Member + " (" + e.Message + "), not " + member);
      Console.WriteLine("MsgFrameTest: " + record.Name + " refused: " + e.Message);
    }
  }

  // call throws T, with text in its message.
  static void ExpectThrows<T>(Action call, string text, string what) where T : Exception {
    try {
      call();
      Expect(false, what + ": no " + typeof(T).Name);
    } catch (T e) {
      Expect(e.Message.Contains(text), what + ": " + e.Message);
    }
  }

  static void Layout() {
    Native.VerifyLayout();
    Expect(Native.MsgFrameBuild() == Native.ExpectedBuild &&
               Native.ExpectedBuild == 5920 * 65536 + IntPtr.Size * 256,
           "MsgFrameBuild is " + Native.MsgFrameBuild());
    Expect(Marshal.SizeOf(typeof(MsgRecord)) == 5920, "MsgRecord is not 5920 bytes");
    Expect(Native.MsgFrameRecordSize() == 5920, "MsgFrameRecordSize is not 5920");
    Expect(Marshal.SizeOf(typeof(PackedRecord)) == 5897, "the packed record is not 5897 bytes");
    ExpectLayoutFault(typeof(PackedRecord), "Fld04");
    ExpectLayoutFault(typeof(WideRecord), "MsgType");
    ExpectLayoutFault(typeof(StringRecord), "MsgType");
    ExpectLayoutFault(typeof(ObjectRecord), "GroupCode");
    MsgFrameMemberInfo info;
    Expect(Native.MsgFrameMember(19, out info) == 0 && info.Name == "Fld19" && info.Size == 7 &&
               info.MaxLen == 10 && info.LenDigits == 2,
           "MsgFrameMember(19) is not Fld19");
    Expect(Native.MsgFrameMember(54, out info) == Result.NotFound, "MsgFrameMember(54) is not -1");
    Expect(MsgRecord.FieldOf("GroupCode") == 1 && MsgRecord.FieldOf("Fld53") == 53,
           "FieldOf does not find the members");
  }

  // Every definition: the record C filled packs to C's message through PackN and through the
  // by-value Pack, the stream of messages splits where C's lengths say, and each reads back into
  // the record C read.
  static void RoundTrips(string dir) {
    byte[] records = File.ReadAllBytes(Path.Combine(dir, "records.bin"));
    byte[] messages = File.ReadAllBytes(Path.Combine(dir, "messages.bin"));
    byte[] unpacked = File.ReadAllBytes(Path.Combine(dir, "unpacked.bin"));
    int count = Native.MsgFrameDefinitionCount();
    Expect(count == 246 && records.Length == count * 5920, "not 246 definitions");
    var output = new byte[100 + 5048];
    int offset = 0;
    for (int index = 0; index < count; ++index) {
      MsgRecord rec = RecordAt(records, index);
      byte[] type = new byte[5], group = new byte[3], bitmap = new byte[8];
      Native.MsgFrameDefinition(index, type, group, bitmap);
      string pair =
          Encoding.ASCII.GetString(type, 0, 4) + "/" + Encoding.ASCII.GetString(group, 0, 2);
      Expect(rec.GetText(0, Encoding.ASCII) + "/" + rec.GetText(1, Encoding.ASCII) == pair,
             "record " + index + " is not " + pair);

      int length = Codec.Measure(messages, offset, messages.Length - offset);
      byte[] message = Codec.Pack(ref rec);
      Expect(message.Length == length && Same(message, 0, messages, offset, length),
             pair + ": Codec.Pack differs from C");
      Expect(Native.Pack(output, rec) == length && Same(output, 0, messages, offset, length),
             pair + ": Native.Pack differs from C");
      Expect(
          Codec.Pack(ref rec, output, 100) == length && Same(output, 100, messages, offset, length),
          pair + ": Codec.Pack at an offset differs from C");
      Codec.Check(ref rec);

      var back = new MsgRecord();
      Expect(Codec.Unpack(messages, offset, messages.Length - offset, ref back) == length,
             pair + ": Codec.Unpack does not take the message's length");
      Expect(Same(BytesOf(back), 0, unpacked, index * 5920, 5920),
             pair + ": the record read back differs from C's");
      offset += length;
    }
    Expect(offset == messages.Length, "the messages do not end where the last one does");
  }

  static void Texts() {
    Encoding latin1 = Encoding.GetEncoding("iso-8859-1");
    var rec = new MsgRecord();
    rec.SetText(0, "2100", Encoding.ASCII);
    rec.SetText(1, "01", Encoding.ASCII);
    rec.Fld05 = 42;
    rec.Fld07 = 1234567;
    rec.SetText(10, "Zürich", latin1);
    rec.SetText(MsgRecord.FieldOf("Fld11"), "BRANCH-0042", Encoding.ASCII);
    Expect(rec.GetBytes(10).Length == 6 && rec.GetBytes(10)[1] == 0xFC, "Latin-1 is not one byte");
    MsgFrameFinding[] findings = Codec.Check(ref rec);
    Expect(findings.Length == 1 && findings[0].Field == 7 && findings[0].Kind == 1,
           "Check does not find field 7 cut");
    rec.Fld07 = 7;
    byte[] message = Codec.Pack(ref rec);
    Expect(message.Length == 58, "2100/01 is not 58 bytes");
    var back = new MsgRecord();
    Expect(Codec.Unpack(message, 0, message.Length, ref back) == 58, "2100/01 does not read back");
    Expect(back.GetText(10, latin1) == "Zürich              ", "field 10 does not read back");
    Expect(back.Fld05 == 42 && back.Fld07 == 7, "the integers do not read back");

    Expect(Codec.Measure(message, 0, 57) == Result.Truncated, "57 bytes are not truncated");
    byte[] bad = (byte[])message.Clone();
    bad[4] = 0x20;  // field 3 alone: its prefix is "01", then "0000..." is one byte of text
    bad[12] = (byte)'9';
    bad[13] = (byte)'9';
    try {
      Codec.Measure(bad, 0, bad.Length);
      Expect(false, "a prefix of 99 in field 3 is measured");
    } catch (MsgFrameException e) {
      Expect(e.Result == Result.BadLength && e.Message.StartsWith("bad length"), e.Message);
    }
    try {
      rec.SetText(1, "012", Encoding.ASCII);
      Expect(false, "three characters go into GroupCode");
    } catch (ArgumentException) {
    }
    try {
      rec.SetText(5, "1", Encoding.ASCII);
      Expect(false, "a text goes into the integer Fld05");
    } catch (ArgumentException) {
    }
    // A text's bytes end at their first NUL: UTF-16 would leave "T" and 19 spaces.
    ExpectThrows<ArgumentException>(() => rec.SetText(10, "TERMINAL 7", Encoding.Unicode),
                                    "Fld10: the bytes of the text in utf-16 hold a NUL at byte 1",
                                    "SetText in UTF-16");
    ExpectThrows<ArgumentException>(() => rec.SetBytes(11, new byte[] {65, 0, 66}),
                                    "Fld11: the bytes hold a NUL at byte 1", "SetBytes with a NUL");
    ExpectThrows<ArgumentException>(() => rec.SetText(10, new string('x', 21), Encoding.ASCII),
                                    "Fld10 holds at most 20 bytes", "SetText of 21 bytes");
    Expect(rec.GetText(10, latin1) == "Zürich", "a refused text changes the slot");
    rec.SetBytes(22, new byte[] {0, 1, 0, 2});  // a raw slot's bytes are any bytes
    Expect(rec.GetBytes(22).Length == 8 && rec.GetBytes(22)[3] == 2, "field 22 is not raw");
    rec.SetText(1, "99", Encoding.ASCII);
    try {
      Codec.Pack(ref rec);
      Expect(false, "2100/99 packs");
    } catch (MsgFrameException e) {
      Expect(e.Result == Result.NoDefinition, "2100/99: " + e.Message);
    }
  }

  // The exports that take arrays refuse an array shorter than the call may read or write.
  static void Arrays() {
    var rec = new MsgRecord();
    rec.SetText(0, "2100", Encoding.ASCII);
    rec.SetText(1, "01", Encoding.ASCII);
    var message = new byte[58];
    Expect(Native.Pack(message, rec) == 58, "Pack into exactly 58 bytes");
    ExpectThrows<ArgumentException>(() => Native.Pack(new byte[16], rec),
                                    "Pack: output holds 16, and the call needs 58", "Pack");
    ExpectThrows<ArgumentException>(() => Native.PackN(new byte[16], 17, ref rec), "PackN",
                                    "PackN");
    Expect(Native.PackN(new byte[16], 16, ref rec) == Result.NoRoom, "PackN into 16 bytes");
    var back = new MsgRecord();
    Expect(Native.UnPack(message, ref back) == 58, "UnPack of 58 bytes");
    var cut = new byte[57];
    Array.Copy(message, cut, 57);
    ExpectThrows<ArgumentException>(() => Native.UnPack(cut, ref back),
                                    "UnPack: message holds 57 bytes", "UnPack");
    ExpectThrows<ArgumentException>(() => Native.UnPackN(message, 59, ref back), "UnPackN",
                                    "UnPackN");
    Expect(Native.UnPackN(cut, 57, ref back) == Result.Truncated, "UnPackN of 57 bytes");
    ExpectThrows<ArgumentException>(() => Native.MsgFrameMeasure(message, 59), "MsgFrameMeasure",
                                    "MsgFrameMeasure");
    ExpectThrows<ArgumentException>(
        () => Native.MsgFrameCheck(ref rec, new MsgFrameFinding[1], 2), "MsgFrameCheck",
        "MsgFrameCheck");
    Expect(Native.MsgFrameCheck(ref rec, null, 0) == 0, "MsgFrameCheck without findings");
    byte[] type = new byte[5], group = new byte[3], bitmap = new byte[8];
    ExpectThrows<ArgumentException>(
        () => Native.MsgFrameFind(Encoding.ASCII.GetBytes("2100"), group, bitmap),
        "MsgFrameFind: msgType holds 4, and the call needs 5", "MsgFrameFind");
    ExpectThrows<ArgumentException>(() => Native.MsgFrameDefinition(0, type, group, new byte[7]),
                                    "bitmap holds 7", "MsgFrameDefinition");
    Expect(Native.MsgFrameDefinition(0, type, group, bitmap) == 0 &&
               Native.MsgFrameFind(type, group, bitmap) == 0,
           "the first definition is not found");
  }

  // Against a library that is not this binding's: VerifyLayout refuses it with text.
  static int Refused(string text) {
    try {
      Native.VerifyLayout();
      Console.Error.WriteLine("MsgFrameTest: VerifyLayout accepts the library");
    } catch (MsgFrameLibraryException e) {
      Console.WriteLine("MsgFrameTest: refused: " + e.Message);
      if (e.Message.Contains(text)) return 0;
      Console.Error.WriteLine("MsgFrameTest: the refusal does not say '" + text + "'");
    }
    return 1;
  }

  static int Main(string[] args) {
    if (args[0] == "--refused") return Refused(args[1]);
    Expect(Native.Version() == args[1], "the library is " + Native.Version() + ", not " + args[1]);
    Expect(String.Format("{0}.{1}.{2}", Native.VersionMajor, Native.VersionMinor,
                         Native.VersionPatch) == args[1],
           "the binding was written for another version than " + args[1]);
    Layout();
    RoundTrips(args[0]);
    Texts();
    Arrays();
    if (failures != 0) return 1;
    Console.WriteLine(
        "MsgFrameTest: layout, 246 definitions, texts and arrays through MsgFrame.Net.dll: passed");
    return 0;
  }
}
