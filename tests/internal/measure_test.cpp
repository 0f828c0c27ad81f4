// The measuring walk splits messages exactly where the decoder does, and fails where it fails.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "codec/decoder.h"
#include "support/random_record.h"
#include "tables/catalog.h"

namespace msgframe {
namespace {

// The observer handed to both walks. It keeps the last fault and a count, so a fault reported
// twice is noticed; Reason and Extent mean something only once Count is above zero.
struct FaultSeen {
  int Count = 0;
  ReadFault Reason{};
  FieldExtent Extent;
  void OnField(const FieldExtent &) {}
  void OnFault(const FieldExtent &extent, ReadFault reason) {
    ++Count;
    Reason = reason;
    Extent = extent;
  }
};

int64_t Measure(const std::string &bytes, FaultSeen &seen) {
  return MeasureMessage(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), seen);
}

// With no observer, which takes the plain walk where it can.
int64_t MeasureQuietly(const std::string &bytes) {
  IgnoreFields quiet;
  return MeasureMessage(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), quiet);
}

// The record is left uninitialised and thrown away: only the returned size and the reported fault
// are compared.
int64_t Decode(const std::string &bytes, FaultSeen &seen) {
  MsgRecord rec;
  return DecodeMessage<true>(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
                             rec, seen);
}

// Every definition, random values; the message itself, each of its cuts, and a corrupted prefix.
TEST(MeasureMessage, AgreesWithTheDecoderOnWholeCutAndCorruptMessages) {
  // A fixed seed, so a failure comes back on the next run.
  std::mt19937_64 random(7);
  for (const MsgDef &def : MsgCatalog) {
    const MsgRecord rec = testing::RandomRecord(def.MsgType, def.GroupCode, random);
    std::string message(MSGFRAME_MAX_PACKED, '\0');
    const int32_t size = PackN(message.data(), MSGFRAME_MAX_PACKED, &rec);
    ASSERT_GT(size, 0);
    message.resize(static_cast<size_t>(size));
    std::string corrupt = message + "trailing bytes";
    // Overwrites one byte between index 12 and the last byte of the message, never the trailing
    // text. The message must be longer than 12 bytes, or the modulus would be zero. The 9 may land
    // in plain text and do no harm, so the test asks only that the walks agree.
    corrupt[static_cast<size_t>(random() % static_cast<uint64_t>(size - 12)) + 12] = '9';
    for (const std::string &bytes : {message + "next message", corrupt}) {
      FaultSeen measured, decoded;
      const int64_t result = Decode(bytes, decoded);
      EXPECT_EQ(Measure(bytes, measured), result) << def.MsgType << def.GroupCode;
      EXPECT_EQ(MeasureQuietly(bytes), result) << def.MsgType << def.GroupCode;
      EXPECT_EQ(measured.Count, decoded.Count);
    }
    // Starts with the empty message and stops one byte short of the whole one, so every cut must
    // fail, and with exactly one fault.
    for (size_t cut = 0; cut < message.size(); ++cut) {
      FaultSeen measured, decoded;
      const std::string part = message.substr(0, cut);
      const int64_t result = Decode(part, decoded);
      ASSERT_EQ(Measure(part, measured), result) << cut;
      ASSERT_EQ(MeasureQuietly(part), result) << cut;
      ASSERT_EQ(measured.Count, 1);
      EXPECT_EQ(measured.Reason, decoded.Reason);
      EXPECT_EQ(measured.Extent.Field, decoded.Extent.Field);
      EXPECT_EQ(measured.Extent.Offset, decoded.Extent.Offset);
    }
  }
}

}  // namespace
}  // namespace msgframe
