// UnPack and UnPackN through the shared library: what a message leaves in the record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "msgframe.h"
#include "support/records.h"

namespace msgframe {
namespace {

using testing::Header;

// A record full of a marker byte, so that whatever the decoder leaves alone shows.
MsgRecord Marked() {
  MsgRecord rec;
  std::memset(&rec, 0xAA, sizeof rec);
  return rec;
}

// UnPackN over a heap copy of exactly the message's bytes: a read past them is caught.
int32_t UnpackExactly(const std::string &message, MsgRecord &rec) {
  // An empty message still gets one byte of storage, so the call is handed a pointer to real
  // memory while the length it is told stays 0.
  auto bytes = std::make_unique<char[]>(message.size() + (message.empty() ? 1 : 0));
  std::memcpy(bytes.get(), message.data(), message.size());
  return UnPackN(bytes.get(), static_cast<int32_t>(message.size()), &rec);
}

// Both exports must agree on every message that is whole.
int32_t Unpack(const std::string &message, MsgRecord &rec) {
  // UnPack takes no length, so it gets the message in a buffer filled up to MSGFRAME_MAX_MESSAGE
  // with a byte that is neither a digit nor a NUL. Only UnPackN sees the exact end.
  std::string padded = message;
  padded.resize(MSGFRAME_MAX_MESSAGE, '\x5A');
  // The copy is taken before either call, so both decoders start from the same bytes. The memcmp
  // below then also compares what they left alone, not just the decoded values.
  MsgRecord other = rec;
  const int32_t bounded = UnpackExactly(message, other);
  const int32_t result = UnPack(padded.data(), &rec);
  EXPECT_EQ(bounded, result);
  EXPECT_EQ(std::memcmp(&other, &rec, sizeof rec), 0) << "UnPack and UnPackN disagree";
  return result;
}

// Builds the record as the decoder's reset leaves it: a bare 12-byte header announces no field, so
// nothing is stored after the reset except the type "0000". Callers that compare whole records
// must put their own type over it. Bytes the reset skips keep the marker.
MsgRecord ClearedCopy(const MsgRecord &marked) {
  MsgRecord rec = marked;
  std::string header = Header("0000");
  UnPackN(header.data(), 12, &rec);
  return rec;
}

// The reset writes only the first byte of a text or raw slot: Fld22[0] becomes 0 while Fld22[1]
// keeps 0xAA. The sign of the amount is checked separately because -0.0 == 0.0 is true.
TEST(UnPack, AHeaderAloneResetsTheRecordAndTakesTheType) {
  MsgRecord rec = Marked();
  EXPECT_EQ(Unpack(Header("2100"), rec), 12);
  EXPECT_STREQ(rec.MsgType, "2100");
  EXPECT_STREQ(rec.GroupCode, "");
  EXPECT_STREQ(rec.Fld53, "");
  EXPECT_EQ(rec.Fld05, 0);
  EXPECT_EQ(rec.Fld08, 0.0);
  EXPECT_FALSE(std::signbit(rec.Fld08));
  EXPECT_EQ(static_cast<unsigned char>(rec.Fld22[0]), 0);
  EXPECT_EQ(static_cast<unsigned char>(rec.Fld22[1]), 0xAA);
}

// The literal holds the four bytes '9', NUL, 'x', '7', so its length has to be given. Comparing
// five bytes also covers the terminator after the type, which EXPECT_STREQ would never reach past
// the embedded NUL.
TEST(UnPack, TakesAnyTypeBytesIncludingNul) {
  MsgRecord rec = Marked();
  EXPECT_EQ(Unpack(std::string("9\0x7", 4) + std::string(8, '\0'), rec), 12);
  EXPECT_EQ(std::memcmp(rec.MsgType, "9\0x7\0", 5), 0);
}

// Field n has bit 0x80 >> ((n - 1) % 8) of byte 4 + (n - 1) / 8. Byte 10 therefore covers fields
// 49 to 56, and 0x07 picks the last three. Such bits consume no bytes: both messages take 12 + 2 +
// 6 = 20, and a header with nothing but such bits takes 12.
TEST(UnPack, IgnoresTheBitsOfFieldsWithoutASlot) {
  const std::string fields =
      "01"
      "000042";
  MsgRecord plain = Marked(), extra = Marked();
  std::string message = Header("2100", 1, 5) + fields;
  std::string flagged = message;
  flagged[10] |= 0x07;   // fields 54 to 56
  flagged[11] = '\xFF';  // fields 57 to 64
  EXPECT_EQ(Unpack(message, plain), 20);
  EXPECT_EQ(Unpack(flagged, extra), 20);
  EXPECT_EQ(std::memcmp(&plain, &extra, sizeof plain), 0);
  EXPECT_EQ(Unpack(Header("2100", 54, 60, 64), extra), 12);
}

// Result counts every byte consumed, the 12 of the header included. Check looks at a record that
// was filled with the marker before decoding.
struct FieldCase {
  const char *Name;
  std::string Message;
  int32_t Result;
  std::function<void(const MsgRecord &)> Check;
};

TEST(UnPack, ReadsEachClassOfField) {
  using namespace std::string_literals;
  // Several cases announce a second field after the one under test, so a wrong width would shift
  // the second value. Amounts are compared exactly: "000000012345" must equal the double 12345.0 /
  // 100.0, with no tolerance for a result rounded another way.
  const FieldCase cases[] = {
      {"fixed text keeps its spaces", Header("0000", 6) + "ABC           ", 26,
       [](const MsgRecord &r) { EXPECT_STREQ(r.Fld06, "ABC           "); }},
      {"NUL cuts a text, not the field", Header("0000", 6, 16) + "AB\0CDEFGHIJKLM"s + "XY    ", 32,
       [](const MsgRecord &r) {
         // Field 6 takes its full 14 bytes although its text ends at the NUL, so field 16 starts
         // at byte 12 + 14 = 26 and the message ends at 32.
         EXPECT_STREQ(r.Fld06, "AB");
         EXPECT_STREQ(r.Fld16, "XY    ");
       }},
      {"empty variable text", Header("0000", 3, 16) + "00" + "ABCDEF", 20,
       [](const MsgRecord &r) {
         // The prefix 00 is followed by no value bytes: field 16 starts at byte 14, which gives 12
         // + 2 + 6 = 20.
         EXPECT_STREQ(r.Fld03, "");
         EXPECT_STREQ(r.Fld16, "ABCDEF");
       }},
      {"longest accepted prefix", Header("0000", 3) + "50" + std::string(50, 'w'), 64,
       [](const MsgRecord &r) { EXPECT_EQ(std::string(r.Fld03), std::string(50, 'w')); }},
      {"three-digit prefix", Header("0000", 38) + "999" + std::string(999, 'k'), 1014,
       [](const MsgRecord &r) { EXPECT_EQ(std::string(r.Fld38), std::string(999, 'k')); }},
      {"prefix with a space", Header("0000", 3) + " 7" + "abcdefg", 21,
       [](const MsgRecord &r) { EXPECT_STREQ(r.Fld03, "abcdefg"); }},
      {"prefix with a plus", Header("0000", 3) + "+7" + "abcdefg", 21,
       [](const MsgRecord &r) { EXPECT_STREQ(r.Fld03, "abcdefg"); }},
      {"prefix then a space", Header("0000", 3) + "7 " + "abcdefg", 21,
       [](const MsgRecord &r) { EXPECT_STREQ(r.Fld03, "abcdefg"); }},
      {"prefix minus zero", Header("0000", 3, 16) + "-0" + "ABCDEF", 20,
       [](const MsgRecord &r) { EXPECT_STREQ(r.Fld16, "ABCDEF"); }},
      {"raw takes zero bytes and no terminator", Header("0000", 22) + "\0A\0B\0\0\0C"s, 20,
       [](const MsgRecord &r) { EXPECT_EQ(std::memcmp(r.Fld22, "\0A\0B\0\0\0C\xAA", 9), 0); }},
      {"integer", Header("0000", 5) + "000042", 18,
       [](const MsgRecord &r) { EXPECT_EQ(r.Fld05, 42); }},
      {"integer after spaces", Header("0000", 5) + "  -042", 18,
       [](const MsgRecord &r) { EXPECT_EQ(r.Fld05, -42); }},
      {"integer then letters", Header("0000", 5) + "12ab34", 18,
       [](const MsgRecord &r) { EXPECT_EQ(r.Fld05, 12); }},
      {"letters first", Header("0000", 5) + "ab1234", 18,
       [](const MsgRecord &r) { EXPECT_EQ(r.Fld05, 0); }},
      {"spaces only", Header("0000", 5) + "      ", 18,
       [](const MsgRecord &r) { EXPECT_EQ(r.Fld05, 0); }},
      {"lone minus", Header("0000", 14) + "-", 13,
       [](const MsgRecord &r) { EXPECT_EQ(r.Fld14, 0); }},
      {"hundredths", Header("0000", 8) + "000000012345", 24,
       [](const MsgRecord &r) { EXPECT_EQ(r.Fld08, 12345.0 / 100.0); }},
      {"ten-thousandths", Header("0000", 32) + "0015", 16,
       [](const MsgRecord &r) { EXPECT_EQ(r.Fld32, 0.0015); }},
      {"unscaled", Header("0000", 4) + "00000000012345", 26,
       [](const MsgRecord &r) { EXPECT_EQ(r.Fld04, 12345.0); }},
      {"decimals in an amount", Header("0000", 4) + "-0000001.5e+01", 26,
       [](const MsgRecord &r) { EXPECT_EQ(r.Fld04, -15.0); }},
      {"minus zero amount", Header("0000", 8) + "-00000000000", 24,
       [](const MsgRecord &r) { EXPECT_TRUE(std::signbit(r.Fld08)); }},
  };
  for (const FieldCase &c : cases) {
    MsgRecord rec = Marked();
    EXPECT_EQ(Unpack(c.Message, rec), c.Result) << c.Name;
    SCOPED_TRACE(c.Name);
    c.Check(rec);
  }
}

// Field 19 may carry 10 characters but its slot holds 6 and a terminator.
TEST(UnPack, CutsAnOverlongField19ToItsSlot) {
  // Length 6 fills the slot exactly, and 7 to 10 have to be cut.
  for (int length = 6; length <= 10; ++length) {
    MsgRecord rec = Marked();
    const std::string value = std::string("ABCDEFGHIJ").substr(0, static_cast<size_t>(length));
    // Two digits and the terminator, enough because the length stops at 10.
    char prefix[3];
    std::snprintf(prefix, sizeof prefix, "%02d", length);
    const std::string message = Header("0000", 19) + prefix + value;
    // The whole value is consumed even when it is cut: for length 10 the result is 12 + 2 + 10 =
    // 24 while six characters are stored. Consuming only the stored part would make the next field
    // start inside this one.
    EXPECT_EQ(Unpack(message, rec), 14 + length);
    EXPECT_STREQ(rec.Fld19, "ABCDEF");
    EXPECT_EQ(rec.Fld20[0], '\0');  // reset, and not overwritten
    // The reset touches only the first byte of this text slot, so the others must still hold the
    // marker. A copy that ran on from field 19 would replace some of them.
    for (size_t i = 1; i < sizeof rec.Fld20; ++i)
      EXPECT_EQ(static_cast<unsigned char>(rec.Fld20[i]), 0xAA) << length;
  }
}

// A refused message leaves the reset record, the type and the fields before the refused one,
// with amounts not divided back.
struct Refusal {
  const char *Name;
  std::string Message;
  int32_t Result;
};

// Each refusal comes from the two-character prefix of field 18, after fields 8 and 13 have been
// read whole.
TEST(UnPack, RefusesABadLengthAndKeepsWhatCameBefore) {
  const std::string before =
      "000000012345"
      "ABCDEFGHIJKLMNOPQRST";  // fields 8 and 13
  const Refusal refusals[] = {
      {"prefix over the maximum", Header("0100", 8, 13, 18) + before + "81", -2},
      {"prefix without digits", Header("0100", 8, 13, 18) + before + "  ", -2},
      {"prefix of letters", Header("0100", 8, 13, 18) + before + "ab", -2},
      {"prefix with a sign only", Header("0100", 8, 13, 18) + before + "+ ", -2},
      {"negative prefix", Header("0100", 8, 13, 18) + before + "-1", -2},
  };
  for (const Refusal &r : refusals) {
    SCOPED_TRACE(r.Name);
    MsgRecord rec = Marked();
    // With 200 more bytes behind the prefix even a value of 81 characters would be there, so the
    // result can only be about the prefix and not about a message that ends too soon.
    std::string padded = r.Message + std::string(200, '7');
    EXPECT_EQ(Unpack(padded, rec), r.Result);
    EXPECT_STREQ(rec.MsgType, "0100");
    // A complete message would give 123.45 here. The division by 100 happens only once all fields
    // are read, so a refusal leaves the raw number.
    EXPECT_EQ(rec.Fld08, 12345.0) << "not divided back";
    EXPECT_STREQ(rec.Fld13, "ABCDEFGHIJKLMNOPQRST");
    // The expected record is a reset one with just the type and the two fields read before the
    // refusal copied in. Comparing all its bytes shows that nothing else was stored.
    MsgRecord later = ClearedCopy(Marked());
    std::memcpy(later.MsgType, rec.MsgType, sizeof later.MsgType);
    later.Fld08 = rec.Fld08;
    std::memcpy(later.Fld13, rec.Fld13, sizeof later.Fld13);
    EXPECT_EQ(std::memcmp(&later, &rec, sizeof rec), 0) << "fields from 18 on are reset";
  }
}

TEST(UnPackN, ReportsAMessageThatEndsTooSoon) {
  // The message is 12 + 12 + 2 + 5 = 31 bytes. The cuts fall inside the header (0, 11), before
  // field 8 (12), before the prefix (24), inside it (25), after it (26) and one byte short of the
  // end (30).
  const std::string whole = Header("0100", 8, 18) + "000000012345" + "05" + "HELLO";
  const struct {
    size_t Length;
    int32_t Result;
  } cuts[] = {{0, -4}, {11, -4}, {12, -4}, {24, -4}, {25, -4}, {26, -4}, {30, -4}, {31, 31}};
  for (const auto &cut : cuts) {
    MsgRecord rec = Marked();
    EXPECT_EQ(UnpackExactly(whole.substr(0, cut.Length), rec), cut.Result) << cut.Length;
    if (cut.Length < 12) {
      EXPECT_EQ(rec.MsgType[0], '\0') << "reset, type not taken";
      EXPECT_EQ(rec.Fld05, 0);
    } else if (cut.Length >= 24 && cut.Result < 0) {
      EXPECT_EQ(rec.Fld08, 12345.0) << "fields before the cut, not divided back";
      EXPECT_STREQ(rec.Fld18, "");
    }
  }
  MsgRecord rec = Marked();
  // These 26 bytes have two faults, a length of 99 that is too large and no value behind it. The
  // bad length wins, so a caller is not told to wait for bytes that could not help.
  EXPECT_EQ(UnpackExactly(whole.substr(0, 24) + "99", rec), -2) << "a prefix read is checked first";
  // A length of 0 or less is refused before the data is read, so the pointer may be null.
  EXPECT_EQ(UnPackN(nullptr, 0, &rec), -4);
  EXPECT_EQ(UnPackN(whole.data(), -1, &rec), -4);
}

TEST(UnPackN, SplitsBackToBackMessages) {
  const std::string first = Header("2100", 1, 5) + "01" + "000042";
  const std::string second = Header("0111", 1, 3) + "02" + "03abc";
  const std::string stream = first + second + first;
  std::vector<int32_t> lengths;
  for (size_t at = 0; at < stream.size();) {
    MsgRecord rec;
    const int32_t n = UnPackN(stream.data() + at, static_cast<int32_t>(stream.size() - at), &rec);
    // Stops the test on a failure code or 0, since adding either to the offset would loop forever
    // or move it backwards.
    ASSERT_GT(n, 0);
    lengths.push_back(n);
    at += static_cast<size_t>(n);
  }
  EXPECT_EQ(lengths, (std::vector<int32_t>{20, 19, 20}));
}

// Every cut of a real message is refused without a read past the cut.
TEST(UnPackN, NeverReadsPastTheLengthItIsGiven) {
  // The fields mix fixed text, two-digit and three-digit prefixes, an integer, an amount and raw
  // bytes, so the cuts land inside each of these. The total is 71 bytes.
  std::string message = Header("0100", 1, 3, 5, 8, 22, 38, 53) + "01" + "10abcdefghij" + "000042" +
                        "000000001234" + "rawbytes" + "003xyz" + "010" + "0123456789";
  MsgRecord rec;
  // The whole message has to decode first, or the -4 of the cuts below would prove nothing.
  ASSERT_EQ(UnpackExactly(message, rec), static_cast<int32_t>(message.size()));
  for (size_t length = 0; length < message.size(); ++length)
    EXPECT_EQ(UnpackExactly(message.substr(0, length), rec), -4) << length;
}

}  // namespace
}  // namespace msgframe
