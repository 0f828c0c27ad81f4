// The planned walks against the generic walk, both directions, on every catalogued bitmap: the
// same results and the same bytes from every encoding and decoding export, for records of every
// kind and for whole, cut and damaged messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "codec/bitmap_plans.h"
#include "codec/check.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "support/random_record.h"
#include "tables/catalog.h"
#include "tables/field_table.h"

namespace msgframe {
namespace {

constexpr unsigned char kMark = 0xA5;  // what a byte no call writes keeps

unsigned char *SlotOf(MsgRecord &rec, int field) {
  return reinterpret_cast<unsigned char *>(&rec) + SlotLayouts[field].Offset;
}

// Records for a pair: empty, every slot at random, and every slot at an edge its class has (texts
// filling their slot with no terminator, the largest and negative numbers, amounts that round,
// cut or keep a sign).
std::vector<MsgRecord> RecordsFor(const MsgDef &def, std::mt19937_64 &random) {
  std::vector<MsgRecord> records{testing::RecordFor(def.MsgType, def.GroupCode)};
  for (int i = 0; i < 3; ++i)
    records.push_back(testing::RandomRecord(def.MsgType, def.GroupCode, random, {.SignDrops = true}));
  const double amounts[] = {-0.0, 0.5, 2.5, -0.4, -99999999.995, 1e17, 1.5e300, HUGE_VAL};
  const int32_t integers[] = {-1, 999999, -99999, std::numeric_limits<int32_t>::min(), 7};
  for (int edge = 0; edge < 8; ++edge) {
    MsgRecord rec = testing::RecordFor(def.MsgType, def.GroupCode);
    for (int field = 2; field < kSlotCount; ++field) {
      unsigned char *slot = SlotOf(rec, field);
      switch (ClassOf(field)) {
        case FieldClass::Text:
        case FieldClass::Raw:
          std::memset(slot, edge % 2 ? 'Z' : '\x7F', SlotLayouts[field].Size);
          if (edge % 4 == 2) slot[SlotLayouts[field].Size / 2] = 0;
          break;
        case FieldClass::Integer:
          std::memcpy(slot, &integers[edge % 5], sizeof(int32_t));
          break;
        case FieldClass::Amount: {
          const double value = amounts[edge] / AmountFactor(field);
          std::memcpy(slot, &value, sizeof value);
          break;
        }
      }
    }
    records.push_back(rec);
  }
  return records;
}

// Each export's result and bytes, by the planned walk and by the generic one.
void ExpectSameEncoding(const MsgRecord &rec, const std::string &where) {
  char planned[MSGFRAME_MAX_PACKED + 16], generic[MSGFRAME_MAX_PACKED + 16];
  const int32_t size = SizeByGenericWalk(rec);
  ASSERT_EQ(MsgFramePackedSize(&rec), size) << where;
  for (const int32_t capacity : {int32_t{MSGFRAME_MAX_PACKED}, size, size - 1, int32_t{0}}) {
    std::memset(planned, kMark, sizeof planned);
    std::memset(generic, kMark, sizeof generic);
    const size_t room = capacity > 0 ? static_cast<size_t>(capacity) : 0;
    ASSERT_EQ(PackN(planned, capacity, &rec), EncodeByGenericWalk(generic, room, rec)) << where;
    ASSERT_EQ(std::memcmp(planned, generic, sizeof planned), 0) << where << " capacity " << capacity;
  }
  std::memset(planned, kMark, sizeof planned);
  ASSERT_EQ(Pack(planned, rec), EncodeByGenericWalk(generic, MSGFRAME_MAX_PACKED, rec)) << where;
  ASSERT_EQ(std::memcmp(planned, generic, sizeof planned), 0) << where;
  // The check writes with the generic walk: its message and findings are the planned export's.
  CheckedMessage checked;
  char written[MSGFRAME_MAX_PACKED];
  const int32_t length = EncodeAndCheck(written, rec, checked);
  ASSERT_EQ(length, size) << where;
  if (length > 0) {
    ASSERT_EQ(std::memcmp(written, planned, static_cast<size_t>(length)), 0) << where;
  }
  MsgFrameFinding findings[kSlotCount];
  const int32_t count = MsgFrameCheck(&rec, findings, kSlotCount);
  ASSERT_EQ(count, length < 0 ? length : checked.Count) << where;
  for (int32_t i = 0; i < count; ++i) {
    EXPECT_EQ(findings[i].Field, checked.Findings[i].Field) << where;
    EXPECT_EQ(findings[i].Kind, checked.Findings[i].Kind) << where;
  }
}

// UnPackN and UnPack against the generic walk, into records of marked bytes. UnPackN reads an
// exactly sized heap copy, so that a read past the message stops a sanitized build.
void ExpectSameDecoding(const std::string &message, const std::string &where) {
  MsgRecord planned, generic;
  std::memset(&planned, kMark, sizeof planned);
  std::memset(&generic, kMark, sizeof generic);
  const auto copy = std::make_unique<char[]>(message.size() + (message.empty() ? 1 : 0));
  std::memcpy(copy.get(), message.data(), message.size());
  const auto *bytes = reinterpret_cast<const unsigned char *>(copy.get());
  const int32_t result = DecodeByGenericWalk(bytes, message.size(), generic);
  ASSERT_EQ(UnPackN(copy.get(), static_cast<int32_t>(message.size()), &planned), result)
      << where;
  ASSERT_EQ(std::memcmp(&planned, &generic, sizeof planned), 0) << where;
  // UnPack reads a whole message: the same bytes, padded with digits that keep it whole.
  std::string padded = message;
  padded.resize(MSGFRAME_MAX_MESSAGE, '0');
  std::memset(&planned, kMark, sizeof planned);
  std::memset(&generic, kMark, sizeof generic);
  ASSERT_EQ(UnPack(padded.data(), &planned),
            DecodeByGenericWalk(reinterpret_cast<const unsigned char *>(padded.data()),
                                MSGFRAME_MAX_MESSAGE, generic))
      << where;
  ASSERT_EQ(std::memcmp(&planned, &generic, sizeof planned), 0) << where;
}

// Damaged copies of a message: each prefix made not a number, too long, lenient (spaces and a
// sign, which the planned walk hands over) or a NUL; a NUL and a letter in each value.
std::vector<std::string> Damaged(const std::string &message, FieldBits bits) {
  std::vector<std::string> damaged;
  size_t at = MSGFRAME_HEADER_SIZE;
  WalkFields(bits, [&](int field) {
    const FieldPlan &plan = FieldPlans[field];
    size_t length = plan.MaxLen;
    if (plan.LenDigits != 0) {
      length = static_cast<size_t>(std::stoi(message.substr(at, plan.LenDigits)));
      // first digit, last digit: a space before the number, a sign, a letter, a NUL, too long
      const std::pair<size_t, char> edits[] = {{0, ' '}, {0, '-'}, {0, '+'}, {0, '9'},
                                               {plan.LenDigits - 1u, 'x'},
                                               {plan.LenDigits - 1u, '\0'}};
      for (const auto &[place, byte] : edits) {
        std::string copy = message;
        copy[at + place] = byte;
        damaged.push_back(copy);
      }
    }
    const size_t value = at + plan.LenDigits;
    if (length > 0) {
      for (char byte : {'\0', 'Q', ' '}) {
        std::string copy = message;
        copy[value + length / 2] = byte;
        damaged.push_back(copy);
      }
    }
    at = value + length;
    return 0;
  });
  return damaged;
}

TEST(PlannedWalks, WriteAndReadWhatTheGenericWalkDoesForEveryDefinition) {
  std::mt19937_64 random(30);
  int messages = 0;
  for (const MsgDef &def : MsgCatalog) {
    const std::string pair = std::string(def.MsgType) + "/" + def.GroupCode;
    ASSERT_GE(PlanOf(BitsOf(def.Bitmap)), 0) << pair;
    for (const MsgRecord &rec : RecordsFor(def, random)) {
      ExpectSameEncoding(rec, pair);
      std::string message(MSGFRAME_MAX_PACKED, '\0');
      const int32_t length = Pack(message.data(), rec);
      if (length < 0) continue;  // an amount with no text: refused alike, checked above
      message.resize(static_cast<size_t>(length));
      ++messages;
      for (size_t cut = 0; cut <= message.size(); ++cut)
        ExpectSameDecoding(message.substr(0, cut), pair + " cut at " + std::to_string(cut));
      ExpectSameDecoding(message + "next", pair + " and more");
      for (const std::string &copy : Damaged(message, BitsOf(def.Bitmap)))
        ExpectSameDecoding(copy, pair + " damaged");
    }
  }
  EXPECT_GT(messages, 2000);
}

// A text slot's bytes after its terminator decide nothing: a record whose bytes there were never
// written (a heap record left uninitialised) packs, sizes and checks as a cleared one, and under
// memcheck no result depends on those bytes.
TEST(PlannedWalks, TextsDecideNothingAfterTheirTerminator) {
  const std::unique_ptr<MsgRecord> unwritten(new MsgRecord);
  size_t row = 0;
  for (const MsgDef &def : MsgCatalog) {
    ++row;
    MsgRecord cleared = testing::RecordFor(def.MsgType, def.GroupCode);
    std::memcpy(unwritten->MsgType, cleared.MsgType, sizeof cleared.MsgType);
    std::memcpy(unwritten->GroupCode, cleared.GroupCode, sizeof cleared.GroupCode);
    for (int field = 2; field < kSlotCount; ++field) {
      const size_t size = SlotLayouts[field].Size;
      unsigned char *slot = SlotOf(*unwritten, field);
      switch (ClassOf(field)) {
        case FieldClass::Text: {
          const size_t length = (static_cast<size_t>(field) * 7 + row) % size;  // 0 to size - 1
          std::memset(slot, 'a' + field % 26, length);
          slot[length] = 0;
          std::memcpy(SlotOf(cleared, field), slot, length + 1);
          break;
        }
        default:
          std::memcpy(slot, SlotOf(cleared, field), size);
      }
    }
    char packed[MSGFRAME_MAX_PACKED], expected[MSGFRAME_MAX_PACKED];
    const int32_t length = Pack(expected, cleared);
    ASSERT_GT(length, 0);
    ASSERT_EQ(PackN(packed, MSGFRAME_MAX_PACKED, unwritten.get()), length);
    ASSERT_EQ(std::memcmp(packed, expected, static_cast<size_t>(length)), 0);
    ASSERT_EQ(PackN(packed, length, unwritten.get()), length);
    ASSERT_EQ(std::memcmp(packed, expected, static_cast<size_t>(length)), 0);
    ASSERT_EQ(MsgFramePackedSize(unwritten.get()), length);
    MsgFrameFinding findings[kSlotCount];
    ASSERT_EQ(MsgFrameCheck(unwritten.get(), findings, kSlotCount),
              MsgFrameCheck(&cleared, findings, kSlotCount));
  }
}

// A bitmap no definition has takes the generic walk: one field fewer or more than a catalogued
// one, and fields 54 to 64, which have no slot, beside a catalogued bitmap (planned alike).
TEST(PlannedWalks, OtherBitmapsReadAsTheGenericWalkReadsThem) {
  std::mt19937_64 random(31);
  for (int plan = 0; plan < kPlanCount; ++plan) {
    const FieldBits bits = kPlannedBitmaps.Bits[plan];
    for (FieldBits other : {bits ^ FieldBit(53), bits ^ FieldBit(2), bits | FieldBit(60)}) {
      std::string message = "0100";
      for (int byte = 0; byte < 8; ++byte)
        message += static_cast<char>(other >> (56 - 8 * byte));
      for (int i = 0; i < 600; ++i)
        message += static_cast<char>('0' + random() % 10);
      for (size_t cut : {size_t{12}, size_t{40}, size_t{300}, message.size()})
        ExpectSameDecoding(message.substr(0, cut), "plan " + std::to_string(plan));
    }
  }
}

// Every bitmap of the catalogue finds its own plan, and only those bitmaps find one.
TEST(PlannedWalks, EveryCataloguedBitmapHasItsPlanAndNoOtherHasOne) {
  for (int plan = 0; plan < kPlanCount; ++plan)
    EXPECT_EQ(PlanOf(kPlannedBitmaps.Bits[plan]), plan);
  std::mt19937_64 random(32);
  for (int i = 0; i < 100000; ++i) {
    const FieldBits bits = random() & kSlottedFields;
    bool catalogued = false;
    for (int plan = 0; plan < kPlanCount; ++plan)
      catalogued = catalogued || kPlannedBitmaps.Bits[plan] == bits;
    EXPECT_EQ(PlanOf(bits) >= 0, catalogued);
  }
}

}  // namespace
}  // namespace msgframe
