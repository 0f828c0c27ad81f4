#!/usr/bin/env bash
# Two builds of the benchmarks measured side by side in one run, for a before/after comparison on
# a shared machine: the Google Benchmark times, the builds taking turns benchmark by benchmark,
# ROUNDS times (each turn the median of 5 repetitions, pinned to one core; the best turn kept),
# then the instructions per call counted by callgrind as scripts/instructions.sh counts them.
# Usage: bench/side_by_side.sh BEFORE_DIR AFTER_DIR [ROUNDS] [FILTER]
#   (build dirs configured with -DCMAKE_BUILD_TYPE=Release; FILTER a --benchmark_filter regex)
# Set CORE to pin to another core (default 3).
set -euo pipefail
before=$1 after=$2 rounds=${3:-5}
filter=${4:-'^(UnPack|UnPackN|Pack|PackN|MsgFrameCheck|MsgFramePackedSize|Lookup)/w[1-6]$'}
for dir in "$before" "$after"; do
  cmake --build "$dir" -j 6 --target msgframe_bench msgframe_instructions >/dev/null
done
# Both binaries run under names of one length: the environment's size moves the stack, and with
# it the alignment of Pack's by-value record and the instruction count of the C library's memchr.
links=$(mktemp -d)
trap 'rm -rf "$links"' EXIT
ln -s "$(realpath "$before")" "$links/1"
ln -s "$(realpath "$after")" "$links/2"

# Each benchmark runs on one side and then at once on the other, so that a burst of load on a
# shared machine falls on both alike.
times=$links/times
mapfile -t names < <("$links/1/bench/msgframe_bench" --benchmark_list_tests --benchmark_filter="$filter")
for _ in $(seq "$rounds"); do
  for name in "${names[@]}"; do
    for side in 1 2; do
      taskset -c "${CORE:-3}" "$links/$side/bench/msgframe_bench" --benchmark_filter="^$name\$" \
        --benchmark_min_time=0.05 --benchmark_repetitions=5 \
        --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
        awk -F, -v side="$side" '$1 ~ /_median"$/ { gsub(/"/, "", $1); sub(/_median$/, "", $1); print side, $1, $3 }' \
          >>"$times"
    done
  done
done

calls=2460
instructions() {  # SIDE EXPORT WORKLOAD
  local out
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect="$2" \
    "$links/$1/bench/msgframe_instructions" "$2" "$3" "$calls" >/dev/null 2>&1
  echo $(($(grep -m1 '^summary:' "$out" | awk '{print $2}') / calls))
  rm -f "$out"
}

printf '| benchmark | before ns | after ns | after/before | before instructions | after instructions |\n'
printf '|---|---:|---:|---:|---:|---:|\n'
awk '{ if (!($1 SUBSEP $2 in best) || $3 < best[$1, $2]) best[$1, $2] = $3; if (!($2 in seen)) { seen[$2]; order[++n] = $2 } }
     END { for (i = 1; i <= n; ++i) print order[i], best[1, order[i]], best[2, order[i]] }' "$times" |
  while read -r name first second; do
    export_name=${name%/*} workload=${name#*/}
    counts="— | —"
    if [ "$export_name" != Lookup ]; then
      counts="$(instructions 1 "$export_name" "$workload") | $(instructions 2 "$export_name" "$workload")"
    fi
    printf '| %s | %.1f | %.1f | %.2f | %s |\n' "$name" "$first" "$second" \
      "$(awk -v a="$first" -v b="$second" 'BEGIN { print b / a }')" "$counts"
  done
