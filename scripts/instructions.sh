#!/usr/bin/env bash
# Instructions per call of each export on each workload, counted by callgrind inside the export
# (its callees included) over a fixed number of calls. Usage: scripts/instructions.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/bench}
scripts/setup.sh valgrind cmake libbenchmark-dev >/dev/null
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DMSGFRAME_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target msgframe_instructions >/dev/null
calls=2460
printf '%-8s %-18s %12s\n' workload export instructions
for workload in w1 w2 w3 w4 w5 w6; do
  for op in UnPack UnPackN PackN Pack MsgFrameCheck MsgFramePackedSize; do
    out=$(mktemp)
    valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect="$op" \
      "$dir/bench/msgframe_instructions" "$op" "$workload" "$calls" >/dev/null 2>&1
    total=$(grep -m1 '^summary:' "$out" | awk '{print $2}')
    rm -f "$out"
    printf '%-8s %-18s %12d\n' "$workload" "$op" $((total / calls))
  done
done
