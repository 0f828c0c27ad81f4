// MsgFrameRecordSize and MsgFrameMember through the shared library, against the declaration in
// the header and the field table the codec works from.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "msgframe.h"
#include "tables/field_table.h"

namespace msgframe {
namespace {

// Ties three descriptions of a record's members together: the compiler's own layout, the codec's
// field table, and what the library reports through MsgFrameMember. The header's member list is
// expanded into an array of names, offsets and sizes, and one loop holds each reported member
// against that array and the table entry of the same index. A second test pins seven members to
// literal numbers, so a change that moves all three descriptions alike still shows. The rest
// covers refused indexes and the record's alignment.
struct Declared {
  const char *Name;
  size_t Offset;
  size_t Size;
};

// The members as the compiler lays the declaration out: a name the header's list spells wrong
// does not compile.
#define MSGFRAME_DECLARED(member, offset) \
  {#member, offsetof(MsgRecord, member), sizeof(static_cast<MsgRecord *>(nullptr)->member)},
// sizeof does not evaluate its operand, so the null pointer in the macro is never followed. The
// array is in the order of the header's list, and the test below relies on that order matching the
// field numbers.
constexpr Declared kDeclared[] = {MSGFRAME_RECORD_MEMBERS(MSGFRAME_DECLARED)};
#undef MSGFRAME_DECLARED

TEST(MsgFrameMember, DescribesEveryMemberAsDeclaredAndAsTheFieldTableHoldsIt) {
  ASSERT_EQ(MsgFrameRecordSize(), 5920);
  ASSERT_EQ(MsgFrameRecordSize(), static_cast<int32_t>(sizeof(MsgRecord)));
  // Must stop the test on failure, because the loop indexes kDeclared by field number up to
  // kSlotCount.
  ASSERT_EQ(std::size(kDeclared), static_cast<size_t>(kSlotCount));
  int32_t end = 0;
  for (int32_t index = 0; index < kSlotCount; ++index) {
    MsgFrameMemberInfo info;
    // The fill makes a byte the library leaves unwritten show up as 0x5A, above all in the unused
    // tail of the name.
    std::memset(&info, 0x5A, sizeof info);
    ASSERT_EQ(MsgFrameMember(index, &info), 0);
    const Declared &declared = kDeclared[index];
    SCOPED_TRACE(declared.Name);
    EXPECT_STREQ(info.Name, declared.Name);
    for (size_t i = std::strlen(declared.Name); i < sizeof info.Name; ++i)
      EXPECT_EQ(info.Name[i], 0) << "byte " << i << " of the name";
    EXPECT_EQ(info.Field, index);
    EXPECT_EQ(info.Offset, static_cast<int32_t>(declared.Offset));
    EXPECT_EQ(info.Size, static_cast<int32_t>(declared.Size));
    // A gap is allowed here, since padding may come before an aligned member; going backwards is
    // not.
    EXPECT_GE(info.Offset, end);  // in field order, no overlap
    end = info.Offset + info.Size;
    const FieldSpec &spec = FieldTable[static_cast<size_t>(index)];
    EXPECT_EQ(info.Kind, static_cast<int32_t>(spec.Kind));
    EXPECT_EQ(info.IsRaw, spec.IsRaw);
    EXPECT_EQ(info.MaxLen, spec.MaxLen);
    EXPECT_EQ(info.LenDigits, spec.LenDigits);
  }
  // The last member ends at 4920 + 1000 = 5920, so the record has no padding at its tail.
  EXPECT_EQ(end, MsgFrameRecordSize());
}

TEST(MsgFrameMember, NamesTheClassesOfTheHeader) {
  MsgFrameMemberInfo info;
  // A text slot usually has one byte more than MaxLen, as GroupCode with 2 and 3. Fld19 differs:
  // it carries 10 characters but has a 7-byte slot.
  const struct {
    int32_t Index;
    const char *Name;
    int32_t Kind, IsRaw, MaxLen, LenDigits, Offset, Size;
  } cases[] = {
      {0, "MsgType", MSGFRAME_KIND_TEXT, 0, 4, 0, 0, 5},
      {1, "GroupCode", MSGFRAME_KIND_TEXT, 0, 2, 0, 5, 3},
      {4, "Fld04", MSGFRAME_KIND_AMOUNT, 0, 14, 0, 64, 8},
      {5, "Fld05", MSGFRAME_KIND_INTEGER, 0, 6, 0, 72, 4},
      {19, "Fld19", MSGFRAME_KIND_TEXT, 0, 10, 2, 310, 7},
      {22, "Fld22", MSGFRAME_KIND_TEXT, 1, 8, 0, 332, 9},
      {53, "Fld53", MSGFRAME_KIND_TEXT, 0, 999, 3, 4920, 1000},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(MsgFrameMember(c.Index, &info), 0);
    EXPECT_STREQ(info.Name, c.Name);
    EXPECT_EQ(info.Kind, c.Kind) << c.Name;
    EXPECT_EQ(info.IsRaw, c.IsRaw) << c.Name;
    EXPECT_EQ(info.MaxLen, c.MaxLen) << c.Name;
    EXPECT_EQ(info.LenDigits, c.LenDigits) << c.Name;
    EXPECT_EQ(info.Offset, c.Offset) << c.Name;
    EXPECT_EQ(info.Size, c.Size) << c.Name;
  }
}

TEST(MsgFrameMember, WritesNothingOutsideTheRange) {
  for (const int32_t index :
       {-1, 54, 64, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
    MsgFrameMemberInfo info;
    std::memset(&info, 0x5A, sizeof info);
    EXPECT_EQ(MsgFrameMember(index, &info), MSGFRAME_NOT_FOUND) << index;
    const auto *bytes = reinterpret_cast<const unsigned char *>(&info);
    for (size_t i = 0; i < sizeof info; ++i)
      ASSERT_EQ(bytes[i], 0x5A) << index;
  }
}

// What the header says of the record's alignment: a double's, 4 on i686 Linux and 8 elsewhere.
TEST(MsgRecord, IsAlignedLikeADouble) {
#if defined(__i386__) && defined(__linux__)
  EXPECT_EQ(alignof(MsgRecord), 4u);
#else
  EXPECT_EQ(alignof(MsgRecord), 8u);
#endif
  // One char before the record forces padding up to the record's alignment, so the member's offset
  // equals that alignment.
  struct Follows {
    char Byte;
    MsgRecord Record;
  };
  EXPECT_EQ(offsetof(Follows, Record), alignof(double));
}

// The build as a host compiled with this header expects it: its convention (what the build's own
// msgframe_version.h selected, with no define of the test's), its pointer size, the record's size.
TEST(MsgFrameBuild, IsWhatTheHeaderExpectsOfThisBuild) {
  const int32_t build = MsgFrameBuild();
  EXPECT_EQ(build, MSGFRAME_BUILD);
  EXPECT_EQ(MSGFRAME_BUILD_RECORD_SIZE(build), MsgFrameRecordSize());
  EXPECT_EQ(MSGFRAME_BUILD_POINTER_SIZE(build), static_cast<int32_t>(sizeof(void *)));
#if defined(_WIN32) && !defined(_WIN64) && defined(MSGFRAME_STDCALL)
  EXPECT_EQ(MSGFRAME_BUILD_CONVENTION(build), MSGFRAME_CONVENTION_STDCALL);
#else
  EXPECT_EQ(MSGFRAME_BUILD_CONVENTION(build), MSGFRAME_CONVENTION_C);
#endif
  // The number a 32-bit __stdcall DLL gives, and its parts: what a binding decodes.
  constexpr int32_t stdcall32 = MSGFRAME_BUILD_OF(MSGFRAME_CONVENTION_STDCALL, 4, 5920);
  static_assert(stdcall32 == 387974145);
  static_assert(MSGFRAME_BUILD_CONVENTION(stdcall32) == 1 &&
                MSGFRAME_BUILD_POINTER_SIZE(stdcall32) == 4 &&
                MSGFRAME_BUILD_RECORD_SIZE(stdcall32) == 5920);
}

}  // namespace
}  // namespace msgframe
