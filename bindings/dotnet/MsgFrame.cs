// msgframe for .NET: the record, the library's exports and a small safe layer over them.
//
// Two ways to use it. Reference the assembly built from this file, MsgFrame.Net.dll (in each
// Windows zip's bin folder, beside msgframe.dll, and in libmsgframe-dev as
// /usr/lib/cli/msgframe/MsgFrame.Net.dll): mcs -r:MsgFrame.Net.dll Host.cs, no unsafe code in
// the host. Or compile this file into your program with unsafe code allowed (the record's texts
// are fixed byte buffers): mcs -unsafe Host.cs MsgFrame.cs with mono, <AllowUnsafeBlocks> with
// dotnet. Call Native.VerifyLayout() once at start-up, before anything else: it throws
// MsgFrameLibraryException when the library that was loaded is another major version, older
// than this file, or a build of another calling convention or pointer size (MsgFrameBuild), and
// MsgFrameLayoutException, naming the member, when this declaration and the library disagree
// about any member.
//
// Finding the library. Native.Library is "msgframe": msgframe.dll on Windows, found beside the
// program first. On Linux the runtime package libmsgframe1 holds only libmsgframe.so.1 (the name
// libmsgframe.so comes with libmsgframe-dev), so mono needs a mapping in the .config file of the
// assembly that holds the imports: MsgFrame.Net.dll.config beside MsgFrame.Net.dll (installed
// with it), or Host.exe.config beside Host.exe when this file is compiled into Host.exe
// (MsgFrame.dll.config beside this file is one to copy and rename):
//   <configuration><dllmap dll="msgframe" os="!windows" target="libmsgframe.so.1"/></configuration>
// With .NET (not mono) on Linux, NativeLibrary.SetDllImportResolver does the same.
//
// Calling convention. Every import states CallingConvention.Cdecl, the library's convention on
// every platform (.NET's own default on 32-bit Windows is StdCall). For the 32-bit __stdcall DLL
// (msgframe-*-win32-stdcall.zip, built with -DMSGFRAME_STDCALL=ON) compile with
// -define:MSGFRAME_STDCALL, which makes Native.Convention StdCall; that zip's MsgFrame.Net.dll is
// compiled so. A convention that does not match the DLL's corrupts the stack on the first call;
// VerifyLayout finds it first, through MsgFrameBuild, which takes no arguments and so is safe to
// call in either.
//
// Texts. A char of the C record is one byte of the host's own character set, never translated;
// C#'s char is two bytes, so the texts here are byte buffers. MsgRecord.SetText and GetText turn
// them into strings in the Encoding you name; SetBytes and GetBytes take the bytes as they are.
// A text slot's bytes end at their first NUL, so SetText and SetBytes refuse a text whose bytes
// hold one (every character of Encoding.Unicode below U+0100 does) or that does not fit.
// Amounts and integers are plain members: rec.Fld05 = 42; rec.Fld08 = 12.34.
//
// Arrays. The exports of Native that take byte arrays check each array's length against what the
// export may read or write, and throw ArgumentException rather than let the library run past it.
using System;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Text;

namespace MsgFrame {

