// Every catalogued message survives a round trip: what UnPack reads back packs to the same bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "msgframe.h"
#include "support/random_record.h"
#include "support/records.h"
#include "tables/catalog.h"

namespace msgframe {
namespace {

using testing::Packed;

struct Trip {
  std::string First, Second;
  int32_t Consumed;
};

Trip RoundTrip(const MsgRecord &rec) {
  Trip trip;
  trip.First = Packed(rec);
  MsgRecord back;
  trip.Consumed = UnPackN(trip.First.data(), static_cast<int32_t>(trip.First.size()), &back);
  trip.Second = Packed(back);
  return trip;
}

// The length Pack reports is 12 plus the announced fields: MaxLen when fixed, the prefix and the
// text (up to MaxLen) when variable.
size_t ExpectedLength(const MsgRecord &rec, const MsgDef &def) {
  ConstSlotTable slots;
  BindSlots(slots, rec);
  size_t length = MSGFRAME_HEADER_SIZE;
  for (int field = 1; field < kSlotCount; ++field) {
    if (!testing::Announced(def.Bitmap, field)) continue;
    const FieldSpec &spec = FieldTable[field];
    const auto text = reinterpret_cast<const char *>(slots[field]);
    length += spec.LenDigits == 0
                  ? static_cast<size_t>(spec.MaxLen)
                  : spec.LenDigits + std::min<size_t>(std::strlen(text), spec.MaxLen);
  }
  return length;
}

TEST(RoundTrip, EveryDefinitionPacksBackToTheSameBytes) {
  std::mt19937_64 random(2026);
  for (const MsgDef &def : MsgCatalog) {
    for (int i = 0; i < 20; ++i) {
      const MsgRecord rec = testing::RandomRecord(def.MsgType, def.GroupCode, random);
      const Trip trip = RoundTrip(rec);
      ASSERT_EQ(trip.First.size(), ExpectedLength(rec, def)) << def.MsgType << "/" << def.GroupCode;
      ASSERT_EQ(trip.Consumed, static_cast<int32_t>(trip.First.size()));
      ASSERT_EQ(testing::Hex(trip.Second), testing::Hex(trip.First))
          << def.MsgType << "/" << def.GroupCode;
    }
  }
}

// A lone minus sign reads back as 0 and an amount of -0 as -0.0, which then travels as 0; after
// that first loss the round trip is a fixed point.
TEST(RoundTrip, SignsTheFormatCannotCarryAreLostOnceOnly) {
  std::mt19937_64 random(99);
  int changed = 0;
  for (const MsgDef &def : MsgCatalog) {
    for (int i = 0; i < 10; ++i) {
      const MsgRecord rec =
          testing::RandomRecord(def.MsgType, def.GroupCode, random, {.SignDrops = true});
      const Trip trip = RoundTrip(rec);
      ASSERT_EQ(trip.Second.size(), trip.First.size());
      changed += trip.Second != trip.First;
      for (size_t at = 0; at < trip.First.size(); ++at) {
        if (trip.First[at] != trip.Second[at]) {
          ASSERT_TRUE(trip.First[at] == '-' && trip.Second[at] == '0') << def.MsgType << " " << at;
        }
      }
      MsgRecord back;
      UnPack(trip.Second.data(), &back);
      ASSERT_EQ(Packed(back), trip.Second);
    }
  }
  EXPECT_GT(changed, 0) << "the filling should reach the signs the format drops";
}

}  // namespace
}  // namespace msgframe
