// Throughput of the exports on the standard workloads, beside the floor each is held to:
// moving the message's bytes (plus, for decoding, resetting the record; for Pack, the by-value
// record copy every call costs). Run: build/<dir>/bench/msgframe_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/workloads.h"
#include "codec/number_read.h"
#include "codec/number_write.h"
#include "msgframe.h"
#include "tables/catalog.h"
#include "tables/field_table.h"

namespace msgframe::bench {
namespace {

// Building the workloads packs every record, so it happens once, on the first call, which Register
// makes before any timing starts.
const std::vector<Workload> &Workloads() {
  static const std::vector<Workload> workloads = AllWorkloads();
  return workloads;
}

// One iteration is a pass over the whole workload: 10 iterations over 3 messages of 100 bytes in
// all count as 30 items and 1000 bytes. Loops over Records can use it too, as there is one message
// per record. Call it after the loop, when the iteration count is final.
void Account(benchmark::State &state, const Workload &w) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * w.Messages.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.Bytes));
}

void UnPackAll(benchmark::State &state, const Workload &w) {
  MsgRecord rec;
  for (auto _ : state)
    for (const std::string &m : w.Messages)
      benchmark::DoNotOptimize(UnPack(m.data(), &rec));
  Account(state, w);
}

// The same pass as UnPackAll, but each call also gets the message's length, so the two rates
// compare the exports on equal input.
void UnPackNAll(benchmark::State &state, const Workload &w) {
  MsgRecord rec;
  for (auto _ : state)
    for (const std::string &m : w.Messages)
      benchmark::DoNotOptimize(UnPackN(m.data(), static_cast<int32_t>(m.size()), &rec));
  Account(state, w);
}

// Clears the record and copies the bytes without looking at them. The copy has no bounds check, so
// every workload message must fit in MSGFRAME_MAX_MESSAGE bytes.
void DecodeFloor(benchmark::State &state, const Workload &w) {
  MsgRecord rec;
  static char scratch[MSGFRAME_MAX_MESSAGE];
  for (auto _ : state) {
    for (const std::string &m : w.Messages) {
      ClearRecord(rec);
      std::memcpy(scratch, m.data(), m.size());
      // Handing out both addresses and then clobbering memory makes the compiler assume the bytes
      // are read, so it cannot drop the clear or the copy.
      benchmark::DoNotOptimize(&rec);
      benchmark::DoNotOptimize(scratch);
      benchmark::ClobberMemory();
    }
  }
  Account(state, w);
}

// Pack takes the record by value, so the time includes copying a whole MsgRecord. Compare it with
// PackFloor, which makes that copy too, not with EncodeFloor.
void PackAll(benchmark::State &state, const Workload &w) {
  static char out[MSGFRAME_MAX_PACKED];
  for (auto _ : state)
    for (const MsgRecord &rec : w.Records)
      benchmark::DoNotOptimize(Pack(out, rec));
  Account(state, w);
}

// The record goes in by address, so no copy of it is timed and EncodeFloor is the matching floor.
void PackNAll(benchmark::State &state, const Workload &w) {
  static char out[MSGFRAME_MAX_PACKED];
  for (auto _ : state)
    for (const MsgRecord &rec : w.Records)
      benchmark::DoNotOptimize(PackN(out, MSGFRAME_MAX_PACKED, &rec));
  Account(state, w);
}

// The pre-send check, beside Pack's cost on the same records.
void CheckAll(benchmark::State &state, const Workload &w) {
  MsgFrameFinding findings[64];
  for (auto _ : state)
    for (const MsgRecord &rec : w.Records)
      benchmark::DoNotOptimize(MsgFrameCheck(&rec, findings, 64));
  Account(state, w);
}

// No message is written here; the byte rate still counts the packed bytes, which keeps it
// comparable with Pack's.
void PackedSizeAll(benchmark::State &state, const Workload &w) {
  for (auto _ : state)
    for (const MsgRecord &rec : w.Records)
      benchmark::DoNotOptimize(MsgFramePackedSize(&rec));
  Account(state, w);
}

void EncodeFloor(benchmark::State &state, const Workload &w) {
  static char out[MSGFRAME_MAX_PACKED];
  for (auto _ : state) {
    for (const std::string &m : w.Messages) {
      std::memcpy(out, m.data(), m.size());
      benchmark::DoNotOptimize(out);
      benchmark::ClobberMemory();
    }
  }
  Account(state, w);
}