  // The 5920-byte record of msgframe.h: one member per field 0 to 53, in field order, at the
  // offsets of the C declaration. Texts are NUL-terminated; raw slots (fields 22, 23, 24, 26, 34,
  // 36) hold exactly their field's bytes with no terminator.
  [StructLayout(LayoutKind.Explicit, Size = 5920)]
  public unsafe partial struct MsgRecord {
    // clang-format off
    [FieldOffset(0)]    public fixed byte MsgType[5];   //  0: fixed text, 4
    [FieldOffset(5)]    public fixed byte GroupCode[3]; //  1: fixed text, 2
    [FieldOffset(8)]    public fixed byte Fld02[3];     //  2: fixed text, 2
    [FieldOffset(11)]   public fixed byte Fld03[51];    //  3: text up to 50, 2-digit length
    [FieldOffset(64)]   public double Fld04;            //  4: amount, width 14, unscaled
    [FieldOffset(72)]   public int Fld05;               //  5: integer, width 6
    [FieldOffset(76)]   public fixed byte Fld06[15];    //  6: fixed text, 14
    [FieldOffset(92)]   public int Fld07;               //  7: integer, width 6
    [FieldOffset(96)]   public double Fld08;            //  8: amount, width 12, in hundredths
    [FieldOffset(104)]  public int Fld09;               //  9: integer, width 2
    [FieldOffset(108)]  public fixed byte Fld10[21];    // 10: fixed text, 20
    [FieldOffset(129)]  public fixed byte Fld11[13];    // 11: fixed text, 12
    [FieldOffset(144)]  public double Fld12;            // 12: amount, width 12, in hundredths
    [FieldOffset(152)]  public fixed byte Fld13[21];    // 13: fixed text, 20
    [FieldOffset(176)]  public int Fld14;               // 14: integer, width 1
    [FieldOffset(180)]  public fixed byte Fld15[21];    // 15: text up to 20, 2-digit length
    [FieldOffset(201)]  public fixed byte Fld16[7];     // 16: fixed text, 6
    [FieldOffset(208)]  public fixed byte Fld17[21];    // 17: text up to 20, 2-digit length
    [FieldOffset(229)]  public fixed byte Fld18[81];    // 18: text up to 80, 2-digit length
    [FieldOffset(310)]  public fixed byte Fld19[7];     // 19: text up to 10, 2-digit length
    [FieldOffset(317)]  public fixed byte Fld20[9];     // 20: fixed text, 8
    [FieldOffset(328)]  public int Fld21;               // 21: integer, width 1
    [FieldOffset(332)]  public fixed byte Fld22[9];     // 22: raw, 8 bytes
    [FieldOffset(341)]  public fixed byte Fld23[3];     // 23: raw, 2 bytes
    [FieldOffset(344)]  public fixed byte Fld24[5];     // 24: raw, 4 bytes
    [FieldOffset(352)]  public double Fld25;            // 25: amount, width 12, in hundredths
    [FieldOffset(360)]  public fixed byte Fld26[5];     // 26: raw, 4 bytes
    [FieldOffset(365)]  public fixed byte Fld27[41];    // 27: fixed text, 40
    [FieldOffset(406)]  public fixed byte Fld28[21];    // 28: fixed text, 20
    [FieldOffset(427)]  public fixed byte Fld29[4];     // 29: fixed text, 3
    [FieldOffset(432)]  public int Fld30;               // 30: integer, width 4
    [FieldOffset(436)]  public int Fld31;               // 31: integer, width 1
    [FieldOffset(440)]  public double Fld32;            // 32: amount, width 4, in ten-thousandths
    [FieldOffset(448)]  public int Fld33;               // 33: integer, width 1
    [FieldOffset(452)]  public fixed byte Fld34[9];     // 34: raw, 8 bytes
    [FieldOffset(464)]  public int Fld35;               // 35: integer, width 1
    [FieldOffset(468)]  public fixed byte Fld36[6];     // 36: raw, 5 bytes
    [FieldOffset(474)]  public fixed byte Fld37[256];   // 37: text up to 255, 3-digit length
    [FieldOffset(730)]  public fixed byte Fld38[1000];  // 38: text up to 999, 3-digit length
    [FieldOffset(1730)] public fixed byte Fld39[41];    // 39: text up to 40, 2-digit length
    [FieldOffset(1771)] public fixed byte Fld40[21];    // 40: text up to 20, 2-digit length
    [FieldOffset(1792)] public fixed byte Fld41[31];    // 41: text up to 30, 2-digit length
    [FieldOffset(1823)] public fixed byte Fld42[26];    // 42: text up to 25, 2-digit length
    [FieldOffset(1852)] public int Fld43;               // 43: integer, width 1
    [FieldOffset(1856)] public int Fld44;               // 44: integer, width 6
    [FieldOffset(1860)] public fixed byte Fld45[16];    // 45: text up to 15, 2-digit length
    [FieldOffset(1876)] public int Fld46;               // 46: integer, width 2
    [FieldOffset(1880)] public fixed byte Fld47[21];    // 47: text up to 20, 2-digit length
    [FieldOffset(1904)] public double Fld48;            // 48: amount, width 12, in hundredths
    [FieldOffset(1912)] public double Fld49;            // 49: amount, width 8, in hundredths
    [FieldOffset(1920)] public fixed byte Fld50[1000];  // 50: text up to 999, 3-digit length
    [FieldOffset(2920)] public fixed byte Fld51[1000];  // 51: text up to 999, 3-digit length
    [FieldOffset(3920)] public fixed byte Fld52[1000];  // 52: text up to 999, 3-digit length
    [FieldOffset(4920)] public fixed byte Fld53[1000];  // 53: text up to 999, 3-digit length
    // clang-format on
  }

