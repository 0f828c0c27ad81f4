// How one field travels, for every class of field, with its padding and cuts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "codec/field_write.h"
#include "support/records.h"

namespace msgframe {
namespace {

// Binds the slots of the record, writes the one field and returns just the bytes written. The same
// WriteField is then run with a MessageSizer, so every case also checks that the counted size
// equals the written one.
std::string Written(int field, const MsgRecord &rec) {
  ConstSlotTable slots;
  BindSlots(slots, rec);
  // Room for a whole packed message, so no single field can run past the end.
  std::string out(MSGFRAME_MAX_PACKED, '\0');
  MessageWriter writer(out.data());
  WriteField(writer, field, slots);
  MessageSizer sizer;
  WriteField(sizer, field, slots);
  EXPECT_EQ(sizer.Size(), writer.Size()) << "the dry run must count what is written";
  // Drops the unused zero bytes, which would otherwise make the comparison with the expected text
  // fail.
  out.resize(writer.Size());
  return out;
}

// Fill changes a record that is otherwise all zero. Bytes is a std::string and not a C string
// because a raw field may carry zero bytes in its middle.
struct Case {
  const char *Name;
  int Field;
  std::function<void(MsgRecord &)> Fill;
  std::string Bytes;
};

using testing::SetText;

TEST(WriteField, WritesEachClassByItsRule) {
  using namespace std::string_literals;
  // Widths include the sign: -42 in 6 places is a minus, three zeros and 42. What does not fit is
  // cut on the right, so 1.5 in field 32 becomes 15000 and travels as 1500. Rounding comes after
  // scaling: 12.345 gives 1234.5 and then 1235, while 1.005 gives a product just below 100.5 and
  // then 100. A minus sign survives rounding to zero, as for -0.4, but -0.0 itself is written
  // without one.
  const Case cases[] = {
      {"fixed text padded", 16, [](MsgRecord &r) { SetText(r.Fld16, "AB"); }, "AB    "},
      {"fixed text empty", 16, [](MsgRecord &) {}, "      "},
      {"fixed text whole", 16, [](MsgRecord &r) { SetText(r.Fld16, "ABCDEF"); }, "ABCDEF"},
      {"fixed text unterminated", 16,
       [](MsgRecord &r) {
         // Fills all 7 bytes, leaving no terminator, so only the field's width of 6 can end the
         // text.
         std::memset(r.Fld16, 'x', sizeof r.Fld16);
         r.Fld20[0] = 'y';
       },
       "xxxxxx"},
      {"group code", 1, [](MsgRecord &r) { SetText(r.GroupCode, "01"); }, "01"},
      {"raw keeps zero bytes", 22, [](MsgRecord &r) { std::memcpy(r.Fld22, "\0A\0B\xff\0\0C", 8); },
       "\0A\0B\xff\0\0C"s},
      {"raw ignores its last byte", 23, [](MsgRecord &r) { std::memcpy(r.Fld23, "ab\x01", 3); },
       "ab"},
      {"variable text", 3, [](MsgRecord &r) { SetText(r.Fld03, "HELLO"); }, "05HELLO"},
      {"variable text empty", 3, [](MsgRecord &) {}, "00"},
      {"variable text full", 3, [](MsgRecord &r) { SetText(r.Fld03, std::string(50, 'z')); },
       "50" + std::string(50, 'z')},
      {"three-digit length", 38, [](MsgRecord &r) { SetText(r.Fld38, "hi"); }, "002hi"},
      {"longest field", 38, [](MsgRecord &r) { SetText(r.Fld38, std::string(999, 'q')); },
       "999" + std::string(999, 'q')},
      {"field 19 sends what its slot holds", 19,
       [](MsgRecord &r) { std::memset(r.Fld19, '9', sizeof r.Fld19); }, "06999999"},
      {"integer", 5, [](MsgRecord &r) { r.Fld05 = 42; }, "000042"},
      {"negative integer", 5, [](MsgRecord &r) { r.Fld05 = -42; }, "-00042"},
      {"integer cut", 5, [](MsgRecord &r) { r.Fld05 = 1234567; }, "123456"},
      {"width 1", 14, [](MsgRecord &r) { r.Fld14 = 7; }, "7"},
      {"width 1 cut", 14, [](MsgRecord &r) { r.Fld14 = 12; }, "1"},
      {"width 1 negative", 14, [](MsgRecord &r) { r.Fld14 = -3; }, "-"},
      {"unscaled half", 4, [](MsgRecord &r) { r.Fld04 = 2.5; }, "00000000000003"},
      {"unscaled negative half", 4, [](MsgRecord &r) { r.Fld04 = -2.5; }, "-0000000000003"},
      {"unscaled below half", 4, [](MsgRecord &r) { r.Fld04 = 0.4; }, "00000000000000"},
      {"minus zero", 4, [](MsgRecord &r) { r.Fld04 = -0.0; }, "00000000000000"},
      {"rounds to minus zero", 4, [](MsgRecord &r) { r.Fld04 = -0.4; }, "-0000000000000"},
      {"unscaled cut", 4, [](MsgRecord &r) { r.Fld04 = 123456789012345.0; }, "12345678901234"},
      {"hundredths", 8, [](MsgRecord &r) { r.Fld08 = 12.34; }, "000000001234"},
      {"hundredths half", 8, [](MsgRecord &r) { r.Fld08 = 12.345; }, "000000001235"},
      {"hundredths product below half", 8, [](MsgRecord &r) { r.Fld08 = 1.005; }, "000000000100"},
      {"hundredths product at half", 12, [](MsgRecord &r) { r.Fld12 = 0.125; }, "000000000013"},
      {"hundredths of 1.15", 25, [](MsgRecord &r) { r.Fld25 = 1.15; }, "000000000115"},
      {"width 8 hundredths", 49, [](MsgRecord &r) { r.Fld49 = -1.5; }, "-0000150"},
      {"ten-thousandths", 32, [](MsgRecord &r) { r.Fld32 = 0.5; }, "5000"},
      {"ten-thousandths cut", 32, [](MsgRecord &r) { r.Fld32 = 1.5; }, "1500"},
      {"ten-thousandths negative", 32, [](MsgRecord &r) { r.Fld32 = -0.0999; }, "-999"},
      {"huge amount", 48, [](MsgRecord &r) { r.Fld48 = 1e300; }, "100000000000"},
  };
  for (const Case &c : cases) {
    // A fresh record for each case keeps one Fill from leaking into the next.
    MsgRecord rec = testing::ZeroRecord();
    c.Fill(rec);
    EXPECT_EQ(Written(c.Field, rec), c.Bytes) << c.Name;
  }
}

TEST(PadText, CutsOrPadsToExactlyTheWidth) {
  const struct {
    const char *Text;
    size_t Width;
    const char *Padded;
  } cases[] = {
      {"AB", 6, "AB    "}, {"ABCDEF", 6, "ABCDEF"}, {"ABCDEFGH", 6, "ABCDEF"}, {"", 3, "   "}};
  for (const auto &c : cases) {
    // The buffer is exactly as wide as the field and filled with question marks, so a position
    // that PadText skipped would show in the comparison.
    std::string out(c.Width, '?');
    MessageWriter writer(out.data());
    // The length passed counts the terminating zero, as a slot's size does. PadText must stop at
    // that zero and pad with spaces instead of copying it: of the 3 bytes of AB it takes 2 and
    // adds 4 spaces.
    PadText(writer, reinterpret_cast<const unsigned char *>(c.Text), std::strlen(c.Text) + 1,
            c.Width);
    EXPECT_EQ(writer.Size(), c.Width);
    EXPECT_EQ(out, c.Padded);
  }
}

}  // namespace
}  // namespace msgframe
