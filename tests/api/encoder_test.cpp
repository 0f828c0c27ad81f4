// Pack and PackN through the shared library: the bytes of whole messages and the failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "msgframe.h"
#include "support/records.h"

namespace msgframe {
namespace {

using testing::Hex;
using testing::Packed;
using testing::RecordFor;
using testing::SetText;

TEST(Pack, WritesTheZeroRecordOf2100Under01) {
  int32_t result = 0;
  const std::string message = Packed(RecordFor("2100", "01"), &result);
  EXPECT_EQ(result, 58);
  // The bitmap byte 8a is 1000 1010, fields 1, 5 and 7, and 60 is 0110 0000, fields 10 and 11.
  // Zero integers go out as six zeros and empty fixed texts as spaces, so the total is 12 + 2 + 6
  // + 6 + 20 + 12 = 58.
  EXPECT_EQ(message, "2100" + testing::Unhex("8a60000000000000") + "01" + "000000" + "000000" +
                         std::string(20, ' ') + std::string(12, ' '));
}

// Five texts at their limit take 3 + 999 bytes each, so the message is 12 + 26 + 5 * 1002 = 5048
// bytes. That has to equal MSGFRAME_MAX_PACKED, the size callers give their buffers.
TEST(Pack, WritesTheLargestMessage) {
  MsgRecord rec = RecordFor("9100", "99");
  for (char *text : {rec.Fld38, rec.Fld50, rec.Fld51, rec.Fld52, rec.Fld53}) {
    std::memset(text, 'T', 999);
    text[999] = '\0';
  }
  const std::string message = Packed(rec);
  ASSERT_EQ(message.size(), size_t{MSGFRAME_MAX_PACKED});
  const std::string text = "999" + std::string(999, 'T');
  EXPECT_EQ(message.substr(12),
            "99"
            "000000"
            "000000" +
                std::string(12, ' ') + text + text + text + text + text);
}

TEST(Pack, WritesTheSmallestMessage) {
  const std::string message = Packed(RecordFor("0111", "01"));
  // The byte e4 is 1110 0100, fields 1, 2, 3 and 6. An empty variable text is just its prefix 00,
  // while the empty fixed texts are padded to 2 and 14 spaces.
  EXPECT_EQ(message, "0111" + testing::Unhex("e400000000000000") +
                         "01"
                         "  "
                         "00" +
                         std::string(14, ' '));
}

TEST(Pack, SendsAnnouncedFieldsOnlyWhateverTheSlotsHold) {
  MsgRecord rec = RecordFor("0111", "02");
  SetText(rec.Fld02, "AB");
  SetText(rec.Fld03, "HELLO");
  SetText(rec.Fld06, "ABC");
  rec.Fld05 = 42;  // not announced
  SetText(rec.Fld53, "not announced");
  // The definition decides what is sent, not the content of the slots: fields 5 and 53 are filled
  // but leave no bytes. HELLO gets a length prefix and no padding, ABC is padded to 14.
  EXPECT_EQ(Packed(rec).substr(12),
            "02"
            "AB"
            "05HELLO"
            "ABC           ");
}

// The last two pairs show that codes match as whole texts: "1" does not stand for "01", nor "100"
// for "0100".
TEST(Pack, RefusesAPairThatNoDefinitionHoldsWithoutWriting) {
  const std::pair<const char *, const char *> pairs[] = {
      {"0100", "03"}, {"0100", "11"}, {"0102", "01"}, {"", ""}, {"0100", "1"}, {"100", "01"}};
  for (const auto &[type, group] : pairs) {
    std::string out(MSGFRAME_MAX_PACKED, '\x5A');
    EXPECT_EQ(Pack(out.data(), RecordFor(type, group)), -1) << type << "/" << group;
    EXPECT_EQ(out, std::string(MSGFRAME_MAX_PACKED, '\x5A'));
  }
  MsgRecord full = RecordFor("0100", "01");
  // Comparing only the first two characters would find "01" and accept the record, so the lookup
  // has to notice that the code does not end there.
  std::memcpy(full.GroupCode, "011", 3);  // no terminator in the slot
  EXPECT_EQ(Packed(full), "");
}

// Amounts are scaled for the wire, 12.34 becoming 000000001234, and that must not show in the
// caller's record. PackN gets the record by pointer, so it is compared again after that call.
TEST(Pack, LeavesTheCallersRecordAsItWas) {
  MsgRecord rec = RecordFor("2101", "05");
  rec.Fld08 = 12.34;
  rec.Fld12 = 1.005;
  rec.Fld25 = -7.5;
  rec.Fld48 = 0.125;
  MsgRecord copy = rec;
  const std::string message = Packed(rec);
  EXPECT_EQ(std::memcmp(&copy, &rec, sizeof rec), 0);
  EXPECT_NE(message.find("000000001234"), std::string::npos);
  std::string bounded(message.size(), '\0');
  EXPECT_EQ(PackN(bounded.data(), static_cast<int32_t>(bounded.size()), &rec),
            static_cast<int32_t>(message.size()));
  EXPECT_EQ(bounded, message);
  EXPECT_EQ(std::memcmp(&copy, &rec, sizeof rec), 0);
}

// An amount without a text (NaN, infinite, or a product that overflows) is refused.
TEST(Pack, RefusesAnAnnouncedAmountThatIsNotFinite) {
  // The value 1e307 is finite, but scaling it even by 100 gives 1e309, above the largest double of
  // about 1.8e308.
  const double values[] = {std::numeric_limits<double>::quiet_NaN(), HUGE_VAL, -HUGE_VAL, 1e307};
  for (double value : values) {
    MsgRecord rec = RecordFor("2101", "05");
    rec.Fld48 = value;
    const MsgRecord copy = rec;
    std::string out(MSGFRAME_MAX_PACKED, '\x5A');
    EXPECT_EQ(Pack(out.data(), rec), -3) << value;
    EXPECT_EQ(PackN(out.data(), 1, &rec), -3) << "refused before the size is looked at";
    EXPECT_EQ(out, std::string(MSGFRAME_MAX_PACKED, '\x5A'));
    EXPECT_EQ(std::memcmp(&copy, &rec, sizeof rec), 0);
  }
  // Type 2100 under 01 sends neither field 4 nor field 8, so their values are not checked and the
  // message keeps its 58 bytes.
  MsgRecord unannounced = RecordFor("2100", "01");
  unannounced.Fld08 = std::numeric_limits<double>::quiet_NaN();
  unannounced.Fld04 = HUGE_VAL;
  EXPECT_EQ(Packed(unannounced).size(), 58u);
  MsgRecord largeButFinite = RecordFor("9001", "99");
  largeButFinite.Fld04 = 1e307;  // unscaled: finite, cut to its width
  EXPECT_GT(Packed(largeButFinite).size(), 0u);
}

TEST(PackN, RefusesABufferTooSmallWithoutWriting) {
  MsgRecord rec = RecordFor("0100", "01");
  SetText(rec.Fld38, std::string(300, 'x'));
  const std::string message = Packed(rec);
  const auto length = static_cast<int32_t>(message.size());
  for (int32_t capacity : {length, length + 1, int32_t{MSGFRAME_MAX_PACKED}, INT32_MAX}) {
    // One byte more than the message, to catch a write past its end. The larger capacities promise
    // more room than there is, so PackN may touch only the bytes it reports.
    std::string out(static_cast<size_t>(length) + 1, '\x5A');
    EXPECT_EQ(PackN(out.data(), capacity, &rec), length) << capacity;
    EXPECT_EQ(out.substr(0, message.size()), message);
    EXPECT_EQ(out.back(), '\x5A');
  }
  // One byte short, room for the header alone, none, and a negative capacity all give the same
  // refusal. The unchanged buffer shows that the size is checked before the first byte goes out,
  // not while writing.
  for (int32_t capacity : {length - 1, 12, 0, -5}) {
    std::string out(message.size(), '\x5A');
    EXPECT_EQ(PackN(out.data(), capacity, &rec), -4) << capacity;
    EXPECT_EQ(out, std::string(message.size(), '\x5A'));
  }
  // With no room nothing is written, so a null buffer is accepted here.
  EXPECT_EQ(PackN(nullptr, 0, &rec), -4);
  MsgRecord unknown = RecordFor("0100", "03");
  EXPECT_EQ(PackN(nullptr, 0, &unknown), -1) << "no definition comes before no room";
}

}  // namespace
}  // namespace msgframe
