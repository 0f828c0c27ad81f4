/*
 * Has C code pack a record, then checks the message's length, type and first two fields.
 */
#include <gtest/gtest.h>

#include <string>

#include "msgframe.h"

extern "C" int32_t PackFromC(char *out);

TEST(CHeader, BuildsAndPacksARecordFromC) {
  std::string out(MSGFRAME_MAX_PACKED, '\0');
  // 12 header bytes and fields 1, 5, 7, 10 and 11: 2 + 6 + 6 + 20 + 12 = 46.
  ASSERT_EQ(PackFromC(out.data()), 58);
  EXPECT_EQ(out.substr(0, 4), "2100");
  EXPECT_EQ(out.substr(12, 8), "01000042");
}
