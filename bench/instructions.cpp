// Calls one export on one workload a fixed number of times, for counting instructions per call
// with callgrind (see scripts/instructions.sh): msgframe_instructions OP WORKLOAD CALLS
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/workloads.h"
#include "msgframe.h"

// Finds the workload by name, then calls the export named by OP the given number of times,
// stepping through the workload's records in a cycle. The results are added up and printed, so the
// calls have a visible effect and cannot be dropped. A wrong argument count or an unknown workload
// ends with 2.
int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: %s Pack|PackN|UnPack|UnPackN|MsgFrameCheck|MsgFramePackedSize WORKLOAD "
                 "CALLS\n",
                 argv[0]);
    return 2;
  }
  const std::string op = argv[1], name = argv[2];
  const long calls = std::atol(argv[3]);
  for (const msgframe::bench::Workload &w : msgframe::bench::AllWorkloads()) {
    if (w.Name != name) continue;
    static char out[MSGFRAME_MAX_PACKED];
    MsgRecord rec;
    MsgFrameFinding findings[64];
    int64_t sum = 0;
    for (long i = 0; i < calls; ++i) {
      // The index wraps: with 3 records, calls 0 to 4 use 0, 1, 2, 0, 1. Records and Messages
      // share it, since Messages[k] is Records[k] packed.
      const size_t k = static_cast<size_t>(i) % w.Messages.size();
      const std::string &m = w.Messages[k];
      if (op == "Pack") sum += Pack(out, w.Records[k]);
      if (op == "PackN") sum += PackN(out, MSGFRAME_MAX_PACKED, &w.Records[k]);
      if (op == "UnPack") sum += UnPack(m.data(), &rec);
      if (op == "UnPackN") sum += UnPackN(m.data(), static_cast<int32_t>(m.size()), &rec);
      if (op == "MsgFrameCheck") sum += MsgFrameCheck(&w.Records[k], findings, 64);
      if (op == "MsgFramePackedSize") sum += MsgFramePackedSize(&w.Records[k]);
    }
    std::printf("%lld\n", static_cast<long long>(sum));
    return 0;
  }
  std::fprintf(stderr, "no workload %s\n", name.c_str());
  return 2;
}