  // The result codes of msgframe.h. A result of zero or more is a byte count.
  public static class Result {
    public const int NotFound = -1;      // MsgFrameFind, MsgFrameDefinition, MsgFrameMember
    public const int NoDefinition = -1;  // packing: no definition holds (MsgType, GroupCode)
    public const int NoSlot = -2;        // packing: the bitmap announces a field without a slot
    public const int BadLength = -2;     // reading: a length prefix is not 0 to the field's maximum
    public const int NotFinite = -3;     // packing: an announced amount is NaN or infinite
    public const int NoRoom = -4;        // PackN: the message needs more than the capacity
    public const int Truncated = -4;     // reading: the message ends too soon; more bytes needed
  }

  // The classes of MsgFrameMemberInfo.Kind.
  public static class MemberKind {
    public const int Text = 0;
    public const int Integer = 1;
    public const int Long = 2;
    public const int Amount = 3;
  }

  // What MsgFrameCheck finds in one field; Kind is 1 cut, 2 rounded, 3 text cut.
  [StructLayout(LayoutKind.Sequential)]
  public struct MsgFrameFinding {
    public int Field;
    public int Kind;
  }

  [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Ansi)]
  public struct MsgFrameMemberInfo {
    [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 12)]
    public string Name;  // "MsgType", "GroupCode", "Fld02" ... "Fld53"
    public int Field;
    public int Offset;
    public int Size;
    public int Kind;  // MemberKind
    public int IsRaw;
    public int MaxLen;
    public int LenDigits;
  }

  // Every export of msgframe.h, as it is declared there. Records go by reference (the library
  // writes only what the header says), buffers as byte arrays, whose lengths are checked against
  // what the export may read or write (ArgumentException). The texts of MsgFrameResultText and
  // MsgFrameVersion are static in the library: read them with Marshal.PtrToStringAnsi, never free
  // them.
  public static unsafe class Native {
    public const string Library = "msgframe";
#if MSGFRAME_STDCALL
    public const CallingConvention Convention = CallingConvention.StdCall;
#else
    public const CallingConvention Convention = CallingConvention.Cdecl;
#endif

    // The library version this file was written for, as msgframe_version.h states it.
    // VerifyLayout refuses another major version and an older minor one.
    public const int VersionMajor = 1;
    public const int VersionMinor = 3;
    public const int VersionPatch = 0;

    // MsgFrameBuild's conventions.
    public const int ConventionC = 0;
    public const int ConventionStdCall = 1;

    // Pack takes the record by value: 5920 bytes copied at each call, about three times
    // the cost of PackN in mono. Prefer PackN, or Codec.Pack. output must hold the whole
    // message, MsgFramePackedSize(ref rec) bytes (5048 always suffice).
    public static int Pack(byte[] output, MsgRecord rec) {
      Require(output, "output", MsgFramePackedSize(ref rec), "Pack");
      return PackArray(output, rec);
    }

    // capacity at most output.Length.
    public static int PackN(byte[] output, int capacity, ref MsgRecord rec) {
      Require(output, "output", capacity, "PackN");
      return PackNArray(output, capacity, ref rec);
    }

    // message must hold the whole message (UnPack reads as far as its fields go): an array that
    // ends before the message does is refused. UnPackN reads what there is.
    public static int UnPack(byte[] message, ref MsgRecord rec) {
      if (message == null) throw new ArgumentNullException("message");
      fixed(byte *bytes = message) {
        if (MsgFrameMeasureAt(bytes, message.Length) == Result.Truncated)
          throw new ArgumentException(
              String.Format("UnPack: message holds {0} bytes, and the message in it is longer",
                            message.Length),
              "message");
      }
      return UnPackArray(message, ref rec);
    }

    // length at most message.Length.
    public static int UnPackN(byte[] message, int length, ref MsgRecord rec) {
      Require(message, "message", length, "UnPackN");
      return UnPackNArray(message, length, ref rec);
    }

    // length at most data.Length.
    public static int MsgFrameMeasure(byte[] data, int length) {
      Require(data, "data", length, "MsgFrameMeasure");
      return MsgFrameMeasureArray(data, length);
    }

    // capacity at most findings.Length.
    public static int MsgFrameCheck(ref MsgRecord rec, MsgFrameFinding[] findings, int capacity) {
      Require(findings, "findings", capacity, "MsgFrameCheck");
      return MsgFrameCheckArray(ref rec, findings, capacity);
    }

    [DllImport(Library, CallingConvention = Convention)]
    public static extern int MsgFramePackedSize(ref MsgRecord rec);

    // msgType: 5 bytes (4 characters and a NUL), groupCode: 3 (2 and a NUL), bitmap: 8.
    public static int MsgFrameFind(byte[] msgType, byte[] groupCode, byte[] bitmap) {
      Require(msgType, "msgType", 5, "MsgFrameFind");
      Require(groupCode, "groupCode", 3, "MsgFrameFind");
      Require(bitmap, "bitmap", 8, "MsgFrameFind");
      return MsgFrameFindArray(msgType, groupCode, bitmap);
    }

    [DllImport(Library, CallingConvention = Convention)]
    public static extern int MsgFrameDefinitionCount();

    // msgType: 5 bytes, groupCode: 3, bitmap: 8.
    public static int MsgFrameDefinition(int index, byte[] msgType, byte[] groupCode,
                                         byte[] bitmap) {
      Require(msgType, "msgType", 5, "MsgFrameDefinition");
      Require(groupCode, "groupCode", 3, "MsgFrameDefinition");
      Require(bitmap, "bitmap", 8, "MsgFrameDefinition");
      return MsgFrameDefinitionArray(index, msgType, groupCode, bitmap);
    }

    [DllImport(Library, CallingConvention = Convention)]
    public static extern int MsgFrameRecordSize();

    [DllImport(Library, CallingConvention = Convention)]
    public static extern int MsgFrameMember(int index, out MsgFrameMemberInfo info);

    [DllImport(Library, CallingConvention = Convention)]
    public static extern IntPtr MsgFrameResultText(int result, int decoding);

    [DllImport(Library, CallingConvention = Convention)]
    public static extern IntPtr MsgFrameVersion();

    // The convention, pointer size and record size of the loaded library in one number:
    // record size * 65536 + pointer size * 256 + convention (ConventionC or ConventionStdCall).
    // It takes no arguments, so it is safe to call whatever the library's convention.
    [DllImport(Library, CallingConvention = Convention)]
    public static extern int MsgFrameBuild();

    // What MsgFrameBuild gives for the library this file was compiled for, in this process.
    public static int ExpectedBuild {
      get {
        // 64-bit Windows has one convention only; MSGFRAME_STDCALL changes nothing there.
        int convention =
            IntPtr.Size == 4 && Convention == CallingConvention.StdCall ? ConventionStdCall
                                                                        : ConventionC;
        return Marshal.SizeOf(typeof(MsgRecord)) * 65536 + IntPtr.Size * 256 + convention;
      }
    }

    // The exports that take arrays, as the library declares them; the methods above check the
    // arrays first.
    [DllImport(Library, CallingConvention = Convention, EntryPoint = "Pack")]
    static extern int PackArray([Out] byte[] output, MsgRecord rec);

    [DllImport(Library, CallingConvention = Convention, EntryPoint = "PackN")]
    static extern int PackNArray([Out] byte[] output, int capacity, ref MsgRecord rec);

    [DllImport(Library, CallingConvention = Convention, EntryPoint = "UnPack")]
    static extern int UnPackArray([In] byte[] message, ref MsgRecord rec);

    [DllImport(Library, CallingConvention = Convention, EntryPoint = "UnPackN")]
    static extern int UnPackNArray([In] byte[] message, int length, ref MsgRecord rec);

    [DllImport(Library, CallingConvention = Convention, EntryPoint = "MsgFrameMeasure")]
    static extern int MsgFrameMeasureArray([In] byte[] data, int length);

    [DllImport(Library, CallingConvention = Convention, EntryPoint = "MsgFrameCheck")]
    static extern int MsgFrameCheckArray(ref MsgRecord rec, [Out] MsgFrameFinding[] findings,
                                         int capacity);

    [DllImport(Library, CallingConvention = Convention, EntryPoint = "MsgFrameFind")]
    static extern int MsgFrameFindArray([In] byte[] msgType, [In] byte[] groupCode,
                                        [Out] byte[] bitmap);

    [DllImport(Library, CallingConvention = Convention, EntryPoint = "MsgFrameDefinition")]
    static extern int MsgFrameDefinitionArray(int index, [Out] byte[] msgType,
                                              [Out] byte[] groupCode, [Out] byte[] bitmap);

    // Throws unless array holds count elements; a count of 0 or less needs none.
    static void Require(Array array, string name, int count, string export) {
      if (count <= 0) return;
      if (array == null) throw new ArgumentNullException(name);
      if (array.Length < count)
        throw new ArgumentException(String.Format("{0}: {1} holds {2}, and the call needs {3}",
                                                  export, name, array.Length, count),
                                    name);
    }

    // The same exports with pointers, for the safe layer to work inside an array at an offset.
    [DllImport(Library, CallingConvention = Convention, EntryPoint = "PackN")]
    internal static extern int PackNAt(byte *output, int capacity, ref MsgRecord rec);

    [DllImport(Library, CallingConvention = Convention, EntryPoint = "UnPackN")]
    internal static extern int UnPackNAt(byte *message, int length, ref MsgRecord rec);

    [DllImport(Library, CallingConvention = Convention, EntryPoint = "MsgFrameMeasure")]
    internal static extern int MsgFrameMeasureAt(byte *data, int length);

    // Checks the library that was loaded, then compares MsgRecord with its layout: see
    // VerifyLayout(Type).
    public static void VerifyLayout() {
      VerifyLayout(typeof(MsgRecord));
    }

    // Checks the library that was loaded, then compares a declaration of the record with its
    // layout. The library must be of this file's major version and at least its minor one, and
    // of the calling convention, pointer size and record size this file was compiled for
    // (MsgFrameBuild): else MsgFrameLibraryException, before any call that could corrupt the
    // stack. Then every member of record must be of a type the runtime can marshal, and every
    // member the library names must be there, at its offset, of its size and class (a text a
    // byte buffer, an integer an int, an amount a double), and the whole must be as large: else
    // MsgFrameLayoutException naming the first member that differs.
    public static void VerifyLayout(Type record) {
      VerifyLibrary();
      foreach (FieldInfo field in record.GetFields(BindingFlags.Public | BindingFlags.NonPublic |
                                                    BindingFlags.Instance))
        try {
          SizeOfMember(field);
        } catch (ArgumentException e) {
          throw new MsgFrameLayoutException(
              field.Name, String.Format("{0}.{1} is of type {2}, which cannot be marshaled: {3}",
                                        record.Name, field.Name, field.FieldType.Name, e.Message));
        }
      VerifyMembers(record, Layout.Members);
    }

    // The library's version and build against this file's.
    static void VerifyLibrary() {
      string version;
      try {
        version = Version();
      } catch (EntryPointNotFoundException) {
        throw new MsgFrameLibraryException(
            "the library has no MsgFrameVersion: it is older than msgframe 1.1.0");
      }
      string wanted = String.Format("{0}.{1}.{2}", VersionMajor, VersionMinor, VersionPatch);
      string[] parts = version.Split('.');
      int major, minor;
      if (parts.Length != 3 || !Int32.TryParse(parts[0], out major) ||
          !Int32.TryParse(parts[1], out minor))
        throw new MsgFrameLibraryException("the library's version is '" + version + "'");
      if (major != VersionMajor)
        throw new MsgFrameLibraryException(String.Format(
            "the library is msgframe {0}, another major version than the {1} this binding was " +
                "written for",
            version, wanted));
      if (minor < VersionMinor)
        throw new MsgFrameLibraryException(String.Format(
            "the library is msgframe {0}, older than the {1} this binding was written for",
            version, wanted));
      int build = MsgFrameBuild(), expected = ExpectedBuild;
      if (build != expected)
        throw new MsgFrameLibraryException(String.Format(
            "the library is built for {0}, this program for {1}", BuildText(build),
            BuildText(expected)));
    }

    static string BuildText(int build) {
      int convention = build & 0xFF;
      return String.Format("{0}-byte pointers, the {1} convention and a {2}-byte record",
                           (build >> 8) & 0xFF,
                           convention == ConventionStdCall ? "__stdcall"
                           : convention == ConventionC     ? "C (cdecl)"
                                                           : "unknown",
                           (build >> 16) & 0xFFFF);
    }

    static void VerifyMembers(Type record, MsgFrameMemberInfo[] members) {
      foreach (MsgFrameMemberInfo member in members) {
        FieldInfo field = record.GetField(
            member.Name, BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Instance);
        if (field == null)
          throw new MsgFrameLayoutException(member.Name,
                                            record.Name + " has no member " + member.Name);
        int offset = Marshal.OffsetOf(record, member.Name).ToInt32();
        if (offset != member.Offset)
          throw new MsgFrameLayoutException(
              member.Name, String.Format("{0}.{1} is at offset {2}, the library's at {3}",
                                         record.Name, member.Name, offset, member.Offset));
        int size = SizeOfMember(field);
        if (size != member.Size)
          throw new MsgFrameLayoutException(
              member.Name, String.Format("{0}.{1} takes {2} bytes, the library's {3}", record.Name,
                                         member.Name, size, member.Size));
        Type expected = member.Kind == MemberKind.Amount ? typeof(double)
                        : member.Kind == MemberKind.Text ? typeof(byte)
                                                         : typeof(int);
        if (ElementOfMember(field) != expected)
          throw new MsgFrameLayoutException(
              member.Name, String.Format("{0}.{1} holds {2}, the library's {3}", record.Name,
                                         member.Name, ElementOfMember(field), expected));
      }
      int total = Marshal.SizeOf(record);
      if (total != MsgFrameRecordSize())
        throw new MsgFrameLayoutException(
            "", String.Format("{0} takes {1} bytes, the library's record {2}", record.Name, total,
                              MsgFrameRecordSize()));
    }

    // A fixed buffer's bytes, an array's from its MarshalAs size, or the member's own.
    static int SizeOfMember(FieldInfo field) {
      var buffer =
          (FixedBufferAttribute)Attribute.GetCustomAttribute(field, typeof(FixedBufferAttribute));
      if (buffer != null) return buffer.Length * Marshal.SizeOf(buffer.ElementType);
      var marshal =
          (MarshalAsAttribute)Attribute.GetCustomAttribute(field, typeof(MarshalAsAttribute));
      if (field.FieldType.IsArray && marshal != null)
        return marshal.SizeConst * Marshal.SizeOf(field.FieldType.GetElementType());
      if (field.FieldType.IsArray || field.FieldType == typeof(string))
        throw new ArgumentException("a " + field.FieldType.Name +
                                    " is no slot of the record: declare a text as a fixed byte " +
                                    "buffer, an integer as an int, an amount as a double");
      return Marshal.SizeOf(field.FieldType);
    }

    static Type ElementOfMember(FieldInfo field) {
      var buffer =
          (FixedBufferAttribute)Attribute.GetCustomAttribute(field, typeof(FixedBufferAttribute));
      if (buffer != null) return buffer.ElementType;
      return field.FieldType.IsArray ? field.FieldType.GetElementType() : field.FieldType;
    }

    public static string ResultText(int result, bool decoding) {
      return Marshal.PtrToStringAnsi(MsgFrameResultText(result, decoding ? 1 : 0));
    }

    public static string Version() {
      return Marshal.PtrToStringAnsi(MsgFrameVersion());
    }
  }

  // The layout of the library that was loaded, read once, at the first use (the static
  // constructor keeps the runtime from reading it earlier, before VerifyLayout has checked the
  // library's build).
  static class Layout {
    internal static readonly MsgFrameMemberInfo[] Members;

    static Layout() {
      Members = Read();
    }

    static MsgFrameMemberInfo[] Read() {
      var members = new MsgFrameMemberInfo[54];
      for (int index = 0; index < members.Length; ++index)
        if (Native.MsgFrameMember(index, out members[index]) != 0)
          throw new MsgFrameLayoutException("", "the library describes no member " + index);
      return members;
    }

    internal static MsgFrameMemberInfo Member(int field) {
      if (field < 0 || field >= Members.Length)
        throw new ArgumentOutOfRangeException("field", field, "a field from 0 to 53");
      return Members[field];
    }
  }

  public class MsgFrameException : Exception {
    public readonly int Result;

    public MsgFrameException(int result, bool decoding)
        : base(Native.ResultText(result, decoding)) {
      Result = result;
    }
  }

  public class MsgFrameLayoutException : Exception {
    public readonly string Member;  // "" when the record's size or the library differs

    public MsgFrameLayoutException(string member, string message) : base(message) {
      Member = member;
    }
  }

  // The library that was loaded is not one this binding can call: another major version, an
  // older one, or a build of another calling convention, pointer size or record size.
  public class MsgFrameLibraryException : MsgFrameLayoutException {
    public MsgFrameLibraryException(string message) : base("", message) {}
  }

  // The slots by field number, as bytes or as strings in a named encoding.
  public unsafe partial struct MsgRecord {
    // A text slot's bytes up to its terminator, or a raw slot's MaxLen bytes.
    public byte[] GetBytes(int field) {
      MsgFrameMemberInfo member = TextMember(field);
      fixed(MsgRecord *self = &this) {
        byte *slot = (byte *)self + member.Offset;
        int length = member.IsRaw != 0 ? member.MaxLen : 0;
        if (member.IsRaw == 0)
          while (length < member.Size && slot[length] != 0)
            ++length;
        var bytes = new byte[length];
        Marshal.Copy((IntPtr)slot, bytes, 0, length);
        return bytes;
      }
    }

    // Stores value in a text slot, with its terminator (at most the slot's size less one byte,
    // and no NUL among them), or in a raw slot (at most MaxLen bytes, any bytes); the rest of the
    // slot is zeroed. Throws ArgumentException naming the member for a value that does not fit
    // or holds a NUL, or for a number's field.
    public void SetBytes(int field, byte[] value) {
      if (value == null) throw new ArgumentNullException("value");
      Store(TextMember(field), value, "the bytes");
    }

    public string GetText(int field, Encoding encoding) {
      return encoding.GetString(GetBytes(field));
    }

    // Stores text's bytes in encoding as SetBytes does: a text whose bytes hold a NUL (every
    // character below U+0100 in UTF-16, Encoding.Unicode) or that takes more bytes than the slot
    // holds is refused, naming the member.
    public void SetText(int field, string text, Encoding encoding) {
      if (text == null) throw new ArgumentNullException("text");
      Store(TextMember(field), encoding.GetBytes(text),
            "the bytes of the text in " + encoding.WebName);
    }

    void Store(MsgFrameMemberInfo member, byte[] value, string what) {
      int room = member.IsRaw != 0 ? member.MaxLen : member.Size - 1;
      if (value.Length > room)
        throw new ArgumentException(String.Format("{0} holds at most {1} bytes; {2} take {3}",
                                                  member.Name, room, what, value.Length));
      if (member.IsRaw == 0) {
        int nul = Array.IndexOf(value, (byte)0);
        if (nul >= 0)
          throw new ArgumentException(
              String.Format("{0}: {1} hold a NUL at byte {2}, which would end the text there",
                            member.Name, what, nul));
      }
      fixed(MsgRecord *self = &this) {
        byte *slot = (byte *)self + member.Offset;
        for (int i = 0; i < member.Size; ++i)
          slot[i] = i < value.Length ? value[i] : (byte)0;
      }
    }

    // The field number of a member name: "MsgType" 0, "GroupCode" 1, "Fld02" 2 ... "Fld53" 53.
    public static int FieldOf(string member) {
      foreach (MsgFrameMemberInfo info in Layout.Members)
        if (info.Name == member) return info.Field;
      throw new ArgumentException("MsgRecord has no member " + member);
    }

    static MsgFrameMemberInfo TextMember(int field) {
      MsgFrameMemberInfo member = Layout.Member(field);
      if (member.Kind != MemberKind.Text)
        throw new ArgumentException(member.Name + " is a number: set it as a member");
      return member;
    }
  }

  // The exports as .NET code expects them: arrays and offsets checked, failures thrown as
  // MsgFrameException with the library's text, and PackN instead of the by-value Pack.
  public static unsafe class Codec {
    // The message for rec, in an array of exactly its length.
    public static byte[] Pack(ref MsgRecord rec) {
      int size = Native.MsgFramePackedSize(ref rec);
      if (size < 0) throw new MsgFrameException(size, false);
      var message = new byte[size];
      int length = Native.PackN(message, size, ref rec);
      if (length != size) throw new MsgFrameException(length, false);
      return message;
    }

    // Writes the message for rec into output from offset on; returns its length.
    public static int Pack(ref MsgRecord rec, byte[] output, int offset) {
      CheckRange(output, offset, 0);
      fixed(byte *bytes = output) {
        int length = Native.PackNAt(bytes + offset, output.Length - offset, ref rec);
        if (length < 0) throw new MsgFrameException(length, false);
        return length;
      }
    }

    // Reads the message at data[offset] (length bytes at most) into rec; returns the bytes it
    // took. Throws MsgFrameException for a message cut short (Result.Truncated) or a bad length.
    public static int Unpack(byte[] data, int offset, int length, ref MsgRecord rec) {
      CheckRange(data, offset, length);
      fixed(byte *bytes = data) {
        int consumed = Native.UnPackNAt(bytes + offset, length, ref rec);
        if (consumed < 0) throw new MsgFrameException(consumed, true);
        return consumed;
      }
    }

    // The length of the message at data[offset], or Result.Truncated while its bytes are not
    // all there yet (read more and ask again). Throws MsgFrameException for a bad length prefix.
    public static int Measure(byte[] data, int offset, int length) {
      CheckRange(data, offset, length);
      fixed(byte *bytes = data) {
        int measured = Native.MsgFrameMeasureAt(bytes + offset, length);
        if (measured < 0 && measured != Result.Truncated)
          throw new MsgFrameException(measured, true);
        return measured;
      }
    }

    // What the message for rec would cut or round, in field order.
    public static MsgFrameFinding[] Check(ref MsgRecord rec) {
      var findings = new MsgFrameFinding[53];
      int count = Native.MsgFrameCheck(ref rec, findings, findings.Length);
      if (count < 0) throw new MsgFrameException(count, false);
      Array.Resize(ref findings, count);
      return findings;
    }

    static void CheckRange(byte[] data, int offset, int length) {
      if (data == null) throw new ArgumentNullException("data");
      if (offset < 0 || length < 0 || offset > data.Length || length > data.Length - offset)
        throw new ArgumentOutOfRangeException("offset", "outside the array");
    }
  }
}
