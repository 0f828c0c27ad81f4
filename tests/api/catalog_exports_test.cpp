// The catalogue, result texts and version through the shared library, against the catalogue the
// encoder uses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "msgframe.h"
#include "support/records.h"
#include "tables/catalog.h"

namespace msgframe {
namespace {

using testing::Hex;

std::string BitmapHex(const unsigned char *bitmap) {
  // The length is passed explicitly because a bitmap has no terminator and may hold zero bytes.
  return Hex({reinterpret_cast<const char *>(bitmap), 8});
}

// A block of exactly size bytes on the heap, so that a read or write past it is caught; the bytes
// not given are 0x5A.
std::unique_ptr<char[]> Block(const std::string &bytes, size_t size) {
  auto block = std::make_unique<char[]>(size);
  std::memset(block.get(), 0x5A, size);
  // The smaller size wins, so a long text is cut to the block and a short one leaves the fill
  // behind it. Block("", 5) is therefore five bytes of 0x5A.
  std::memcpy(block.get(), bytes.data(), std::min(size, bytes.size()));
  return block;
}

TEST(MsgFrameDefinition, ListsTheCatalogueInItsOrder) {
  ASSERT_EQ(MsgFrameDefinitionCount(), kCatalogRows);
  // The literal pins the size of the catalogue. The range test below relies on it too, where 246
  // is the first index past the end, so both change when a row is added.
  ASSERT_EQ(MsgFrameDefinitionCount(), 246);
  for (int32_t index = 0; index < MsgFrameDefinitionCount(); ++index) {
    const MsgDef &row = MsgCatalog[static_cast<size_t>(index)];
    SCOPED_TRACE(std::to_string(index) + ": " + row.MsgType + "/" + row.GroupCode);
    // The blocks are exactly as large as the type, group code and bitmap, so one byte written too
    // many leaves the allocation.
    const auto type = Block("", 5), group = Block("", 3);
    const auto bitmap = Block("", 8);
    auto *bits = reinterpret_cast<unsigned char *>(bitmap.get());
    ASSERT_EQ(MsgFrameDefinition(index, type.get(), group.get(), bits), 0);
    // Comparing all five bytes includes the terminator. As the block starts out as 0x5A, the NUL
    // can only match if the call wrote it.
    EXPECT_EQ(std::string(type.get(), 5), std::string(row.MsgType, 5));
    EXPECT_EQ(std::string(group.get(), 3), std::string(row.GroupCode, 3));
    EXPECT_EQ(BitmapHex(bits), BitmapHex(row.Bitmap));
  }
}

TEST(MsgFrameDefinition, WritesNothingOutsideTheRange) {
  // Both neighbours of the valid range 0 to 245 are tried, and the two extremes of the type, where
  // index arithmetic would be most likely to overflow.
  for (const int32_t index :
       {-1, 246, 247, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
    // Each text fills its array exactly, terminator included, so any write by the call would land
    // on a byte the checks below know.
    char type[5] = "ABCD", group[3] = "XY";
    unsigned char bitmap[8];
    std::memset(bitmap, 0x5A, sizeof bitmap);
    EXPECT_EQ(MsgFrameDefinition(index, type, group, bitmap), MSGFRAME_NOT_FOUND) << index;
    EXPECT_STREQ(type, "ABCD");
    EXPECT_STREQ(group, "XY");
    EXPECT_EQ(BitmapHex(bitmap), "5a5a5a5a5a5a5a5a");
  }
}

// Every pair from 5- and 3-byte blocks, as a record's slots hold them.
TEST(MsgFrameFind, FindsEveryDefinitionReadingOnlyTheSlotsBytes) {
  for (const MsgDef &row : MsgCatalog) {
    SCOPED_TRACE(std::string(row.MsgType) + "/" + row.GroupCode);
    // The explicit length carries the terminator into the block. Built from the bare text, the
    // string would hold four characters and the fifth byte would stay 0x5A.
    const auto type = Block(std::string(row.MsgType, 5), 5);
    const auto group = Block(std::string(row.GroupCode, 3), 3);
    const auto bitmap = Block("", 8);
    auto *bits = reinterpret_cast<unsigned char *>(bitmap.get());
    ASSERT_EQ(MsgFrameFind(type.get(), group.get(), bits), 0);
    EXPECT_EQ(BitmapHex(bits), BitmapHex(row.Bitmap));
  }
}

// text and then NULs up to size bytes
std::string Padded(const char *text, size_t size) {
  std::string bytes(text);
  // Padded("100", 5) gives the three digits and two NULs.
  bytes.resize(size, '\0');
  return bytes;
}

TEST(MsgFrameFind, FindsNoOtherPairAndWritesNothing) {
  // The first two pairs are proper digits that no row combines. "100" has a NUL in the
  // terminator's place but another where the fourth digit belongs, and the empty texts have no
  // digits, so neither can equal a row, whose type and group code are all digits.
  const std::pair<std::string, std::string> pairs[] = {
      {Padded("0100", 5), Padded("03", 3)}, {Padded("0102", 5), Padded("01", 3)},
      {"01000", Padded("01", 3)},           {Padded("0100", 5), "011"},  // no terminators
      {Padded("100", 5), Padded("01", 3)},  {Padded("", 5), Padded("", 3)},
  };
  for (const auto &[typeBytes, groupBytes] : pairs) {
    SCOPED_TRACE(Hex(typeBytes) + "/" + Hex(groupBytes));
    // For the texts without a terminator the exact block size matters most: a search for the NUL
    // would run off the end.
    const auto type = Block(typeBytes, 5), group = Block(groupBytes, 3);
    unsigned char bitmap[8];
    std::memset(bitmap, 0x5A, sizeof bitmap);
    EXPECT_EQ(MsgFrameFind(type.get(), group.get(), bitmap), MSGFRAME_NOT_FOUND);
    EXPECT_EQ(BitmapHex(bitmap), "5a5a5a5a5a5a5a5a");
  }
}

// Decoding selects the direction: 0 for encoding results, while the cases use 1, -1 and the
// smallest integer alike for decoding ones.
struct ResultTextCase {
  int32_t Result;
  int32_t Decoding;
  const char *Text;
};

TEST(MsgFrameResultText, NamesEveryResultOfEachDirection) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  const char *const unknown = "unknown result";
  // Zero and positive results are successes, up to the largest integer. A negative result is read
  // by direction, so -1 and -3 are listed as unknown when decoding, and -5 is unknown both ways.
  const ResultTextCase cases[] = {
      {0, 0, "success"},
      {58, 0, "success"},
      {std::numeric_limits<int32_t>::max(), 0, "success"},
      {MSGFRAME_NO_DEFINITION, 0,
       "no definition: no catalogue row holds the record's message type and group code"},
      {MSGFRAME_NO_SLOT, 0, "no slot: the bitmap announces a field without a slot"},
      {MSGFRAME_NOT_FINITE, 0, "not finite: an announced amount is NaN or infinite after scaling"},
      {MSGFRAME_NO_ROOM, 0, "no room: the message needs more bytes than the capacity"},
      {-5, 0, unknown},
      {kMin, 0, unknown},
      {0, 1, "success"},
      {5916, -1, "success"},
      {MSGFRAME_BAD_LENGTH, 1,
       "bad length: a length prefix is not a number from 0 to the field's maximum"},
      {MSGFRAME_TRUNCATED, 1, "truncated: the message ends before its fields do"},
      {MSGFRAME_TRUNCATED, kMin, "truncated: the message ends before its fields do"},
      {-1, 1, unknown},
      {-3, 1, unknown},
      {-5, 1, unknown},
      {kMin, 1, unknown},
  };
  for (const ResultTextCase &c : cases) {
    const char *text = MsgFrameResultText(c.Result, c.Decoding);
    // A null text ends the test here, before the comparison.
    ASSERT_NE(text, nullptr) << c.Result << " " << c.Decoding;
    EXPECT_STREQ(text, c.Text) << c.Result << " " << c.Decoding;
  }
}

TEST(MsgFrameVersion, IsTheProjectVersionAndTheHeaders) {
  const std::string header = std::to_string(MSGFRAME_VERSION_MAJOR) + "." +
                             std::to_string(MSGFRAME_VERSION_MINOR) + "." +
                             std::to_string(MSGFRAME_VERSION_PATCH);
  // The right side is a std::string, so this compares characters. The last check has a plain
  // pointer on both sides and compares addresses, which is how it shows that repeated calls return
  // the same string.
  EXPECT_EQ(MsgFrameVersion(), header);
  EXPECT_STREQ(MsgFrameVersion(), MSGFRAME_PROJECT_VERSION);  // from CMake's project()
  EXPECT_EQ(MsgFrameVersion(), MsgFrameVersion());            // one static string
}

}  // namespace
}  // namespace msgframe