// Records and Messages are walked by one index, so each step copies a record and the message made
// from that same record.
void PackFloor(benchmark::State &state, const Workload &w) {
  static char out[MSGFRAME_MAX_PACKED];
  static MsgRecord copy;
  for (auto _ : state) {
    for (size_t i = 0; i < w.Records.size(); ++i) {
      std::memcpy(&copy, &w.Records[i], sizeof copy);
      std::memcpy(out, w.Messages[i].data(), w.Messages[i].size());
      benchmark::DoNotOptimize(&copy);
      benchmark::DoNotOptimize(out);
      benchmark::ClobberMemory();
    }
  }
  Account(state, w);
}

// The conversions on their own, over a spread of values.
void WriteAmount(benchmark::State &state) {
  const double amounts[] = {0.0, 12.34, 1234.56, 99.99, 250000.01, -7.5, 1.005, 123456789.12};
  char out[12];
  for (auto _ : state) {
    for (double amount : amounts) {
      // The amount is passed in hundredths, so 12.34 goes in as about 1234. The product need not
      // be exact: 1.005 * 100.0 lands just below 100.5. The width 12 must match the size of out.
      WriteFixedNumber(out, AmountNumber(amount * 100.0), 12);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * std::size(amounts)));
}

void WriteInteger(benchmark::State &state) {
  // The spread includes the edges of a 6-byte field: 999999 and -99999 fill it, the sign taking
  // one place, while 1234567 has a digit too many.
  const int32_t integers[] = {0, 42, 123456, -42, 999999, 7, 1234567, -99999};
  char out[6];
  for (auto _ : state) {
    for (int32_t value : integers) {
      WriteFixedNumber(out, IntegerNumber(value), 6);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * std::size(integers)));
}

void ReadAmount(benchmark::State &state) {
  // The amounts of WriteAmount in hundredths, each exactly 12 characters, the width passed below:
  // 12.34 is 000000001234, and -7.5 has its sign in the first place.
  const char *texts[] = {"000000000000", "000000001234", "000000123456", "000000009999",
                         "000025000001", "-00000000750", "000000000100", "012345678912"};
  for (auto _ : state) {
    for (const char *text : texts) {
      double value = 0;
      // The qualified name is needed: a plain ReadAmount would find this benchmark function, which
      // hides the conversion.
      msgframe::ReadAmount(text, 12, value);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * std::size(texts)));
}

void ReadLengthPrefix(benchmark::State &state) {
  const char *texts[] = {"150", "999", "000", "060", "200", "010", "042", "255"};
  for (auto _ : state) {
    for (const char *text : texts) {
      int64_t value = 0;
      ReadInteger(text, 3, value);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * std::size(texts)));
}

// The catalogue search alone, for the pair of each workload's first record.
void Lookup(benchmark::State &state, const Workload &w) {
  unsigned char bitmap[8];
  // Every record is looked up on each pass, so w5 searches for the pair of each catalogue row in
  // turn.
  for (auto _ : state)
    for (const MsgRecord &rec : w.Records)
      benchmark::DoNotOptimize(FindBitmap(rec.MsgType, rec.GroupCode, bitmap));
  // A search moves no message bytes, so only items are set and Account is not used.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * w.Records.size()));
}

// Pairs each of the 10 runs with each of the 5 workloads under names such as UnPack/w1, then adds
// the 4 conversions, which take no workload: 54 benchmarks.
void Register() {
  using Run = void (*)(benchmark::State &, const Workload &);
  const std::pair<const char *, Run> runs[] = {
      {"UnPack", UnPackAll},        {"UnPackN", UnPackNAll},
      {"DecodeFloor", DecodeFloor}, {"Pack", PackAll},
      {"PackN", PackNAll},          {"EncodeFloor", EncodeFloor},
      {"PackFloor", PackFloor},     {"Lookup", Lookup},
      {"MsgFrameCheck", CheckAll},  {"MsgFramePackedSize", PackedSizeAll},
  };
  for (const Workload &w : Workloads())
    for (const auto &[name, run] : runs)
      benchmark::RegisterBenchmark((std::string(name) + "/" + w.Name).c_str(), run, w);
  benchmark::RegisterBenchmark("Convert/WriteAmount", WriteAmount);
  benchmark::RegisterBenchmark("Convert/WriteInteger", WriteInteger);
  benchmark::RegisterBenchmark("Convert/ReadAmount", ReadAmount);
  benchmark::RegisterBenchmark("Convert/ReadLengthPrefix", ReadLengthPrefix);
}

}  // namespace
}  // namespace msgframe::bench

// Benchmarks must be registered before RunSpecifiedBenchmarks, which picks from those known by
// then. Initialize removes the flags it understands from argv, so whatever is left over is
// reported and ends the program with 1.
int main(int argc, char **argv) {
  msgframe::bench::Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
