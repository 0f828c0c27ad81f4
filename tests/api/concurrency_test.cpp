// The four exports from many threads at once: each thread packs its own records into its own
// buffers and reads every message from the one stream that all threads share, and every answer
// is the one a single thread gets. Built under ThreadSanitizer too (scripts/check.sh tsan).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "msgframe.h"
#include "support/random_record.h"
#include "support/records.h"
#include "tables/catalog.h"

namespace msgframe {
namespace {

constexpr int kThreads = 24;
constexpr int kRounds = 2;

MsgRecord Marked() {
  MsgRecord rec;
  std::memset(&rec, 0xAA, sizeof rec);
  return rec;
}

// One record and what a single thread gets from it.
struct Case {
  MsgRecord Record;
  int32_t Packed;       // Pack's result
  std::string Message;  // and its bytes
};

// The single-threaded answers for a message in the shared stream.
struct Reading {
  size_t Offset;
  int32_t Consumed;
  MsgRecord Record;  // read into a marked record
};

std::vector<Case> Cases() {
  std::mt19937_64 random(16);
  std::vector<MsgRecord> records;
  for (const MsgDef &def : MsgCatalog)
    records.push_back(
        testing::RandomRecord(def.MsgType, def.GroupCode, random, {.SignDrops = true}));
  records.push_back(testing::RecordFor("0100", "03"));  // no definition
  MsgRecord notFinite = testing::RecordFor("2101", "05");
  notFinite.Fld48 = std::nan("");
  records.push_back(notFinite);

  std::vector<Case> cases;
  for (const MsgRecord &rec : records) {
    int32_t result = 0;
    const std::string message = testing::Packed(rec, &result);
    cases.push_back({rec, result, message});
  }
  return cases;
}

// The messages back to back, then as many bytes again as UnPack may read past the last one.
std::string StreamOf(const std::vector<Case> &cases, std::vector<Reading> &readings) {
  std::string stream;
  for (const Case &c : cases) {
    if (c.Packed < 0) continue;
    readings.push_back({stream.size(), c.Packed, Marked()});
    stream += c.Message;
  }
  const size_t length = stream.size();
  stream.append(MSGFRAME_MAX_MESSAGE, '0');
  for (Reading &r : readings) {
    const auto remaining = static_cast<int32_t>(length - r.Offset);
    EXPECT_EQ(UnPackN(stream.data() + r.Offset, remaining, &r.Record), r.Consumed);
  }
  return stream;
}

// One thread's work on its own copies of the records; returns the answers that differ.
int Differences(const std::vector<Case> &expected, const std::string &stream, size_t length,
                const std::vector<Reading> &readings, int thread) {
  std::vector<Case> own = expected;  // distinct records and buffers for every thread
  std::vector<char> out(MSGFRAME_MAX_PACKED), bounded(MSGFRAME_MAX_PACKED);
  MsgRecord rec;
  int differences = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (size_t i = 0; i < own.size(); ++i) {
      const Case &c = own[(i + static_cast<size_t>(thread) * 7) % own.size()];
      const auto bytes = [&](const std::vector<char> &buffer) {
        return std::string(buffer.data(), c.Message.size());
      };
      differences += Pack(out.data(), c.Record) != c.Packed || bytes(out) != c.Message;
      if (c.Packed < 0) {
        differences += PackN(bounded.data(), MSGFRAME_MAX_PACKED, &c.Record) != c.Packed;
        continue;
      }
      differences +=
          PackN(bounded.data(), c.Packed, &c.Record) != c.Packed || bytes(bounded) != c.Message;
      differences += PackN(bounded.data(), c.Packed - 1, &c.Record) != MSGFRAME_NO_ROOM;
    }
    for (size_t i = 0; i < readings.size(); ++i) {
      const Reading &r = readings[(i + static_cast<size_t>(thread) * 11) % readings.size()];
      const char *message = stream.data() + r.Offset;
      rec = Marked();
      differences +=
          UnPack(message, &rec) != r.Consumed || std::memcmp(&rec, &r.Record, sizeof rec) != 0;
      rec = Marked();
      differences +=
          UnPackN(message, static_cast<int32_t>(length - r.Offset), &rec) != r.Consumed ||
          std::memcmp(&rec, &r.Record, sizeof rec) != 0;
    }
  }
  return differences;
}

TEST(Concurrency, ManyThreadsGetTheSingleThreadedAnswers) {
  const std::vector<Case> cases = Cases();
  std::vector<Reading> readings;
  const std::string stream = StreamOf(cases, readings);
  const size_t length = stream.size() - MSGFRAME_MAX_MESSAGE;
  ASSERT_EQ(readings.size(), MsgCatalog.size());

  std::vector<int> differences(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();  // all at once, so that the calls overlap
      differences[static_cast<size_t>(t)] = Differences(cases, stream, length, readings, t);
    });
  }
  for (std::thread &thread : threads)
    thread.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(differences[static_cast<size_t>(t)], 0) << "thread " << t;
}

}  // namespace
}  // namespace msgframe
