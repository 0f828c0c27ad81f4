// MsgFrameMeasure through the shared library: the length UnPackN consumes, and the header's word
// that MSGFRAME_TRUNCATED on a proper prefix of a message always means "more bytes are needed".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "msgframe.h"
#include "support/random_record.h"
#include "tables/catalog.h"

namespace msgframe {
namespace {

// An exactly sized heap copy, so that a read past its end is caught under AddressSanitizer.
std::unique_ptr<char[]> Exactly(const std::string &bytes, size_t size) {
  auto copy = std::make_unique<char[]>(size);
  std::memcpy(copy.get(), bytes.data(), size);
  return copy;
}

int32_t Measure(const std::string &bytes, size_t size) {
  return MsgFrameMeasure(Exactly(bytes, size).get(), static_cast<int32_t>(size));
}

int32_t Unpack(const std::string &bytes, size_t size) {
  MsgRecord rec;
  return UnPackN(Exactly(bytes, size).get(), static_cast<int32_t>(size), &rec);
}

std::string Packed(const MsgRecord &rec) {
  std::string message(MSGFRAME_MAX_PACKED, '\0');
  const int32_t size = PackN(message.data(), MSGFRAME_MAX_PACKED, &rec);
  EXPECT_GT(size, 0);
  message.resize(size > 0 ? static_cast<size_t>(size) : 0);
  return message;
}

// Every definition's message, with random values: every proper prefix gives -4 from both, the
// whole message its length whatever follows it.
TEST(MsgFrameMeasure, EveryProperPrefixOfAMessageNeedsMoreBytes) {
  std::mt19937_64 random(20);
  for (const MsgDef &def : MsgCatalog) {
    const std::string message = Packed(testing::RandomRecord(def.MsgType, def.GroupCode, random));
    SCOPED_TRACE(std::string(def.MsgType) + "/" + def.GroupCode);
    for (size_t cut = 0; cut < message.size(); ++cut) {
      ASSERT_EQ(Measure(message, cut), MSGFRAME_TRUNCATED) << cut;
      ASSERT_EQ(Unpack(message, cut), MSGFRAME_TRUNCATED) << cut;
    }
    const auto size = static_cast<int32_t>(message.size());
    EXPECT_EQ(Measure(message, message.size()), size);
    const std::string followed = message + "2100 and the next message";
    EXPECT_EQ(Measure(followed, followed.size()), size);
    EXPECT_EQ(Unpack(followed, followed.size()), size);
  }
}

// A stream of back-to-back messages read a few bytes at a time, as from a socket: the reader
// keeps what it has, asks for more on -4 and takes a message when its length comes.
TEST(MsgFrameMeasure, SplitsAStreamThatArrivesInPieces) {
  std::mt19937_64 random(21);
  std::string stream;
  std::vector<std::string> sent;
  for (size_t row = 0; row < MsgCatalog.size(); row += 7) {
    const MsgDef &def = MsgCatalog[row];
    sent.push_back(Packed(testing::RandomRecord(def.MsgType, def.GroupCode, random)));
    stream += sent.back();
  }
  std::vector<std::string> received;
  std::string pending;
  for (size_t at = 0; at < stream.size();) {
    const size_t piece = std::min<size_t>(1 + random() % 700, stream.size() - at);
    pending.append(stream, at, piece);
    at += piece;
    for (;;) {
      const int32_t length = MsgFrameMeasure(pending.data(), static_cast<int32_t>(pending.size()));
      if (length == MSGFRAME_TRUNCATED) break;
      ASSERT_GT(length, 0);
      received.push_back(pending.substr(0, static_cast<size_t>(length)));
      pending.erase(0, static_cast<size_t>(length));
    }
  }
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(received, sent);
}

// The faults UnPackN refuses, refused alike; a negative length counts as 0.
TEST(MsgFrameMeasure, FailsExactlyAsUnPackNDoes) {
  const std::string header = std::string("2101", 4) + std::string("\x20\0\0\0\0\0\0\0", 8);
  const struct {
    const char *Name;
    std::string Bytes;
  } cases[] = {
      {"prefix too long", header + "51" + std::string(60, 'x')},
      {"prefix not a number", header + "ab" + std::string(60, 'x')},
      {"prefix negative", header + "-1" + std::string(60, 'x')},
      {"prefix cut", header + "0"},
      {"value cut", header + "05abc"},
      {"header cut", header.substr(0, 11)},
      {"empty prefix", header + "00"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Measure(c.Bytes, c.Bytes.size()), Unpack(c.Bytes, c.Bytes.size())) << c.Name;
  }
  EXPECT_EQ(Measure(cases[0].Bytes, cases[0].Bytes.size()), MSGFRAME_BAD_LENGTH);
  EXPECT_EQ(Measure(cases[6].Bytes, cases[6].Bytes.size()), 14);
  EXPECT_EQ(MsgFrameMeasure(header.data(), -1), MSGFRAME_TRUNCATED);
  EXPECT_STREQ(MsgFrameResultText(MSGFRAME_TRUNCATED, 1),
               "truncated: the message ends before its fields do");
}

}  // namespace
}  // namespace msgframe
