// A host that switched to a locale with a decimal comma gets the same bytes and values.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "msgframe.h"
#include "support/records.h"

namespace msgframe {
namespace {

// Runs its test with the whole process switched to a decimal-comma locale, taking the first name
// that is installed and skipping the test if none is. TearDown goes back to "C", also after a
// skip, so later tests in the same process do not inherit the comma.
class DecimalCommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"})
      if (std::setlocale(LC_ALL, name)) return;
    GTEST_SKIP() << "no locale with a decimal comma is installed";
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(DecimalCommaLocale, ChangesNeitherWritingNorReading) {
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  MsgRecord rec = testing::RecordFor("9001", "99");
  // Field 4 travels in whole units, so 1234.5 is rounded to 1235 and padded to 14 digits.
  rec.Fld04 = 1234.5;
  const std::string message = testing::Packed(rec);
  EXPECT_NE(message.find("00000000001235"), std::string::npos);

  // The number fills the 14 characters of field 4, so 12 + 14 = 26 bytes are consumed.
  std::string field4 = testing::Header("0000", 4) + "00000001.25e+1";
  MsgRecord back;
  ASSERT_EQ(UnPackN(field4.data(), static_cast<int32_t>(field4.size()), &back), 26);
  EXPECT_EQ(back.Fld04, 12.5);
  field4 = testing::Header("0000", 4) + "000000001,5000";
  UnPackN(field4.data(), static_cast<int32_t>(field4.size()), &back);
  EXPECT_EQ(back.Fld04, 1.0) << "a comma is not a decimal point in this format";
}

}  // namespace
}  // namespace msgframe
